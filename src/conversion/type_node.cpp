/*
 * Holds the parts of a type tree node that walk its children: a destructor that flattens the
 * subtree into a work list, and the lookups that recognise an array, its element and a named
 * child.
 */
#include "conversion/type_node.h"

#include "core/errors.h"

namespace vesk::conversion {

TypeNode::~TypeNode() {
    if (Children.empty()) return;
    std::vector<TypeNode> pending = std::move(Children);
    while (!pending.empty()) {
        TypeNode node = std::move(pending.back());
        pending.pop_back();
        // Moving the children out first leaves the destructor of `node` nothing to recurse into.
        for (TypeNode& child : node.Children) pending.push_back(std::move(child));
        node.Children.clear();
    }
}

bool TypeNode::IsArray() const noexcept {
    return Type != "string" && Type != "TypelessData" && !Children.empty() && Children[0].Type == "Array";
}

const TypeNode& TypeNode::Element() const {
    if (Children.empty() || Children[0].Children.size() < 2)
        throw OutOfRangeError("'" + Name + "' has no array element node.");
    return Children[0].Children[1];
}

const TypeNode* TypeNode::Child(std::string_view name) const {
    for (const TypeNode& child : Children)
        if (child.Name == name) return &child;
    return nullptr;
}

}  // namespace vesk::conversion
