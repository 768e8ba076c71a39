// Type trees from outside. The first byte picks the mode:
//  0: the next two bytes pick a tree of the package's type-tree text, the
//     rest is a payload read by it, written back and reshaped;
//  else: the rest is a type-tree text, parsed; its trees give defaults.
// Only the documented errors may escape.

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <string>
#include <vector>

#include "conversion/type_tree_library.h"
#include "conversion/type_tree_serializer.h"
#include "core/errors.h"
#include "core/files.h"

using namespace vesk::conversion;

namespace {

struct Trees {
    TypeTreeLibrary library{vesk::core::ReadTextFile(VESK_TYPETREES_TEXT)};
    std::vector<std::string> keys = library.Keys();
};

const Trees& Fixed() {
    static const Trees trees;
    return trees;
}

// The class id and role of a key "<id> old" / "<id> new"; false for others.
bool SplitKey(const std::string& key, std::int32_t* id, bool* isOld) {
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), *id);
    std::string_view role(end, key.data() + key.size() - end);
    *isOld = role == " old";
    return ec == std::errc() && (*isOld || role == " new");
}

// The tree under the key (found again through Old/New, which must agree).
const TypeNode* ByKey(const TypeTreeLibrary& library, const std::string& key, std::int32_t* id, bool* isOld) {
    if (!SplitKey(key, id, isOld)) return nullptr;
    return *isOld ? &library.Old(*id) : &library.New(*id);
}

void ReadFixed(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const Trees& trees = Fixed();
    const std::string& key = trees.keys[(data[0] | data[1] << 8) % trees.keys.size()];
    bool isOld = false;
    std::int32_t id = 0;
    const TypeNode& tree = *ByKey(trees.library, key, &id, &isOld);
    vesk::ByteSpan payload(data + 2, size - 2);
    try {
        Value value = TypeTreeSerializer::Read(tree, payload);
        vesk::Bytes written = TypeTreeSerializer::Write(tree, value);
        if (TypeTreeSerializer::Write(tree, TypeTreeSerializer::Read(tree, written)) != written) std::abort();
        if (isOld) {
            const TypeNode& updated = trees.library.New(id);
            TypeTreeSerializer::Write(updated, TypeTreeSerializer::Reshape(value, &tree, updated));
        }
    } catch (const vesk::Error&) {
    }
}

void ParseText(const std::uint8_t* data, std::size_t size) {
    try {
        TypeTreeLibrary library(std::string(reinterpret_cast<const char*>(data), size));
        for (const std::string& key : library.Keys()) {
            bool isOld = false;
            std::int32_t id = 0;
            try {
                const TypeNode* tree = ByKey(library, key, &id, &isOld);
                if (!tree) continue;
                Value value = TypeTreeSerializer::Default(*tree);
                TypeTreeSerializer::Write(*tree, value);
                TypeTreeSerializer::Reshape(value, tree, *tree);
            } catch (const vesk::Error&) {
            }
        }
    } catch (const vesk::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] == 0)
        ReadFixed(data + 1, size - 1);
    else
        ParseText(data + 1, size - 1);
    return 0;
}
