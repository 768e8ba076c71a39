#include "platform/il/type_graph_check.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/il/heaps.h"
#include "platform/il/metadata.h"
#include "platform/il/type_sig.h"
#include "platform/il/validation_refusal.h"

namespace vesk::il {
namespace {

// The first row, in row order, from which the edges lead into a cycle, or 0
// when every walk ends. Rows are 1..n; edges[r] lists the rows r leads to.
std::uint32_t RowOnCycle(const std::vector<std::vector<std::uint32_t>>& edges) {
    enum : std::uint8_t { kNew, kOnPath, kDone };
    std::vector<std::uint8_t> state(edges.size(), kNew);
    std::vector<std::pair<std::uint32_t, std::size_t>> path;  // row, next edge to follow
    for (std::uint32_t start = 1; start < edges.size(); ++start) {
        if (state[start] != kNew) continue;
        state[start] = kOnPath;
        path.push_back({start, 0});
        while (!path.empty()) {
            auto& [row, next] = path.back();
            if (next == edges[row].size()) {
                state[row] = kDone;
                path.pop_back();
                continue;
            }
            std::uint32_t to = edges[row][next++];
            if (state[to] == kOnPath) return start;
            if (state[to] == kNew) {
                state[to] = kOnPath;
                path.push_back({to, 0});
            }
        }
    }
    return 0;
}

TypeSigPtr SpecSig(const Metadata& meta, std::uint32_t rid) {
    std::size_t pos = 0;
    return DecodeTypeSig(meta.blobs.At(meta.Get(Table::TypeSpec, rid, 0)), pos);
}

// The TypeSpec rows that a signature names anywhere inside it.
void SpecTokens(const TypeSig& sig, std::vector<std::uint32_t>& out) {
    if (sig.token != 0 && TokenTable(sig.token) == Table::TypeSpec) out.push_back(TokenRid(sig.token));
    if (sig.next) SpecTokens(*sig.next, out);
    for (const auto& a : sig.arguments) SpecTokens(*a, out);
    if (sig.method) {
        if (sig.method->returnType) SpecTokens(*sig.method->returnType, out);
        for (const auto& p : sig.method->parameters) SpecTokens(*p, out);
    }
}

// Whether a signature names one of the TypeDefs marked in `types` as a
// value type anywhere inside it.
bool NamesAsValueType(const TypeSig& sig, const std::vector<bool>& types) {
    if (sig.type == ElementType::ValueType && TokenTable(sig.token) == Table::TypeDef && TokenRid(sig.token) < types.size() &&
        types[TokenRid(sig.token)])
        return true;
    if (sig.next && NamesAsValueType(*sig.next, types)) return true;
    for (const auto& a : sig.arguments)
        if (NamesAsValueType(*a, types)) return true;
    if (sig.method) {
        if (sig.method->returnType && NamesAsValueType(*sig.method->returnType, types)) return true;
        for (const auto& p : sig.method->parameters)
            if (NamesAsValueType(*p, types)) return true;
    }
    return false;
}

constexpr std::uint32_t kInterface = 0x20;  // TypeDef flags: the type is an interface

class TypeGraph {
public:
    explicit TypeGraph(const Metadata& meta)
        : meta_(meta), specs_(meta.Rows(Table::TypeSpec) + 1), refAsInterface_(meta.Rows(Table::TypeRef) + 1),
          refAsClass_(meta.Rows(Table::TypeRef) + 1) {
        for (std::uint32_t s = 1; s < specs_.size(); ++s) specs_[s] = SpecSig(meta, s);
    }

    void Check() {
        Specs();
        Uses();
        BaseTypes();
        Interfaces();
        ValueTypes();
        Nesting();
    }

private:
    void Specs() const {
        std::vector<std::vector<std::uint32_t>> edges(specs_.size());
        for (std::uint32_t s = 1; s < specs_.size(); ++s) SpecTokens(*specs_[s], edges[s]);
        if (std::uint32_t s = RowOnCycle(edges))
            RefuseAt("A TypeSpec's signature names the TypeSpec itself, directly or through others", Table::TypeSpec, s);
    }

    // The generic class that a TypeSpec instantiates, as a token; 0 when the
    // TypeSpec is no instantiation of a class.
    std::uint32_t InstantiatedClass(std::uint32_t spec) const {
        const TypeSig& sig = *specs_[spec];
        if (sig.type != ElementType::GenericInst || !sig.next || sig.next->type != ElementType::Class) return 0;
        return sig.next->token;
    }

    // The type that a TypeDefOrRef or MemberRefParent token names, a
    // TypeSpec's generic type in its place; 0 where a TypeSpec is no
    // instantiation of a class or the token names no type.
    std::uint32_t NamedType(std::uint32_t token) const {
        if (token == 0) return 0;
        if (TokenTable(token) == Table::TypeSpec) return InstantiatedClass(TokenRid(token));
        return TokenTable(token) == Table::TypeDef || TokenTable(token) == Table::TypeRef ? token : 0;
    }

    bool IsInterface(std::uint32_t typeDef) const {
        return meta_.Get(Table::TypeDef, typeDef, col::kTypeDefFlags) & kInterface;
    }

    // What the image says itself of the types it names from other
    // assemblies, whose flags it does not hold: that it implements one as an
    // interface, or derives from one or constructs it as a class.
    void Uses() {
        auto mark = [&](std::vector<bool>& as, std::uint32_t token) {
            token = NamedType(token);
            if (token != 0 && TokenTable(token) == Table::TypeRef) as[TokenRid(token)] = true;
        };
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::InterfaceImpl); ++r)
            mark(refAsInterface_, meta_.GetCoded(Table::InterfaceImpl, r, 1));
        for (std::uint32_t t = 1; t <= meta_.Rows(Table::TypeDef); ++t)
            mark(refAsClass_, meta_.GetCoded(Table::TypeDef, t, col::kTypeDefExtends));
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::MemberRef); ++r)
            if (meta_.strings.At(meta_.Get(Table::MemberRef, r, 1)) == ".ctor")
                mark(refAsClass_, meta_.GetCoded(Table::MemberRef, r, 0));
    }

    void BaseTypes() const {
        const std::uint32_t types = meta_.Rows(Table::TypeDef);
        std::vector<std::vector<std::uint32_t>> edges(types + 1);
        for (std::uint32_t t = 1; t <= types; ++t) {
            std::uint32_t base = meta_.GetCoded(Table::TypeDef, t, col::kTypeDefExtends);
            if (base != 0 && TokenTable(base) == Table::TypeSpec) {
                base = InstantiatedClass(TokenRid(base));
                if (base == 0) RefuseAt("A type's base type is a TypeSpec that is no generic class", Table::TypeDef, t);
            }
            // A runtime lays a class out after its base's virtual methods,
            // which an interface does not have.
            if (base != 0 && TokenTable(base) == Table::TypeDef && IsInterface(TokenRid(base)))
                RefuseAt("A type's base type is an interface", Table::TypeDef, t);
            if (base != 0 && TokenTable(base) == Table::TypeRef && refAsInterface_[TokenRid(base)])
                RefuseAt("A type's base type is a type that the image implements as an interface", Table::TypeDef, t);
            if (base != 0 && TokenTable(base) == Table::TypeDef) edges[t].push_back(TokenRid(base));
        }
        if (std::uint32_t t = RowOnCycle(edges)) RefuseAt("A type's base types run in a cycle", Table::TypeDef, t);
    }

    void Interfaces() const {
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::InterfaceImpl); ++r) {
            std::uint32_t token = meta_.GetCoded(Table::InterfaceImpl, r, 1);
            if (token != 0 && TokenTable(token) == Table::TypeSpec && InstantiatedClass(TokenRid(token)) == 0)
                RefuseAt("A type's interface is a TypeSpec that is no generic interface", Table::InterfaceImpl, r);
            token = NamedType(token);
            if (token != 0 && TokenTable(token) == Table::TypeDef && !IsInterface(TokenRid(token)))
                RefuseAt("A type's interface is no interface", Table::InterfaceImpl, r);
            if (token != 0 && TokenTable(token) == Table::TypeRef && refAsClass_[TokenRid(token)])
                RefuseAt("A type's interface is a type that the image uses as a class", Table::InterfaceImpl, r);
        }
    }

    // A type that derives from a generic class is a class: a signature that
    // names it as a value type makes a runtime copy it by its size as one.
    void ValueTypes() const {
        std::vector<bool> fromSpec(meta_.Rows(Table::TypeDef) + 1);
        bool any = false;
        for (std::uint32_t t = 1; t < fromSpec.size(); ++t) {
            const std::uint32_t base = meta_.GetCoded(Table::TypeDef, t, col::kTypeDefExtends);
            fromSpec[t] = base != 0 && TokenTable(base) == Table::TypeSpec;
            any = any || fromSpec[t];
        }
        if (!any) return;
        const std::string fault = "A type that a signature names as a value type derives from a generic class";
        // Only a blob that holds the VALUETYPE byte and then the token of
        // such a type can name one; most hold neither and are not decoded.
        auto mayName = [&](ByteSpan blob) {
            for (std::size_t i = 0; i + 1 < blob.size(); ++i) {
                std::size_t pos = i + 1;
                std::uint32_t coded = 0, token = 0;
                if (blob[i] == static_cast<std::uint8_t>(ElementType::ValueType) && ReadCompressed(blob, pos, coded) &&
                    DecodeCoded(CodedIndex::TypeDefOrRef, coded, token) && TokenTable(token) == Table::TypeDef &&
                    TokenRid(token) < fromSpec.size() && fromSpec[TokenRid(token)])
                    return true;
            }
            return false;
        };
        for (std::uint32_t f = 1; f <= meta_.Rows(Table::Field); ++f) {
            ByteSpan blob = meta_.blobs.At(meta_.Get(Table::Field, f, 2));
            if (mayName(blob) && NamesAsValueType(*DecodeFieldSig(blob), fromSpec)) RefuseAt(fault, Table::Field, f);
        }
        for (std::uint32_t m = 1; m <= meta_.Rows(Table::MethodDef); ++m) {
            ByteSpan blob = meta_.blobs.At(meta_.Get(Table::MethodDef, m, col::kMethodSig));
            if (!mayName(blob)) continue;
            const MethodSig sig = DecodeMethodSig(blob);
            bool names = sig.returnType && NamesAsValueType(*sig.returnType, fromSpec);
            for (const auto& p : sig.parameters) names = names || NamesAsValueType(*p, fromSpec);
            if (names) RefuseAt(fault, Table::MethodDef, m);
        }
        for (std::uint32_t s = 1; s < specs_.size(); ++s)
            if (NamesAsValueType(*specs_[s], fromSpec)) RefuseAt(fault, Table::TypeSpec, s);
    }

    void Nesting() const {
        std::vector<std::vector<std::uint32_t>> edges(meta_.Rows(Table::TypeDef) + 1);
        std::vector<std::uint32_t> rowOf(edges.size(), 0);
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::NestedClass); ++r) {
            std::uint32_t nested = meta_.Get(Table::NestedClass, r, 0), enclosing = meta_.Get(Table::NestedClass, r, 1);
            if (nested == enclosing) RefuseAt("A type encloses itself", Table::NestedClass, r);
            edges[nested].push_back(enclosing);
            if (rowOf[nested] == 0) rowOf[nested] = r;
        }
        if (std::uint32_t t = RowOnCycle(edges))
            RefuseAt("A nested type's enclosing types run in a cycle", Table::NestedClass, rowOf[t]);
    }

    const Metadata& meta_;
    std::vector<TypeSigPtr> specs_;                   // by row; [0] unused
    std::vector<bool> refAsInterface_, refAsClass_;  // by TypeRef row: how the image uses it
};

}  // namespace

void CheckTypeGraph(const Metadata& meta) { TypeGraph(meta).Check(); }

}  // namespace vesk::il
