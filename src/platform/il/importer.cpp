#include "platform/il/importer.h"

#include <openssl/sha.h>

#include "core/errors.h"

namespace vesk::il {
namespace {

constexpr std::string_view kCoreNames[] = {"mscorlib", "System.Private.CoreLib", "System.Runtime", "netstandard"};

bool IsCoreName(std::string_view name) {
    for (auto n : kCoreNames)
        if (n == name) return true;
    return false;
}

}  // namespace

Bytes PublicKeyToken(ByteSpan publicKey) {
    std::uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(publicKey.data(), publicKey.size(), digest);
    Bytes token;
    for (int i = 0; i < 8; ++i) token.push_back(digest[SHA_DIGEST_LENGTH - 1 - i]);
    return token;
}

std::uint32_t Importer::OwnDefinition(std::string_view fullName) const {
    TypeDef* t = target_.FindType(fullName);
    return t ? t->Token() : 0;
}

std::uint32_t Importer::SourceAssemblyRef(const Module& source, bool evenUnderTargetName) {
    AssemblyName name = source.Assembly();
    if (HasTargetName(name.name) && !evenUnderTargetName) return 0;
    AssemblyName ref = name;
    ref.flags = 0;
    if (!ref.publicKey.empty()) ref.publicKey = PublicKeyToken(name.publicKey);
    return target_.AddAssemblyRef(ref);
}

std::uint32_t Importer::ReferenceUnderTargetName(const Module& source, std::uint32_t typeRef) {
    std::uint32_t scope = source.TypeRefScope(typeRef);
    std::uint32_t parent;
    if (TokenTable(scope) == Table::TypeRef && scope != 0)
        parent = ReferenceUnderTargetName(source, scope);
    else if (TokenTable(scope) == Table::AssemblyRef)
        parent = target_.AddAssemblyRef(source.AssemblyRefAt(TokenRid(scope)));
    else
        parent = SourceAssemblyRef(source, true);
    return target_.AddTypeRef(parent, source.TypeRefNamespace(typeRef), source.TypeRefName(typeRef));
}

std::uint32_t Importer::ImportScope(const Module& source, std::uint32_t scope) {
    switch (TokenTable(scope)) {
    case Table::AssemblyRef: {
        AssemblyName name = source.AssemblyRefAt(TokenRid(scope));
        if (HasTargetName(name.name)) return 0;
        // Redirects just the reference that the source itself treats as its core library; with no
        // such reference in the target, the source's identity is added below.
        if (IsCoreName(name.name) && scope == source.CoreLibraryRef()) {
            if (std::uint32_t core = target_.CoreLibraryRef()) return core;
        }
        return target_.AddAssemblyRef(name);
    }
    // A type scoped to the source's module, or to another module of its assembly, is reached from
    // outside through the source assembly.
    case Table::Module:
    case Table::ModuleRef:
        return SourceAssemblyRef(source);
    default:
        throw InvalidDataError("A type reference has a scope that cannot be imported.");
    }
}

bool Importer::HasTargetName(std::string_view name) const {
    return target_.HasAssembly() && target_.Assembly().name == name;
}

std::uint32_t Importer::ImportType(const Module& source, std::uint32_t type) {
    switch (TokenTable(type)) {
    case Table::TypeDef: {
        TypeDef* def = source.TypeAt(TokenRid(type));
        if (!def) throw InvalidDataError("A type token is out of range.");
        if (&source == &target_) return type;
        std::uint32_t scope;
        if (def->DeclaringType()) {
            scope = ImportType(source, def->DeclaringType()->Token());
            if (TokenTable(scope) == Table::TypeDef) {
                if (std::uint32_t own = OwnDefinition(def->FullName())) return own;
            }
        } else {
            scope = SourceAssemblyRef(source);
            if (scope == 0) {
                if (std::uint32_t own = OwnDefinition(def->FullName())) return own;
                scope = SourceAssemblyRef(source, true);
            }
        }
        return target_.AddTypeRef(scope, def->Namespace(), def->Name());
    }
    case Table::TypeRef: {
        if (mapper_) {
            if (std::uint32_t mapped = mapper_(source, type)) return mapped;
        }
        std::uint32_t scope = source.TypeRefScope(type);
        std::uint32_t imported;
        if (TokenTable(scope) == Table::TypeRef && scope != 0) {
            imported = ImportType(source, scope);
            if (TokenTable(imported) == Table::TypeDef) {
                if (std::uint32_t own = OwnDefinition(source.TypeFullName(type))) return own;
                return ReferenceUnderTargetName(source, type);
            }
        } else {
            imported = ImportScope(source, scope);
            if (imported == 0) {
                if (std::uint32_t own = OwnDefinition(source.TypeFullName(type))) return own;
                return ReferenceUnderTargetName(source, type);
            }
        }
        return target_.AddTypeRef(imported, source.TypeRefNamespace(type), source.TypeRefName(type));
    }
    case Table::TypeSpec:
        return target_.AddTypeSpec(*ImportSig(source, source.TypeSpecSig(type)));
    default:
        throw InvalidDataError("A type token is out of range.");
    }
}

// Copies node by node, so the source's signature stays as it was. Tokens are translated for the
// four kinds tested here; other kinds keep theirs, and a null signature comes back null.
TypeSigPtr Importer::ImportSig(const Module& source, const TypeSigPtr& sig) {
    if (!sig) return sig;
    auto copy = std::make_shared<TypeSig>(*sig);
    if (sig->token != 0 && (sig->type == ElementType::Class || sig->type == ElementType::ValueType ||
                            sig->type == ElementType::CModReqd || sig->type == ElementType::CModOpt))
        copy->token = ImportType(source, sig->token);
    copy->next = ImportSig(source, sig->next);
    for (auto& a : copy->arguments) a = ImportSig(source, a);
    if (sig->method) copy->method = std::make_shared<MethodSig>(ImportMethodSig(source, *sig->method));
    return copy;
}

MethodSig Importer::ImportMethodSig(const Module& source, const MethodSig& sig) {
    MethodSig out = sig;
    out.returnType = ImportSig(source, sig.returnType);
    for (auto& p : out.parameters) p = ImportSig(source, p);
    return out;
}

std::uint32_t Importer::ImportMethod(const Module& source, std::uint32_t method) {
    if (&source == &target_) return method;
    if (TokenTable(method) == Table::MethodSpec) {
        MethodRefInfo info = source.MethodRef(method);
        std::uint32_t generic = ImportMethod(source, info.method);
        std::vector<TypeSigPtr> args;
        for (const auto& a : info.instantiation) args.push_back(ImportSig(source, a));
        return target_.AddMethodSpec(generic, args);
    }
    MethodRefInfo info = source.MethodRef(method);
    if (info.declaringType == 0) throw InvalidDataError("A method without a declaring type cannot be imported.");
    std::uint32_t owner = ImportType(source, info.declaringType);
    MethodSig sig = ImportMethodSig(source, info.signature);
    if (TokenTable(owner) == Table::TypeDef) {
        // One of the target's own methods: use its definition.
        Bytes blob = EncodeMethodSig(sig);
        // The signature already holds target tokens, so its encoding can be compared byte for byte
        // with the stored blob in column 4. The name alone would not tell overloads apart. With no
        // match, the call below adds a member reference under the same owner.
        for (MethodDef* m : target_.TypeAt(TokenRid(owner))->Methods()) {
            if (m->Name() != info.name) continue;
            ByteSpan own = target_.Meta().blobs.At(target_.Meta().Get(Table::MethodDef, m->Rid(), 4));
            if (std::equal(own.begin(), own.end(), blob.begin(), blob.end())) return m->Token();
        }
    }
    return target_.AddMemberRef(owner, info.name, sig);
}

std::uint32_t Importer::ImportField(const Module& source, std::uint32_t field) {
    if (&source == &target_) return field;
    // A MemberRef may name a method, so the table of the token alone does not prove a field.
    if (!source.IsFieldToken(field)) throw InvalidDataError("A field token is out of range.");
    std::uint32_t parent = source.FieldDeclaringType(field);
    if (parent == 0) throw InvalidDataError("A field without a declaring type cannot be imported.");
    std::uint32_t owner = ImportType(source, parent);
    TypeSigPtr type = ImportSig(source, source.FieldSig(field));
    std::string_view name = source.MemberName(field);
    if (TokenTable(owner) == Table::TypeDef) {
        // One of the target's own fields: use its definition.
        Bytes blob = EncodeFieldSig(*type);
        for (FieldDef* f : target_.TypeAt(TokenRid(owner))->Fields()) {
            if (f->Name() != name) continue;
            ByteSpan own = target_.Meta().blobs.At(target_.Meta().Get(Table::Field, f->Rid(), 2));
            if (std::equal(own.begin(), own.end(), blob.begin(), blob.end())) return f->Token();
        }
    }
    return target_.AddFieldRef(owner, name, *type);
}

}  // namespace vesk::il
