#include "platform/il/generic_param_check.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/byte_reader.h"
#include "platform/il/definitions.h"
#include "platform/il/heaps.h"
#include "platform/il/metadata.h"
#include "platform/il/pe_image.h"
#include "platform/il/row_owners.h"
#include "platform/il/type_sig.h"
#include "platform/il/validation_refusal.h"

namespace vesk::il {
namespace {

// One past the highest VAR and MVAR number that a signature names (0 when
// it names none).
struct GenericUse {
    std::uint32_t vars = 0, methodVars = 0;
};

void Collect(const TypeSig& sig, GenericUse& use) {
    if (sig.type == ElementType::Var) use.vars = std::max(use.vars, sig.number + 1);
    if (sig.type == ElementType::MVar) use.methodVars = std::max(use.methodVars, sig.number + 1);
    if (sig.next) Collect(*sig.next, use);
    for (const auto& a : sig.arguments) Collect(*a, use);
    if (sig.method) {
        if (sig.method->returnType) Collect(*sig.method->returnType, use);
        for (const auto& p : sig.method->parameters) Collect(*p, use);
    }
}

enum class Reading : std::uint8_t { kField, kMethod, kLocals, kType };

// The head of a method signature, or of a type's or a method's generic
// instantiation, read without decoding the rest (the whole was decoded
// once already).
std::uint32_t CountAfterHead(ByteSpan sig, bool counted) {
    std::size_t pos = 1;
    std::uint32_t count = 0;
    if (!counted || !ReadCompressed(sig, pos, count)) return 0;
    return count;
}
std::uint32_t DeclaredGenericCount(ByteSpan sig) { return CountAfterHead(sig, !sig.empty() && (sig[0] & kGeneric)); }
std::uint32_t MethodInstantiationArguments(ByteSpan sig) {
    return CountAfterHead(sig, !sig.empty() && sig[0] == kGenericInstSig);
}
bool InstantiationHead(ByteSpan sig, std::uint32_t& type, std::uint32_t& arguments) {
    std::size_t pos = 2;
    std::uint32_t coded = 0;
    return sig.size() > 2 && sig[0] == static_cast<std::uint8_t>(ElementType::GenericInst) &&
           ReadCompressed(sig, pos, coded) && DecodeCoded(CodedIndex::TypeDefOrRef, coded, type) &&
           ReadCompressed(sig, pos, arguments);
}

// A bound of what a blob names, without decoding it: every VAR or MVAR of
// the signature is that byte followed by its number, so the highest such
// pair of bytes bounds the real ones (other bytes that look alike only
// raise the bound). A number of more than one byte counts as unbounded.
GenericUse Bound(ByteSpan blob) {
    GenericUse bound;
    for (std::size_t i = 0; i + 1 < blob.size(); ++i) {
        const std::uint8_t b = blob[i];
        if (b != static_cast<std::uint8_t>(ElementType::Var) && b != static_cast<std::uint8_t>(ElementType::MVar)) continue;
        const std::uint32_t past = blob[i + 1] < 0x80 ? blob[i + 1] + 1u : UINT32_MAX;
        auto& into = b == static_cast<std::uint8_t>(ElementType::Var) ? bound.vars : bound.methodVars;
        into = std::max(into, past);
    }
    return bound;
}

class GenericParams {
public:
    GenericParams(const PeImage& pe, const Metadata& meta, const RowOwners& owners)
        : pe_(pe), meta_(meta), owners_(owners), typeCount_(meta.Rows(Table::TypeDef) + 1, 0),
          methodCount_(meta.Rows(Table::MethodDef) + 1, 0) {}

    void Check() {
        Numbering();
        Instantiations();
        for (std::uint32_t m = 1; m <= meta_.Rows(Table::MethodDef); ++m) {
            if (DeclaredGenericCount(meta_.blobs.At(meta_.Get(Table::MethodDef, m, col::kMethodSig))) != methodCount_[m])
                RefuseAt("A method's signature declares other generic parameters than the method has", Table::MethodDef, m);
        }
        MethodInstantiations();
        Uses();
    }

private:
    void Numbering() {
        std::uint32_t previous = 0, next = 0;
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::GenericParam); ++r) {
            const std::uint32_t coded = meta_.Get(Table::GenericParam, r, 2);
            const std::uint32_t owner = meta_.GetCoded(Table::GenericParam, r, 2);
            if (owner == 0) RefuseAt("A generic parameter has no owner", Table::GenericParam, r);
            if (coded < previous)
                RefuseAt("The generic parameters are not in the order of their owners", Table::GenericParam, r);
            if (coded != previous) next = 0;
            previous = coded;
            if (meta_.Get(Table::GenericParam, r, 0) != next++)
                RefuseAt("A generic parameter's number does not follow its owner's others", Table::GenericParam, r);
            auto& counts = TokenTable(owner) == Table::TypeDef ? typeCount_ : methodCount_;
            ++counts[TokenRid(owner)];
        }
    }

    void Instantiations() const {
        for (std::uint32_t s = 1; s <= meta_.Rows(Table::TypeSpec); ++s) {
            std::uint32_t type = 0, arguments = 0;
            if (!InstantiationHead(meta_.blobs.At(meta_.Get(Table::TypeSpec, s, 0)), type, arguments)) continue;
            if (TokenTable(type) == Table::TypeDef && arguments != typeCount_[TokenRid(type)])
                RefuseAt("A generic instantiation gives other arguments than its type has parameters", Table::TypeSpec, s);
        }
    }

    // A generic method's MVARs index its instantiation's arguments; a
    // referenced method's parameters are those its signature declares.
    void MethodInstantiations() const {
        for (std::uint32_t s = 1; s <= meta_.Rows(Table::MethodSpec); ++s) {
            const std::uint32_t method = meta_.GetCoded(Table::MethodSpec, s, 0);
            if (TokenRid(method) == 0) continue;
            const std::uint32_t parameters =
                TokenTable(method) == Table::MethodDef
                    ? methodCount_[TokenRid(method)]
                    : DeclaredGenericCount(meta_.blobs.At(meta_.Get(Table::MemberRef, TokenRid(method), 2)));
            if (MethodInstantiationArguments(meta_.blobs.At(meta_.Get(Table::MethodSpec, s, 1))) != parameters)
                RefuseAt("A generic method's instantiation gives other arguments than its method has parameters",
                         Table::MethodSpec, s);
        }
    }

    // The parameters that a blob names, decoded only where its bound does
    // not already show them within `limit`.
    static GenericUse Named(ByteSpan bytes, Reading reading, GenericUse limit) {
        GenericUse use = Bound(bytes);
        if (Fits(use, limit)) return use;
        use = {};
        switch (reading) {
        case Reading::kField: Collect(*DecodeFieldSig(bytes), use); break;
        case Reading::kMethod: {
            MethodSig sig = DecodeMethodSig(bytes);
            if (sig.returnType) Collect(*sig.returnType, use);
            for (const auto& p : sig.parameters) Collect(*p, use);
            break;
        }
        case Reading::kLocals:
            for (const auto& l : DecodeLocalSig(bytes)) Collect(*l, use);
            break;
        case Reading::kType: {
            std::size_t pos = 0;
            Collect(*DecodeTypeSig(bytes, pos), use);
            break;
        }
        }
        return use;
    }
    static bool Fits(GenericUse use, GenericUse limit) {
        return use.vars <= limit.vars && use.methodVars <= limit.methodVars;
    }
    bool Within(std::uint32_t blob, Reading reading, std::uint32_t type, std::uint32_t method) const {
        const GenericUse owned{typeCount_[type], method ? methodCount_[method] : 0};
        return Fits(Named(meta_.blobs.At(blob), reading, owned), owned);
    }

    void Uses() const {
        const std::string fault = "A signature names a generic parameter that its owner does not have";
        for (std::uint32_t f = 1; f <= meta_.Rows(Table::Field); ++f)
            if (!Within(meta_.Get(Table::Field, f, 2), Reading::kField, owners_.fieldType[f], 0))
                RefuseAt(fault, Table::Field, f);
        for (std::uint32_t m = 1; m <= meta_.Rows(Table::MethodDef); ++m) {
            const std::uint32_t type = owners_.methodType[m];
            if (!Within(meta_.Get(Table::MethodDef, m, col::kMethodSig), Reading::kMethod, type, m))
                RefuseAt(fault, Table::MethodDef, m);
            const std::uint32_t locals = LocalSignature(m);
            if (locals && !Within(meta_.Get(Table::StandAloneSig, locals, 0), Reading::kLocals, type, m))
                RefuseAt("A method's local signature names a generic parameter that its owner does not have",
                         Table::MethodDef, m);
        }
        MemberReferences();
        for (std::uint32_t p = 1; p <= meta_.Rows(Table::Property); ++p)
            if (!Within(meta_.Get(Table::Property, p, 2), Reading::kMethod, owners_.propertyType[p], 0))
                RefuseAt(fault, Table::Property, p);
        // A TypeSpec reads in the context of what names it: a base type or
        // an interface in its type's, a constraint in its parameter owner's.
        for (std::uint32_t t = 1; t <= meta_.Rows(Table::TypeDef); ++t)
            if (!SpecWithin(meta_.GetCoded(Table::TypeDef, t, col::kTypeDefExtends), MakeToken(Table::TypeDef, t)))
                RefuseAt("A type's base type names a generic parameter that the type does not have", Table::TypeDef, t);
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::InterfaceImpl); ++r)
            if (!SpecWithin(meta_.GetCoded(Table::InterfaceImpl, r, 1),
                            MakeToken(Table::TypeDef, meta_.Get(Table::InterfaceImpl, r, 0))))
                RefuseAt("A type's interface names a generic parameter that the type does not have", Table::InterfaceImpl, r);
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::GenericParamConstraint); ++r) {
            const std::uint32_t owner = meta_.GetCoded(Table::GenericParam, meta_.Get(Table::GenericParamConstraint, r, 0), 2);
            if (!SpecWithin(meta_.GetCoded(Table::GenericParamConstraint, r, 1), owner))
                RefuseAt("A constraint names a generic parameter that its owner does not have", Table::GenericParamConstraint, r);
        }
    }

    // A member reference's signature reads in its parent's terms: a VAR
    // is an argument of the parent's instantiation, an MVAR one of the
    // referenced method's own parameters (none for a field, or a method
    // without the generic flag). A parent other than a generic
    // instantiation (a TypeRef, a TypeDef, an array) leaves the VARs
    // unbounded here: what they name is known only to the runtime.
    void MemberReferences() const {
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::MemberRef); ++r) {
            ByteSpan sig = meta_.blobs.At(meta_.Get(Table::MemberRef, r, 2));
            GenericUse limit{UINT32_MAX, IsFieldSig(sig) ? 0 : DeclaredGenericCount(sig)};
            GenericUse use = Bound(sig);
            const std::uint32_t parent = meta_.GetCoded(Table::MemberRef, r, 0);
            std::uint32_t type = 0, arguments = 0;
            if (use.vars > 0 && TokenTable(parent) == Table::TypeSpec && TokenRid(parent) != 0 &&
                InstantiationHead(meta_.blobs.At(meta_.Get(Table::TypeSpec, TokenRid(parent), 0)), type, arguments))
                limit.vars = arguments;
            if (Fits(use, limit)) continue;
            use = Named(sig, IsFieldSig(sig) ? Reading::kField : Reading::kMethod, limit);
            if (use.vars > limit.vars)
                RefuseAt("A member reference's signature names a generic parameter that its parent's instantiation "
                         "does not give",
                         Table::MemberRef, r);
            if (use.methodVars > limit.methodVars)
                RefuseAt("A member reference's signature names a generic parameter that its method does not have",
                         Table::MemberRef, r);
        }
    }

    // Whether a TypeDefOrRef token, where it is a TypeSpec, names only
    // parameters of `owner` (a type, or a method and its type).
    bool SpecWithin(std::uint32_t token, std::uint32_t owner) const {
        if (token == 0 || TokenTable(token) != Table::TypeSpec) return true;
        const bool method = TokenTable(owner) == Table::MethodDef;
        const std::uint32_t type = method ? owners_.methodType[TokenRid(owner)] : TokenRid(owner);
        return Within(meta_.Get(Table::TypeSpec, TokenRid(token), 0), Reading::kType, type, method ? TokenRid(owner) : 0);
    }

    // The StandAloneSig row that a method's body names for its locals, 0
    // when none (a tiny header, or a fat one without locals).
    std::uint32_t LocalSignature(std::uint32_t m) const {
        const std::uint32_t rva = meta_.Get(Table::MethodDef, m, col::kMethodRva);
        if (!HasIlBody(rva, static_cast<std::uint16_t>(meta_.Get(Table::MethodDef, m, col::kMethodFlags)),
                       static_cast<std::uint16_t>(meta_.Get(Table::MethodDef, m, col::kMethodImpl))))
            return 0;
        ByteSpan from = pe_.From(rva);
        if ((from[0] & 3) != 3) return 0;
        return TokenRid(core::LoadU32LE(from.data() + 8));
    }

    const PeImage& pe_;
    const Metadata& meta_;
    const RowOwners& owners_;
    std::vector<std::uint32_t> typeCount_, methodCount_;  // parameters owned, by row
};

}  // namespace

void CheckGenericParams(const PeImage& pe, const Metadata& meta, const RowOwners& owners) {
    GenericParams(pe, meta, owners).Check();
}

}  // namespace vesk::il
