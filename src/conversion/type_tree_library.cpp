/*
 * Turns the type-tree text into one nested tree per key and answers lookups by class id. The
 * constructor does all the parsing: a '#' line sets the current key, and each node line is hung
 * under the latest node one level above it, found through a stack of pointers to the current path.
 * Later calls only read the finished map, with keys such as "21 old".
 */
#include "conversion/type_tree_library.h"

#include <charconv>
#include <optional>

#include "core/errors.h"

namespace vesk::conversion {

namespace {

std::string LineError(std::size_t line, const std::string& what) {
    return "type-tree text line " + std::to_string(line) + ": " + what;
}

std::int32_t ParseInt(std::string_view field, std::size_t line, const char* what) {
    std::int32_t v = 0;
    const char* first = field.data();
    const char* last = field.data() + field.size();
    // std::from_chars does not accept a leading plus sign, so it is stepped over: "+3" gives 3.
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, v);
    // Rejects an empty field, a number that overflows 32 bits, and trailing characters: "12x"
    // stops at the x, short of `last`.
    if (first == last || ec != std::errc() || end != last)
        throw InvalidDataError(LineError(line, std::string(what) + " '" + std::string(field) + "' is not an integer"));
    return v;
}

}  // namespace

TypeTreeLibrary::TypeTreeLibrary(std::string_view text) {
    std::optional<std::string> key;
    std::vector<TypeNode*> stack;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // With `<=`, a text ending in a newline gets one more pass over an empty line, which is
    // skipped. That pass sets `start` past the size and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;

        if (line.front() == '#') {
            key = std::string(line.substr(1));
            // Without this, a depth 1 line right after a header would attach to the previous tree.
            stack.clear();
            continue;
        }

        std::vector<std::string_view> fields;
        std::size_t from = 0;
        while (true) {
            std::size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        if (fields.size() < 4) throw InvalidDataError(LineError(lineNumber, "a node needs four tab-separated fields"));
        std::int32_t depth = ParseInt(fields[0], lineNumber, "depth");
        std::int32_t flags = ParseInt(fields[3], lineNumber, "flags");
        TypeNode node{std::string(fields[1]), std::string(fields[2]), flags};

        TypeNode* placed;
        if (depth == 0) {
            if (!key) throw InvalidDataError(LineError(lineNumber, "a node before the first '#' line"));
            // Map nodes do not move when others are added, so a pointer to the root stays good. A
            // second depth 0 line under the same key replaces the whole tree.
            TypeNode& root = roots[*key];
            root = std::move(node);
            placed = &root;
        } else {
            if (depth < 0 || stack.size() < static_cast<std::size_t>(depth))
                throw OutOfRangeError(LineError(lineNumber, "depth " + std::to_string(depth) + " has no parent"));
            // For depths 0, 1, 2, 1 the fourth line finds its parent at stack[0], the root, and
            // the stack is then cut back to one entry before the new node goes on.
            std::vector<TypeNode>& siblings = stack[depth - 1]->Children;
            siblings.push_back(std::move(node));
            placed = &siblings.back();
        }
        // Appending may move earlier siblings, but those sit at positions
        // >= depth of the stack, which are dropped here.
        stack.resize(static_cast<std::size_t>(depth));
        stack.push_back(placed);
    }
}

const TypeNode& TypeTreeLibrary::Root(const std::string& key) const {
    auto it = roots.find(key);
    if (it == roots.end()) throw KeyNotFoundError("The given key '" + key + "' was not present in the dictionary.");
    return it->second;
}

const TypeNode& TypeTreeLibrary::Old(std::int32_t classId) const { return Root(std::to_string(classId) + " old"); }
const TypeNode& TypeTreeLibrary::New(std::int32_t classId) const { return Root(std::to_string(classId) + " new"); }
bool TypeTreeLibrary::Has(std::int32_t classId) const { return roots.count(std::to_string(classId) + " old") != 0; }

std::vector<std::string> TypeTreeLibrary::Keys() const {
    std::vector<std::string> keys;
    // Keys compare as text, so "114 old" comes before "21 old".
    for (const auto& [key, root] : roots) keys.push_back(key);
    return keys;
}

}  // namespace vesk::conversion
