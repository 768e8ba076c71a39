/*
 * Loads a .NET module image into linked type, method and field objects and answers queries by
 * metadata token. Module::Read stores the image, and Load parses it, creates an object per row,
 * links owners and nesting, and fills the name index that FindType and ResolveType search. Tokens
 * are resolved against the metadata tables at each call, so rows added through the Add methods are
 * visible to later lookups at once. The Add methods other than AddLocalSig first look for an equal
 * row, which keeps tokens stable when the same reference is asked for twice. Resources are read on
 * first use, and Write hands the whole module to a ModuleWriter.
 */
#include "platform/il/module.h"

#include <algorithm>
#include <unordered_set>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/memory_stream.h"
#include "platform/il/module_writer.h"

namespace vesk::il {
namespace {

// Gives the name without its namespace. A null result is not an error: it tells AppendSigName that
// the type is composite or named and must be handled by its own switch. CoreTypeSig holds the
// reverse mapping, so the two lists have to stay in step.
const char* PrimitiveName(ElementType t) {
    switch (t) {
    case ElementType::Void: return "Void";
    case ElementType::Boolean: return "Boolean";
    case ElementType::Char: return "Char";
    case ElementType::I1: return "SByte";
    case ElementType::U1: return "Byte";
    case ElementType::I2: return "Int16";
    case ElementType::U2: return "UInt16";
    case ElementType::I4: return "Int32";
    case ElementType::U4: return "UInt32";
    case ElementType::I8: return "Int64";
    case ElementType::U8: return "UInt64";
    case ElementType::R4: return "Single";
    case ElementType::R8: return "Double";
    case ElementType::String: return "String";
    case ElementType::TypedByRef: return "TypedReference";
    case ElementType::I: return "IntPtr";
    case ElementType::U: return "UIntPtr";
    case ElementType::Object: return "Object";
    default: return nullptr;
    }
}

// Order is priority: CoreLibraryRef tries an earlier name against all assembly references before
// it tries the next one.
constexpr std::string_view kCoreNames[] = {"mscorlib", "System.Private.CoreLib", "System.Runtime", "netstandard"};

}  // namespace

// ---- Module ----

std::unique_ptr<Module> Module::Read(ByteSpan image) { return Read(Share(Bytes(image.begin(), image.end()))); }

// The span overload copies the caller's bytes and ends here, while this one shares the buffer it
// is given. If Load throws, the unique_ptr frees the module, so a caller never receives a
// half-loaded one.
std::unique_ptr<Module> Module::Read(SharedBytes image) {
    if (!image) throw InvalidDataError("The image is not a PE file.");
    std::unique_ptr<Module> module(new Module());
    module->image_ = std::move(image);
    module->Load();
    return module;
}

Module::~Module() = default;

// Runs once per module, from Read. The steps depend on each other: objects before links, links
// before full names, and names before the index.
void Module::Load() {
    // The image is parsed through a span into the buffer of image_, which is why Read stores the
    // image before it calls Load.
    pe_ = std::make_unique<PeImage>(ByteSpan(*image_));
    const auto& cli = pe_->Cli();
    meta_ = Metadata(pe_->At(cli.metadata.rva, cli.metadata.size));
    // Name reads row 1 of this table without a check of its own and relies on this one.
    if (meta_.Rows(Table::Module) == 0) throw InvalidDataError("The metadata has no module row.");

    std::uint32_t typeCount = meta_.Rows(Table::TypeDef);
    std::uint32_t methodCount = meta_.Rows(Table::MethodDef);
    std::uint32_t fieldCount = meta_.Rows(Table::Field);
    types_.reserve(typeCount);
    methods_.reserve(methodCount);
    fields_.reserve(fieldCount);
    // Metadata rows count from 1, so row r sits at index r - 1, and TypeAt, MethodAt and FieldAt
    // use the same rule. The objects are allocated singly, which keeps the raw pointers set below
    // valid for as long as the module owns them.
    for (std::uint32_t r = 1; r <= typeCount; ++r) types_.push_back(std::make_unique<TypeDef>(*this, r));
    for (std::uint32_t r = 1; r <= methodCount; ++r) methods_.push_back(std::make_unique<MethodDef>(*this, r));
    for (std::uint32_t r = 1; r <= fieldCount; ++r) fields_.push_back(std::make_unique<FieldDef>(*this, r));

    // Indirection tables of uncompressed metadata map list positions to rows.
    auto through = [this](Table ptr, std::uint32_t position) {
        // Without an indirection table the position is the row itself. With one, position 3 whose
        // entry holds 7 yields row 7. A position outside the table yields 0, which the range
        // checks below drop.
        if (meta_.Rows(ptr) == 0) return position;
        return meta_.Valid(ptr, position) ? meta_.Get(ptr, position, 0) : 0u;
    };
    // A type row stores just the start of its field and method lists, and each range is half-open.
    // When an indirection table exists, the list columns count in that table, so the range must be
    // taken from it and not from Field or MethodDef.
    for (std::uint32_t r = 1; r <= typeCount; ++r) {
        TypeDef& t = *types_[r - 1];
        auto [f0, f1] = meta_.ListRange(Table::TypeDef, col::kTypeDefFields, r,
                                  meta_.Rows(Table::FieldPtr) ? Table::FieldPtr : Table::Field);
        for (std::uint32_t f = f0; f < f1; ++f) {
            std::uint32_t rid = through(Table::FieldPtr, f);
            // The owner test lets the first type that lists a field keep it. If ranges overlap, a
            // field still appears in one type's list, so owner_ and fields_ agree; the method loop
            // below works alike.
            if (rid >= 1 && rid <= fieldCount && !fields_[rid - 1]->owner_) {
                fields_[rid - 1]->owner_ = &t;
                t.fields_.push_back(fields_[rid - 1].get());
            }
        }
        auto [m0, m1] = meta_.ListRange(Table::TypeDef, col::kTypeDefMethods, r,
                                  meta_.Rows(Table::MethodPtr) ? Table::MethodPtr : Table::MethodDef);
        for (std::uint32_t m = m0; m < m1; ++m) {
            std::uint32_t rid = through(Table::MethodPtr, m);
            if (rid >= 1 && rid <= methodCount && !methods_[rid - 1]->owner_) {
                methods_[rid - 1]->owner_ = &t;
                t.methods_.push_back(methods_[rid - 1].get());
            }
        }
    }
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::NestedClass); ++r) {
        std::uint32_t nested = meta_.Get(Table::NestedClass, r, 0);
        std::uint32_t outer = meta_.Get(Table::NestedClass, r, 1);
        // A row that names a missing type, or a type as its own outer type, is skipped and the
        // load goes on.
        if (nested < 1 || nested > typeCount || outer < 1 || outer > typeCount || nested == outer) continue;
        TypeDef& n = *types_[nested - 1];
        // A type has one enclosing type; the first usable row for it counts and later ones are
        // ignored.
        if (n.enclosing_) continue;
        // A nesting loop would make full names endless; such rows are ignored.
        bool loop = false;
        // Walks outward from the proposed outer type. If type 3 is already nested in 2, a row that
        // puts 2 inside 3 walks 3, then 2, meets the nested type and is dropped. The walk itself
        // ends because no earlier row was allowed to close a loop.
        for (TypeDef* o = types_[outer - 1].get(); o; o = o->enclosing_)
            if (o == &n) {
                loop = true;
                break;
            }
        if (loop) continue;
        n.enclosing_ = types_[outer - 1].get();
    }
    // Child lists are built after the loop above has settled every enclosing_ pointer, and are
    // then ordered by row.
    for (auto& t : types_)
        if (t->enclosing_) t->enclosing_->nested_.push_back(t.get());
    for (auto& t : types_)
        std::sort(t->nested_.begin(), t->nested_.end(), [](TypeDef* a, TypeDef* b) { return a->rid_ < b->rid_; });
    // Full names, outer types first.
    std::vector<TypeDef*> stack;
    for (auto& t : types_)
        if (!t->enclosing_) topTypes_.push_back(t.get());
    // Pushed in reverse so that the first top-level type is popped first. The same trick at the
    // end of the loop below makes allTypes_ a depth-first list: a type, then its nested types with
    // all of theirs, then its next sibling.
    for (auto it = topTypes_.rbegin(); it != topTypes_.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
        TypeDef* t = stack.back();
        stack.pop_back();
        allTypes_.push_back(t);
        if (t->enclosing_) {
            // The outer type was popped earlier, so its full name is ready here. A nested type's
            // own namespace is left out: Inner within A.Outer becomes "A.Outer/Inner".
            // TypeRefFullName builds the same form, and ResolveType depends on the two matching.
            t->fullName_ = t->enclosing_->fullName_ + "/" + std::string(t->Name());
        } else {
            std::string_view ns = t->Namespace();
            t->fullName_ = ns.empty() ? std::string(t->Name()) : std::string(ns) + "." + std::string(t->Name());
        }
        for (auto it = t->nested_.rbegin(); it != t->nested_.rend(); ++it) stack.push_back(*it);
    }
    // The first type of a name wins, as a walk in module order finds it.
    for (TypeDef* t : allTypes_) typesByName_.emplace(t->fullName_, t);
}

std::string_view Module::Name() const { return meta_.strings.At(meta_.Get(Table::Module, 1, 1)); }

// Row 1 is the one that is read. The four version numbers are stored in separate columns and cut
// to 16 bits each. Check HasAssembly first where a module without a manifest is acceptable,
// because this throws for one.
AssemblyName Module::Assembly() const {
    if (!HasAssembly()) throw InvalidDataError("The module has no assembly manifest.");
    AssemblyName a;
    a.hashAlgorithm = meta_.Get(Table::Assembly, 1, 0);
    a.version = {static_cast<std::uint16_t>(meta_.Get(Table::Assembly, 1, 1)), static_cast<std::uint16_t>(meta_.Get(Table::Assembly, 1, 2)),
                 static_cast<std::uint16_t>(meta_.Get(Table::Assembly, 1, 3)), static_cast<std::uint16_t>(meta_.Get(Table::Assembly, 1, 4))};
    a.flags = meta_.Get(Table::Assembly, 1, 5);
    ByteSpan key = meta_.blobs.At(meta_.Get(Table::Assembly, 1, 6));
    a.publicKey.assign(key.begin(), key.end());
    a.name = std::string(meta_.strings.At(meta_.Get(Table::Assembly, 1, 7)));
    a.culture = std::string(meta_.strings.At(meta_.Get(Table::Assembly, 1, 8)));
    return a;
}

// The columns are those of Assembly without the leading hash algorithm, so each index is one lower
// than in Assembly() above, and hashAlgorithm keeps its default. The key bytes may be a full
// public key or a short token of it.
AssemblyName Module::AssemblyRefAt(std::uint32_t rid) const {
    if (!meta_.Valid(Table::AssemblyRef, rid)) throw OutOfRangeError();
    AssemblyName a;
    a.version = {static_cast<std::uint16_t>(meta_.Get(Table::AssemblyRef, rid, 0)), static_cast<std::uint16_t>(meta_.Get(Table::AssemblyRef, rid, 1)),
                 static_cast<std::uint16_t>(meta_.Get(Table::AssemblyRef, rid, 2)), static_cast<std::uint16_t>(meta_.Get(Table::AssemblyRef, rid, 3))};
    a.flags = meta_.Get(Table::AssemblyRef, rid, 4);
    ByteSpan key = meta_.blobs.At(meta_.Get(Table::AssemblyRef, rid, 5));
    a.publicKey.assign(key.begin(), key.end());
    a.name = std::string(meta_.strings.At(meta_.Get(Table::AssemblyRef, rid, 6)));
    a.culture = std::string(meta_.strings.At(meta_.Get(Table::AssemblyRef, rid, 7)));
    return a;
}

std::vector<AssemblyName> Module::AssemblyRefs() const {
    std::vector<AssemblyName> refs;
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::AssemblyRef); ++r) refs.push_back(AssemblyRefAt(r));
    return refs;
}

// Expects the form that Load builds, such as "A.Outer/Inner". The match is exact, and an unknown
// name gives null.
TypeDef* Module::FindType(std::string_view fullName) const {
    auto it = typesByName_.find(fullName);
    return it == typesByName_.end() ? nullptr : it->second;
}

// These three return null for row 0, which a nil token carries, and for rows past the end. They
// look in the objects made by Load, not in the tables.
TypeDef* Module::TypeAt(std::uint32_t rid) const { return rid >= 1 && rid <= types_.size() ? types_[rid - 1].get() : nullptr; }
MethodDef* Module::MethodAt(std::uint32_t rid) const { return rid >= 1 && rid <= methods_.size() ? methods_[rid - 1].get() : nullptr; }
FieldDef* Module::FieldAt(std::uint32_t rid) const { return rid >= 1 && rid <= fields_.size() ? fields_[rid - 1].get() : nullptr; }

// Unlike TypeFullName, this and the two methods below accept TypeRef tokens and nothing else. The
// name is the type's own, without the outer types of a nested reference.
std::string_view Module::TypeRefName(std::uint32_t token) const {
    std::uint32_t rid = TokenRid(token);
    if (TokenTable(token) != Table::TypeRef || !meta_.Valid(Table::TypeRef, rid)) throw InvalidDataError("A type reference token is out of range.");
    return meta_.strings.At(meta_.Get(Table::TypeRef, rid, 1));
}

std::string_view Module::TypeRefNamespace(std::uint32_t token) const {
    std::uint32_t rid = TokenRid(token);
    if (TokenTable(token) != Table::TypeRef || !meta_.Valid(Table::TypeRef, rid)) throw InvalidDataError("A type reference token is out of range.");
    return meta_.strings.At(meta_.Get(Table::TypeRef, rid, 2));
}

std::uint32_t Module::TypeRefScope(std::uint32_t token) const {
    std::uint32_t rid = TokenRid(token);
    if (TokenTable(token) != Table::TypeRef || !meta_.Valid(Table::TypeRef, rid)) throw InvalidDataError("A type reference token is out of range.");
    return meta_.GetCoded(Table::TypeRef, rid, 0);
}

void Module::SetTypeRefScope(std::uint32_t token, std::uint32_t scope) {
    // Called for its check alone: it throws on a token that is not an existing TypeRef row, before
    // anything is written.
    TypeRefScope(token);
    meta_.SetCoded(Table::TypeRef, TokenRid(token), 0, scope);
}

// A nested reference has another TypeRef as its scope, so the name is built by recursion from the
// outermost type inward. The depth limit turns a scope loop into an error instead of endless
// recursion.
std::string Module::TypeRefFullName(std::uint32_t rid, int depth) const {
    if (depth > 64) throw InvalidDataError("A type reference's scopes form a loop.");
    std::string_view name = meta_.strings.At(meta_.Get(Table::TypeRef, rid, 1));
    std::string_view ns = meta_.strings.At(meta_.Get(Table::TypeRef, rid, 2));
    std::uint32_t scope = meta_.GetCoded(Table::TypeRef, rid, 0);
    // The namespace is used for the outermost type alone. A scope row that does not exist ends the
    // chain, and the reference is then named like a top-level type.
    if (TokenTable(scope) == Table::TypeRef && scope != 0 && meta_.Valid(Table::TypeRef, TokenRid(scope)))
        return TypeRefFullName(TokenRid(scope), depth + 1) + "/" + std::string(name);
    return ns.empty() ? std::string(name) : std::string(ns) + "." + std::string(name);
}

// A definition returns the name stored by Load, a reference is named from its scope chain, and a
// TypeSpec is decoded and spelled out. A bad row leaves the switch and reaches the throw at the
// end.
std::string Module::TypeFullName(std::uint32_t token) const {
    std::uint32_t rid = TokenRid(token);
    switch (TokenTable(token)) {
    case Table::TypeDef:
        if (TypeDef* t = TypeAt(rid)) return t->FullName();
        break;
    case Table::TypeRef:
        if (meta_.Valid(Table::TypeRef, rid)) return TypeRefFullName(rid, 0);
        break;
    case Table::TypeSpec:
        return FullName(*TypeSpecSig(token));
    default:
        break;
    }
    throw InvalidDataError("A type token is out of range.");
}

// For "A.Outer/Inner" this gives "Inner". For a TypeSpec it gives the short spelling, which leaves
// out namespaces and generic arguments.
std::string Module::TypeSimpleName(std::uint32_t token) const {
    std::uint32_t rid = TokenRid(token);
    switch (TokenTable(token)) {
    case Table::TypeDef:
        if (TypeDef* t = TypeAt(rid)) return std::string(t->Name());
        break;
    case Table::TypeRef:
        return std::string(TypeRefName(token));
    case Table::TypeSpec:
        return SimpleName(*TypeSpecSig(token));
    default:
        break;
    }
    throw InvalidDataError("A type token is out of range.");
}

// Decodes the blob anew at each call, so the caller gets a signature tree of its own and not a
// shared cached one.
TypeSigPtr Module::TypeSpecSig(std::uint32_t token) const {
    std::uint32_t rid = TokenRid(token);
    if (TokenTable(token) != Table::TypeSpec || !meta_.Valid(Table::TypeSpec, rid)) throw InvalidDataError("A type token is out of range.");
    ByteSpan blob = meta_.blobs.At(meta_.Get(Table::TypeSpec, rid, 0));
    std::size_t pos = 0;
    return DecodeTypeSig(blob, pos);
}

// Appends to `out` and recurses into the parts of the signature with the depth one higher. `full`
// adds namespaces, outer types and generic arguments. FullName and SimpleName are the entry points
// and start at depth 0.
void Module::AppendSigName(std::string& out, const TypeSig& s, bool full, int depth) const {
    if (depth > 64) throw InvalidDataError("A signature is nested too deeply.");
    // A modifier such as a pointer or array needs an element type, and a missing one is reported
    // as malformed data rather than dereferenced.
    auto inner = [&](const TypeSigPtr& p) {
        if (!p) throw InvalidDataError("A signature blob is malformed.");
        AppendSigName(out, *p, full, depth + 1);
    };
    if (const char* prim = PrimitiveName(s.type)) {
        if (full) out += "System.";
        out += prim;
        return;
    }
    switch (s.type) {
    case ElementType::Class: case ElementType::ValueType:
        // A class or value type may point at a TypeSpec, which is another signature. Passing the
        // depth on means that a TypeSpec leading back to itself this way stops at the limit.
        if (TokenTable(s.token) == Table::TypeSpec) {
            TypeSigPtr spec = TypeSpecSig(s.token);
            AppendSigName(out, *spec, full, depth + 1);
        } else {
            out += full ? TypeFullName(s.token) : TypeSimpleName(s.token);
        }
        return;
    // The element is written before the suffix, so nested modifiers read from the inside out: a
    // reference to an array of Int32 becomes "System.Int32[]&".
    case ElementType::Ptr: inner(s.next); out += "*"; return;
    case ElementType::ByRef: inner(s.next); out += "&"; return;
    case ElementType::SzArray: inner(s.next); out += "[]"; return;
    case ElementType::Pinned: inner(s.next); out += " pinned"; return;
    case ElementType::Sentinel: out += " sentinel"; return;
    case ElementType::Array:
        inner(s.next);
        out += "[";
        // `number` is the rank, while the lists of bounds may be shorter. A dimension with neither
        // a lower bound nor a size prints nothing, so rank 3 without bounds gives "[,,]".
        for (std::uint32_t i = 0; i < s.number; ++i) {
            if (i) out += ",";
            bool hasLow = i < s.lowBounds.size(), hasSize = i < s.sizes.size();
            if (hasLow || hasSize) {
                // The upper bound is inclusive. Lower bound 2 with size 3 prints "2...4", size 5
                // alone prints "...4", and lower bound 2 alone prints "2...". The sum is made in
                // 64 bits so that large bounds do not overflow.
                std::int64_t low = hasLow ? s.lowBounds[i] : 0;
                if (hasLow) out += std::to_string(low);
                out += "...";
                if (hasSize) out += std::to_string(low + std::int64_t(s.sizes[i]) - 1);
            }
        }
        out += "]";
        return;
    // The open type comes first. Arguments are added just to full names, as in
    // "A.Pair<System.Int32,System.String>"; the simple name of the same type is "Pair".
    case ElementType::GenericInst:
        inner(s.next);
        if (full) {
            out += "<";
            for (std::size_t i = 0; i < s.arguments.size(); ++i) {
                if (i) out += ",";
                AppendSigName(out, *s.arguments[i], true, depth + 1);
            }
            out += ">";
        }
        return;
    // Generic parameters are written by position, since a signature holds no names for them: "!0"
    // is the type's first parameter and "!!0" the method's.
    case ElementType::Var: out += "!" + std::to_string(s.number); return;
    case ElementType::MVar: out += "!!" + std::to_string(s.number); return;
    case ElementType::CModReqd: case ElementType::CModOpt:
        inner(s.next);
        out += s.type == ElementType::CModReqd ? " modreq(" : " modopt(";
        out += TypeFullName(s.token);
        out += ")";
        return;
    // A pointer to a function that takes an Int32 and returns nothing reads "method System.Void
    // *(System.Int32)" in full form.
    case ElementType::FnPtr: {
        out += "method ";
        AppendSigName(out, *s.method->returnType, full, depth + 1);
        out += " *(";
        for (std::size_t i = 0; i < s.method->parameters.size(); ++i) {
            if (i) out += ",";
            AppendSigName(out, *s.method->parameters[i], full, depth + 1);
        }
        out += ")";
        return;
    }
    default:
        throw InvalidDataError("A signature blob is malformed.");
    }
}

std::string Module::FullName(const TypeSig& sig) const {
    std::string out;
    AppendSigName(out, sig, true, 0);
    return out;
}

std::string Module::SimpleName(const TypeSig& sig) const {
    std::string out;
    AppendSigName(out, sig, false, 0);
    return out;
}

// Finds the definition inside this module, or null when the type lives elsewhere. A TypeSpec gives
// null too, so callers must take it apart first.
TypeDef* Module::ResolveType(std::uint32_t token) const {
    if (TokenTable(token) == Table::TypeDef) return TypeAt(TokenRid(token));
    if (TokenTable(token) != Table::TypeRef || !meta_.Valid(Table::TypeRef, TokenRid(token))) return nullptr;
    // A reference resolves here when its outermost scope is this module or
    // this module's own assembly.
    std::uint32_t scope = TypeRefScope(token);
    // Climbs from a nested reference to the scope of its outermost type. If the limit is reached
    // the scope is still a TypeRef, so neither test below holds and the result is null.
    for (int depth = 0; TokenTable(scope) == Table::TypeRef && scope != 0 && depth < 64; ++depth) scope = TypeRefScope(scope);
    bool here = TokenTable(scope) == Table::Module;
    // A module can refer to itself through its own assembly. The assemblies are compared by name
    // alone; version, culture and key play no part.
    if (!here && TokenTable(scope) == Table::AssemblyRef && HasAssembly() && meta_.Valid(Table::AssemblyRef, TokenRid(scope)))
        here = meta_.strings.At(meta_.Get(Table::AssemblyRef, TokenRid(scope), 6)) ==
               meta_.strings.At(meta_.Get(Table::Assembly, 1, 7));
    if (!here) return nullptr;
    return FindType(TypeRefFullName(TokenRid(token), 0));
}

bool Module::IsMethodToken(std::uint32_t token) const {
    switch (TokenTable(token)) {
    case Table::MethodDef: return meta_.Valid(Table::MethodDef, TokenRid(token));
    case Table::MethodSpec: return meta_.Valid(Table::MethodSpec, TokenRid(token));
    // A MemberRef may stand for a method or a field, and the table does not say which. The
    // signature blob decides, here and in IsFieldToken, so a valid MemberRef passes one of the two
    // tests and not both.
    case Table::MemberRef:
        return meta_.Valid(Table::MemberRef, TokenRid(token)) &&
               !IsFieldSig(meta_.blobs.At(meta_.Get(Table::MemberRef, TokenRid(token), 2)));
    default: return false;
    }
}

bool Module::IsFieldToken(std::uint32_t token) const {
    switch (TokenTable(token)) {
    case Table::Field: return meta_.Valid(Table::Field, TokenRid(token));
    case Table::MemberRef:
        return meta_.Valid(Table::MemberRef, TokenRid(token)) &&
               IsFieldSig(meta_.blobs.At(meta_.Get(Table::MemberRef, TokenRid(token), 2)));
    default: return false;
    }
}

// Brings the three kinds of method token into one form. For a MethodSpec, `method` and the other
// fields describe the generic method underneath, and `instantiation` holds the type arguments.
MethodRefInfo Module::MethodRef(std::uint32_t token) const {
    MethodRefInfo info;
    std::uint32_t rid = TokenRid(token);
    switch (TokenTable(token)) {
    case Table::MethodDef: {
        MethodDef* m = MethodAt(rid);
        if (!m) break;
        info.name = m->Name();
        // 0 when no type's method list claimed this method during Load.
        info.declaringType = m->DeclaringType() ? m->DeclaringType()->Token() : 0;
        info.signature = m->Signature();
        info.method = token;
        return info;
    }
    case Table::MemberRef: {
        if (!meta_.Valid(Table::MemberRef, rid)) break;
        info.name = meta_.strings.At(meta_.Get(Table::MemberRef, rid, 1));
        std::uint32_t parent = meta_.GetCoded(Table::MemberRef, rid, 0);
        switch (TokenTable(parent)) {
        case Table::TypeDef: case Table::TypeRef: case Table::TypeSpec: info.declaringType = parent; break;
        // The parent may be a method of this module, in which case the type that declares that
        // method is reported. Other parents, such as a module reference, leave declaringType at
        // its default.
        case Table::MethodDef:
            if (MethodDef* m = MethodAt(TokenRid(parent)); m && m->DeclaringType()) info.declaringType = m->DeclaringType()->Token();
            break;
        default: break;
        }
        info.signature = DecodeMethodSig(meta_.blobs.At(meta_.Get(Table::MemberRef, rid, 2)));
        info.method = token;
        return info;
    }
    case Table::MethodSpec: {
        if (!meta_.Valid(Table::MethodSpec, rid)) break;
        std::uint32_t method = meta_.GetCoded(Table::MethodSpec, rid, 0);
        // A MethodSpec must wrap a plain method. Refusing one inside another also limits the
        // recursion below to a single step.
        if (TokenTable(method) == Table::MethodSpec) break;
        info = MethodRef(method);
        info.instantiation = DecodeGenericInst(meta_.blobs.At(meta_.Get(Table::MethodSpec, rid, 1)));
        return info;
    }
    default:
        break;
    }
    throw InvalidDataError("A method token is out of range.");
}

// Two outcomes are kept apart: a token of a table not handled here gives an empty name, while a
// handled table with a bad row throws. A MethodSpec takes the name of the method it instantiates.
std::string_view Module::MemberName(std::uint32_t token) const {
    std::uint32_t rid = TokenRid(token);
    Table t = TokenTable(token);
    switch (t) {
    case Table::MethodDef: if (meta_.Valid(t, rid)) return meta_.strings.At(meta_.Get(t, rid, 3)); break;
    case Table::Field: if (meta_.Valid(t, rid)) return meta_.strings.At(meta_.Get(t, rid, 1)); break;
    case Table::MemberRef: if (meta_.Valid(t, rid)) return meta_.strings.At(meta_.Get(t, rid, 1)); break;
    case Table::TypeDef: if (meta_.Valid(t, rid)) return meta_.strings.At(meta_.Get(t, rid, 1)); break;
    case Table::TypeRef: if (meta_.Valid(t, rid)) return meta_.strings.At(meta_.Get(t, rid, 1)); break;
    case Table::MethodSpec:
        if (meta_.Valid(t, rid)) {
            std::uint32_t m = meta_.GetCoded(t, rid, 0);
            if (TokenTable(m) != Table::MethodSpec) return MemberName(m);
        }
        break;
    default: return {};
    }
    throw InvalidDataError("A member token is out of range.");
}

// Returns a token, or 0 when no declaring type is known: a field no type claimed, or a reference
// whose parent is not a type.
std::uint32_t Module::FieldDeclaringType(std::uint32_t token) const {
    if (TokenTable(token) == Table::Field) {
        FieldDef* f = FieldAt(TokenRid(token));
        return f && f->DeclaringType() ? f->DeclaringType()->Token() : 0;
    }
    if (TokenTable(token) == Table::MemberRef && meta_.Valid(Table::MemberRef, TokenRid(token))) {
        std::uint32_t parent = meta_.GetCoded(Table::MemberRef, TokenRid(token), 0);
        Table pt = TokenTable(parent);
        return pt == Table::TypeDef || pt == Table::TypeRef || pt == Table::TypeSpec ? parent : 0;
    }
    throw InvalidDataError("A field token is out of range.");
}

TypeSigPtr Module::FieldSig(std::uint32_t token) const {
    if (TokenTable(token) == Table::Field && FieldAt(TokenRid(token))) return FieldAt(TokenRid(token))->FieldType();
    if (TokenTable(token) == Table::MemberRef && meta_.Valid(Table::MemberRef, TokenRid(token)))
        return DecodeFieldSig(meta_.blobs.At(meta_.Get(Table::MemberRef, TokenRid(token), 2)));
    throw InvalidDataError("A field token is out of range.");
}

std::vector<FieldRvaRow> Module::FieldRvaRows() const {
    std::vector<FieldRvaRow> rows;
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::FieldRVA); ++r)
        rows.push_back({meta_.Get(Table::FieldRVA, r, 0), meta_.Get(Table::FieldRVA, r, 1)});
    return rows;
}

// Rows count from 1, so the first entry of FieldRvaRows is row 1 here.
FieldRvaRow Module::FieldRvaAt(std::uint32_t row) const {
    if (!meta_.Valid(Table::FieldRVA, row)) throw OutOfRangeError();
    return {meta_.Get(Table::FieldRVA, row, 0), meta_.Get(Table::FieldRVA, row, 1)};
}

std::vector<std::uint32_t> Module::TypeRefs() const {
    std::vector<std::uint32_t> tokens;
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::TypeRef); ++r) tokens.push_back(MakeToken(Table::TypeRef, r));
    return tokens;
}

// May return fewer bytes than asked for, because the span is cut at the end of the data available
// from `rva`. An address the image does not map gives an empty span instead of an exception, so
// check the size before use.
ByteSpan Module::ReadAtRva(std::uint32_t rva, std::uint32_t size) const {
    ByteSpan span;
    try {
        span = pe_->From(rva);
    } catch (const InvalidDataError&) {
        return {};
    }
    return span.first(std::min<std::size_t>(span.size(), size));
}

namespace {
struct KeptBytes {
    SharedBytes bytes;
};
// Base classes are built in the order they are listed, so KeptBytes holds the buffer before
// SpanStream takes a view of it, and it is destroyed after SpanStream. Swapping the two would
// build the view from a member that does not exist yet.
class SharedBytesStream : private KeptBytes, public core::SpanStream {
public:
    explicit SharedBytesStream(SharedBytes b) : KeptBytes{std::move(b)}, core::SpanStream(ByteSpan(*bytes)) {}
};
}  // namespace

// The stream shares ownership of the data, so it stays usable after the Resource is removed or the
// module is gone. Linked resources carry no data here and open as an empty stream.
std::unique_ptr<core::Stream> Resource::OpenData() const {
    return std::make_unique<SharedBytesStream>(data ? data : Share(Bytes{}));
}

// Makes one entry per ManifestResource row, in row order. RemoveResource depends on that match
// between list index and row.
void Module::LoadResources() {
    if (resourcesLoaded_) return;
    resourcesLoaded_ = true;
    const auto& dir = pe_->Cli().resources;
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::ManifestResource); ++r) {
        Resource res;
        std::uint32_t offset = meta_.Get(Table::ManifestResource, r, 0);
        res.flags = meta_.Get(Table::ManifestResource, r, 1);
        res.name = std::string(meta_.strings.At(meta_.Get(Table::ManifestResource, r, 2)));
        res.implementation = meta_.GetCoded(Table::ManifestResource, r, 3);
        if (res.implementation == 0) {
            res.kind = ResourceKind::Embedded;
            // An embedded resource is a 4-byte little-endian length followed by its bytes. The
            // limits are written as subtractions so that a huge offset or length cannot wrap
            // around: with a directory of 100 bytes and offset 20, the length may be at most 76.
            // Testing the size against 4 first keeps the subtraction from going below zero.
            if (dir.size < 4 || offset > dir.size - 4) throw InvalidDataError("An embedded resource lies outside the resources.");
            ByteSpan all = pe_->At(dir.rva, dir.size);
            std::uint32_t length = core::LoadU32LE(all.data() + offset);
            if (length > dir.size - 4 - offset) throw InvalidDataError("An embedded resource lies outside the resources.");
            ByteSpan data = all.subspan(offset + 4, length);
            // The bytes are copied out, so the resource does not depend on the image buffer.
            res.data = Share(Bytes(data.begin(), data.end()));
        } else {
            res.kind = TokenTable(res.implementation) == Table::File ? ResourceKind::Linked : ResourceKind::AssemblyLinked;
        }
        resources_.push_back(std::move(res));
    }
}

const std::vector<Resource>& Module::Resources() {
    LoadResources();
    return resources_;
}

// Returns the first match in row order, or null. The pointer leads into resources_, so it must not
// be used after RemoveResource.
const Resource* Module::FindResource(std::string_view name) {
    for (auto& r : Resources())
        if (r.name == name) return &r;
    return nullptr;
}

void Module::RemoveResource(std::size_t index) {
    LoadResources();
    if (index >= resources_.size()) throw OutOfRangeError();
    resources_.erase(resources_.begin() + static_cast<std::ptrdiff_t>(index));
    // The list counts from 0 and the table from 1: removing index 2 removes row 3. Both must
    // shrink together, or later removals would hit the wrong row.
    meta_.RemoveRow(Table::ManifestResource, static_cast<std::uint32_t>(index + 1));
    resourcesChanged_ = true;
}

// The scope of a System.Object reference is the best evidence, since it names the library the
// module really takes its base types from. A match whose scope is not an assembly is passed over.
std::uint32_t Module::CoreLibraryRef() const {
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::TypeRef); ++r) {
        if (meta_.strings.At(meta_.Get(Table::TypeRef, r, 1)) == "Object" &&
            meta_.strings.At(meta_.Get(Table::TypeRef, r, 2)) == "System") {
            std::uint32_t scope = meta_.GetCoded(Table::TypeRef, r, 0);
            if (TokenTable(scope) == Table::AssemblyRef && scope != 0) return scope;
        }
    }
    // Names form the outer loop, so an mscorlib reference in row 5 wins over System.Runtime in row
    // 1. A result of 0 means that none was found, and CoreType then looks in the module itself.
    for (std::string_view core : kCoreNames)
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::AssemblyRef); ++r)
            if (meta_.strings.At(meta_.Get(Table::AssemblyRef, r, 6)) == core) return MakeToken(Table::AssemblyRef, r);
    return 0;
}

// Looks up a raw column value through a map kept per table and column, so repeated queries do not
// scan the table. Coded columns must be asked for in encoded form.
std::uint32_t Module::LastRowWith(Table t, int column, std::uint32_t value) const {
    RowIndex& index = rowIndexes_[{static_cast<int>(t), column}];
    // The map is rebuilt when the table's change count has moved since it was made. Later rows
    // overwrite earlier ones: if rows 2 and 5 hold the same value, the answer is 5. No match gives
    // 0.
    if (index.changes != meta_.Changes(t)) {
        index.rows.clear();
        for (std::uint32_t r = 1; r <= meta_.Rows(t); ++r) index.rows[meta_.Get(t, r, column)] = r;
        index.changes = meta_.Changes(t);
    }
    auto it = index.rows.find(value);
    return it == index.rows.end() ? 0 : it->second;
}

// Compares the texts and the decoded scope, not heap indexes, so it finds a row even if its
// strings lie elsewhere in the heap. `scope` is a token, not a coded index.
std::uint32_t Module::FindTypeRef(std::uint32_t scope, std::string_view ns, std::string_view name) const {
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::TypeRef); ++r)
        if (meta_.strings.At(meta_.Get(Table::TypeRef, r, 1)) == name &&
            meta_.strings.At(meta_.Get(Table::TypeRef, r, 2)) == ns && meta_.GetCoded(Table::TypeRef, r, 0) == scope)
            return MakeToken(Table::TypeRef, r);
    return 0;
}

// Name, version, key and culture must all be equal for a row to be reused; flags are not compared,
// and a reused row keeps its own. A full key and its eight-byte token count as different.
std::uint32_t Module::AddAssemblyRef(const AssemblyName& a) {
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::AssemblyRef); ++r) {
        AssemblyName existing = AssemblyRefAt(r);
        if (existing.name == a.name && existing.version == a.version && existing.publicKey == a.publicKey &&
            existing.culture == a.culture)
            return MakeToken(Table::AssemblyRef, r);
    }
    // A reference holds a full public key only with the flag that says so;
    // eight bytes are a token.
    std::uint32_t flags = a.publicKey.size() > 8 ? (a.flags | 0x0001) : (a.flags & ~0x0001u);
    // With flags 0x0100, a 160-byte key stores 0x0101, and with flags 0x0101, an eight-byte token
    // stores 0x0100. An empty key is stored as blob index 0, and the last column, the hash value,
    // stays empty.
    std::uint32_t rid = meta_.AddRow(Table::AssemblyRef,
                                     {a.version.major, a.version.minor, a.version.build, a.version.revision, flags,
                                      a.publicKey.empty() ? 0u : meta_.blobs.Add(a.publicKey), meta_.strings.Add(a.name),
                                      meta_.strings.Add(a.culture), 0});
    return MakeToken(Table::AssemblyRef, rid);
}

std::uint32_t Module::AddTypeRef(std::uint32_t scope, std::string_view ns, std::string_view name) {
    if (std::uint32_t existing = FindTypeRef(scope, ns, name)) return existing;
    std::uint32_t rid = meta_.AddRow(Table::TypeRef, {EncodeCoded(CodedIndex::ResolutionScope, scope),
                                                      meta_.strings.Add(name), meta_.strings.Add(ns)});
    return MakeToken(Table::TypeRef, rid);
}

std::uint32_t Module::AddMemberRef(std::uint32_t parent, std::string_view name, const MethodSig& signature) {
    return AddMemberRefRow(parent, name, EncodeMethodSig(signature));
}

std::uint32_t Module::AddFieldRef(std::uint32_t parent, std::string_view name, const TypeSig& type) {
    return AddMemberRefRow(parent, name, EncodeFieldSig(type));
}

// Shared by method and field references, which differ just in their signature blob. Name and
// signature go into the heaps first, because the search compares indexes: a row matches when it
// holds the very indexes that Add returned.
std::uint32_t Module::AddMemberRefRow(std::uint32_t parent, std::string_view name, const Bytes& signature) {
    std::uint32_t nameIndex = meta_.strings.Add(name);
    std::uint32_t blobIndex = meta_.blobs.Add(signature);
    std::uint32_t parentCoded = EncodeCoded(CodedIndex::MemberRefParent, parent);
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::MemberRef); ++r)
        if (meta_.Get(Table::MemberRef, r, 0) == parentCoded && meta_.Get(Table::MemberRef, r, 1) == nameIndex &&
            meta_.Get(Table::MemberRef, r, 2) == blobIndex)
            return MakeToken(Table::MemberRef, r);
    return MakeToken(Table::MemberRef, meta_.AddRow(Table::MemberRef, {parentCoded, nameIndex, blobIndex}));
}

std::uint32_t Module::AddTypeSpec(const TypeSig& sig) {
    Bytes blob;
    EncodeTypeSig(blob, sig);
    std::uint32_t index = meta_.blobs.Add(blob);
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::TypeSpec); ++r)
        if (meta_.Get(Table::TypeSpec, r, 0) == index) return MakeToken(Table::TypeSpec, r);
    return MakeToken(Table::TypeSpec, meta_.AddRow(Table::TypeSpec, {index}));
}

// The arguments are encoded into one blob, so the method and that blob's index together identify
// an instantiation. Both the order and the types of the arguments matter.
std::uint32_t Module::AddMethodSpec(std::uint32_t method, const std::vector<TypeSigPtr>& arguments) {
    std::uint32_t coded = EncodeCoded(CodedIndex::MethodDefOrRef, method);
    std::uint32_t index = meta_.blobs.Add(EncodeGenericInst(arguments));
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::MethodSpec); ++r)
        if (meta_.Get(Table::MethodSpec, r, 0) == coded && meta_.Get(Table::MethodSpec, r, 1) == index)
            return MakeToken(Table::MethodSpec, r);
    return MakeToken(Table::MethodSpec, meta_.AddRow(Table::MethodSpec, {coded, index}));
}

// Adds a reference to the core library if needed. A module without such a reference may be the
// core library itself, so its own definitions are searched, and the result can therefore be a
// TypeDef token as well as a TypeRef.
std::uint32_t Module::CoreType(std::string_view ns, std::string_view name) {
    std::uint32_t core = CoreLibraryRef();
    if (core == 0) {
        std::string full = ns.empty() ? std::string(name) : std::string(ns) + "." + std::string(name);
        if (TypeDef* t = FindType(full)) return t->Token();
        throw InvalidDataError("The module has no core library reference.");
    }
    return AddTypeRef(core, ns, name);
}

// The built-in System types have element codes of their own, and signatures must use those instead
// of a class or value type token. For them `valueType` is ignored and no row is added. Any other
// name goes through CoreType, where `valueType` has to be right, since it selects the element
// code.
TypeSigPtr Module::CoreTypeSig(std::string_view ns, std::string_view name, bool valueType) {
    if (ns == "System") {
        static const std::pair<std::string_view, ElementType> kPrimitive[] = {
            {"Void", ElementType::Void}, {"Boolean", ElementType::Boolean}, {"Char", ElementType::Char},
            {"SByte", ElementType::I1}, {"Byte", ElementType::U1}, {"Int16", ElementType::I2},
            {"UInt16", ElementType::U2}, {"Int32", ElementType::I4}, {"UInt32", ElementType::U4},
            {"Int64", ElementType::I8}, {"UInt64", ElementType::U8}, {"Single", ElementType::R4},
            {"Double", ElementType::R8}, {"String", ElementType::String}, {"IntPtr", ElementType::I},
            {"UIntPtr", ElementType::U}, {"Object", ElementType::Object}, {"TypedReference", ElementType::TypedByRef}};
        for (const auto& [n, t] : kPrimitive)
            if (n == name) return TypeSig::Primitive(t);
    }
    return TypeSig::Named(valueType ? ElementType::ValueType : ElementType::Class, CoreType(ns, name));
}

// The owner is encoded once and compared with the raw column. The whole table is scanned, so rows
// need not be sorted by owner, and the result keeps row order with each row number for later
// edits.
std::vector<CustomAttribute> Module::CustomAttributes(std::uint32_t owner) const {
    std::vector<CustomAttribute> out;
    std::uint32_t coded = EncodeCoded(CodedIndex::HasCustomAttribute, owner);
    for (std::uint32_t r = 1; r <= meta_.Rows(Table::CustomAttribute); ++r)
        if (meta_.Get(Table::CustomAttribute, r, 0) == coded)
            out.push_back({r, meta_.GetCoded(Table::CustomAttribute, r, 1), meta_.blobs.At(meta_.Get(Table::CustomAttribute, r, 2))});
    return out;
}

// Unlike the other Add methods this one does not search for an equal row: each call adds a
// StandAloneSig row and returns a new token.
std::uint32_t Module::AddLocalSig(const std::vector<TypeSigPtr>& locals) {
    std::uint32_t index = meta_.blobs.Add(EncodeLocalSig(locals));
    return MakeToken(Table::StandAloneSig, meta_.AddRow(Table::StandAloneSig, {index}));
}

Bytes Module::Write() { return Write(WriterOptions{}); }
Bytes Module::Write(const WriterOptions& options) { return ModuleWriter(*this, options).Write(); }

}  // namespace vesk::il
