#include "platform/il/type_graph_check.h"

#include <cstdint>
#include <utility>
#include <vector>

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

class TypeGraph {
public:
    explicit TypeGraph(const Metadata& meta) : meta_(meta), specs_(meta.Rows(Table::TypeSpec) + 1) {
        for (std::uint32_t s = 1; s < specs_.size(); ++s) specs_[s] = SpecSig(meta, s);
    }

    void Check() const {
        Specs();
        BaseTypes();
        Interfaces();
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

    void BaseTypes() const {
        const std::uint32_t types = meta_.Rows(Table::TypeDef);
        std::vector<std::vector<std::uint32_t>> edges(types + 1);
        for (std::uint32_t t = 1; t <= types; ++t) {
            std::uint32_t base = meta_.GetCoded(Table::TypeDef, t, col::kTypeDefExtends);
            if (base != 0 && TokenTable(base) == Table::TypeSpec) {
                base = InstantiatedClass(TokenRid(base));
                if (base == 0) RefuseAt("A type's base type is a TypeSpec that is no generic class", Table::TypeDef, t);
            }
            if (base != 0 && TokenTable(base) == Table::TypeDef) edges[t].push_back(TokenRid(base));
        }
        if (std::uint32_t t = RowOnCycle(edges)) RefuseAt("A type's base types run in a cycle", Table::TypeDef, t);
    }

    void Interfaces() const {
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::InterfaceImpl); ++r) {
            std::uint32_t token = meta_.GetCoded(Table::InterfaceImpl, r, 1);
            if (token != 0 && TokenTable(token) == Table::TypeSpec && InstantiatedClass(TokenRid(token)) == 0)
                RefuseAt("A type's interface is a TypeSpec that is no generic interface", Table::InterfaceImpl, r);
        }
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
    std::vector<TypeSigPtr> specs_;  // by row; [0] unused
};

}  // namespace

void CheckTypeGraph(const Metadata& meta) { TypeGraph(meta).Check(); }

}  // namespace vesk::il
