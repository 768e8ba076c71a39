// Writes the package's type-tree text from two engine versions' dumps:
//   generate_typetrees OUT DUMPS OLD_VERSION NEW_VERSION OLD_IDS NEW_IDS
// DUMPS holds one folder of dumps per engine version; OLD_IDS and NEW_IDS
// are comma-separated class ids (either may be empty).
// Classes come in the order they are first named; per class its old tree,
// then its new one.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "typetree_dump.h"

namespace {

std::vector<std::int32_t> ParseIds(const std::string& list) {
    std::vector<std::int32_t> ids;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(start, comma - start);
        if (!item.empty()) {
            std::size_t used = 0;
            int id = std::stoi(item, &used);
            if (used != item.size()) throw vesk::InvalidDataError("bad class id '" + item + "'");
            ids.push_back(id);
        }
        start = comma + 1;
    }
    return ids;
}

bool Contains(const std::vector<std::int32_t>& ids, std::int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s OUT DUMPS OLD_VERSION NEW_VERSION OLD_IDS NEW_IDS\n", argv[0]);
        return 2;
    }
    try {
        using vesk::conversion::TypeTreeDump;
        const std::string dumps = argv[2];
        TypeTreeDump oldDump = TypeTreeDump::Load(dumps + "/" + argv[3]);
        TypeTreeDump newDump = TypeTreeDump::Load(dumps + "/" + argv[4]);
        std::vector<std::int32_t> oldIds = ParseIds(argv[5]);
        std::vector<std::int32_t> newIds = ParseIds(argv[6]);
        std::vector<std::int32_t> order;
        for (const auto* ids : {&oldIds, &newIds})
            for (std::int32_t id : *ids)
                if (!Contains(order, id)) order.push_back(id);
        std::string text;
        for (std::int32_t id : order) {
            if (Contains(oldIds, id)) text += oldDump.TreeText(id, "old");
            if (Contains(newIds, id)) text += newDump.TreeText(id, "new");
        }
        vesk::core::WriteTextFile(argv[1], text);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "generate_typetrees: %s\n", vesk::FullText(e).c_str());
        return 1;
    }
}
