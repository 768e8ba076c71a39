#pragma once
// One node of a type tree: the layout of one field of an engine object. A
// tree owns its children; trees are not changed once built, so one tree
// serves every object of its class.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::conversion {

class TypeNode {
public:
    // The flag bit that asks for alignment to four bytes after the value.
    static constexpr std::int32_t AlignFlag = 0x4000;

    std::string Type;  // a leaf type name, "Array", "pair", or a structure's name
    std::string Name;  // the field name
    std::int32_t Flags = 0;
    std::vector<TypeNode> Children;

    TypeNode() = default;
    TypeNode(std::string type, std::string name, std::int32_t flags = 0, std::vector<TypeNode> children = {})
        : Type(std::move(type)), Name(std::move(name)), Flags(flags), Children(std::move(children)) {}
    TypeNode(const TypeNode&) = default;
    TypeNode(TypeNode&&) noexcept = default;
    TypeNode& operator=(const TypeNode&) = default;
    TypeNode& operator=(TypeNode&&) noexcept = default;
    // Releases deep trees without deep recursion.
    ~TypeNode();

    bool Aligned() const noexcept { return (Flags & AlignFlag) != 0; }
    // Neither "string" nor "TypelessData", and the first child is "Array".
    bool IsArray() const noexcept;
    // The element node under "Array" (the first child's second child);
    // OutOfRangeError when missing.
    const TypeNode& Element() const;
    // The first child named exactly `name`, or null.
    const TypeNode* Child(std::string_view name) const;
};

}  // namespace vesk::conversion
