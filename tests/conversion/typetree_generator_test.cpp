// The type-tree text generator against the dumps' own text form, and the
// package's generated asset.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "conversion/type_tree_library.h"
#include "core/files.h"
#include "typetree_dump.h"

namespace vesk::conversion {
namespace {

// Ends in a slash, so a version or a file name is appended to it directly.
const std::string kTrees = std::string(VESK_FIXTURES) + "/typetrees/";

using Nodes = std::vector<std::pair<std::string, std::uint32_t>>;

// "<depth> <type> <name>" and MetaFlag per node of every class, from the
// text dump (the first listing of a class that appears twice).
std::map<int, Nodes> TextDump(const std::string& version) {
    // A dump that cannot be opened gives an empty map, not an error; the comparisons then fail,
    // because a flattened tree holds at least its root.
    std::ifstream in(kTrees + version + "/StructsDump_release.dump");
    std::map<int, Nodes> classes;
    Nodes* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("// classID{", 0) == 0) {
            // The prefix is 11 characters long, so the number starts at index 11, and stoi stops
            // at the first character that is no digit.
            int id = std::stoi(line.substr(11));
            // The count has to be tested before operator[] makes the entry. A repeated class sets
            // the pointer to null, which skips its node lines below. The pointer stays valid while
            // other classes are added, since std::map does not move its elements.
            current = classes.count(id) ? nullptr : &classes[id];
            continue;
        }
        std::size_t comment = line.find(" // ");
        if (!current || comment == std::string::npos) continue;
        // Depth is the number of leading tabs: two tabs before "int size" give depth 2 and the
        // text "2 int size".
        std::size_t depth = line.find_first_not_of('\t');
        // "MetaFlag{" has 9 characters, and what follows is read as hexadecimal, so
        // "MetaFlag{4000" gives 0x4000.
        std::size_t flag = line.find("MetaFlag{");
        current->emplace_back(std::to_string(depth) + " " + line.substr(depth, comment - depth),
                              static_cast<std::uint32_t>(std::stoul(line.substr(flag + 9), nullptr, 16)));
    }
    return classes;
}

// Flattens a parsed tree in the same form.
void Flatten(const TypeNode& node, int depth, Nodes& out) {
    // A parent goes out before its children, which is the line order of the text dump, so the two
    // lists can be compared element by element.
    out.emplace_back(std::to_string(depth) + " " + node.Type + " " + node.Name, static_cast<std::uint32_t>(node.Flags));
    for (const TypeNode& child : node.Children) Flatten(child, depth + 1, out);
}

Nodes Flat(const TypeNode& root) {
    Nodes out;
    Flatten(root, 0, out);
    return out;
}

TEST(TypeTreeGenerator, OtherVersionPairsMatchTheTextDumps) {
    std::string out = (std::filesystem::temp_directory_path() / ("vesk-typetrees-" + std::to_string(::getpid()))).string();
    // After the output path and the dumps folder come two versions and two class lists. The first
    // list is taken from the first version as "old", the second from the second version as "new";
    // 78 is in both and so gets two trees.
    std::string command = std::string(GENERATE_TYPETREES) + " " + out + " " + kTrees + " 2021.3.45f1 2020.3.48f1 78,1 28,78,114";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string text = core::ReadTextFile(out);
    std::filesystem::remove(out);
    // The text starts with 78 although 1 is smaller: the order of the class list is kept.
    EXPECT_EQ(text.rfind("#78 old\n0\t", 0), 0u);
    TypeTreeLibrary library(text);
    // Keys compare as strings, so "114 new" stands before "28 new".
    EXPECT_EQ(library.Keys(), (std::vector<std::string>{"1 old", "114 new", "28 new", "78 new", "78 old"}));
    auto older = TextDump("2021.3.45f1");
    auto newer = TextDump("2020.3.48f1");
    EXPECT_EQ(Flat(library.Old(78)), older[78]);
    EXPECT_EQ(Flat(library.Old(1)), older[1]);
    EXPECT_EQ(Flat(library.New(28)), newer[28]);
    EXPECT_EQ(Flat(library.New(78)), newer[78]);
    EXPECT_EQ(Flat(library.New(114)), newer[114]);

    // An unknown class fails the run.
    command = std::string(GENERATE_TYPETREES) + " " + out + " " + kTrees + " 2021.3.45f1 2020.3.48f1 999999 '' 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
    // Removing a path that does not exist is no error, so this holds whether or not the failed run
    // left a file.
    std::filesystem::remove(out);
}

TEST(TypeTreeGenerator, PackageAssetHoldsTheConvertersTrees) {
    TypeTreeLibrary library(core::ReadTextFile(VESK_TYPETREES_TEXT));
    auto older = TextDump("2021.1.28f1");
    auto newer = TextDump("2020.3.48f1");
    for (int id : {48, 240, 241, 5, 11, 13, 19, 47, 55, 78, 126, 116, 94, 30, 147}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(library.Has(id));
        // A class absent from the dump would be added here as an empty list, which cannot equal a
        // parsed tree, so the check still fails as it should.
        EXPECT_EQ(Flat(library.Old(id)), older[id]);
        EXPECT_EQ(Flat(library.New(id)), newer[id]);
    }
    // Class 28 has a new tree, yet Has is false: a new tree alone is not enough for it.
    EXPECT_FALSE(library.Has(28));
    EXPECT_EQ(Flat(library.New(28)), newer[28]);
    // The desktop version's shader differs from the player's.
    EXPECT_NE(older[48], newer[48]);
}

// The package's type-tree text is committed, so that the package builds
// without the dumps; made again from them, it must come out the same.
TEST(TypeTreeGenerator, CommittedPackageAssetIsWhatTheDumpsGive) {
    std::string out = (std::filesystem::temp_directory_path() / ("vesk-typetrees-" + std::to_string(::getpid()))).string();
    std::string command = std::string(GENERATE_TYPETREES) + " '" + out + "'";
    std::string arguments = VESK_TYPETREES_ARGUMENTS;
    // Splits at '|'. For "a|b" the starts are 0 and 2; the last find gives npos, which min turns
    // into the size 3, and start 4 ends the loop. The "<=" keeps an empty last argument, as in
    // "a|".
    for (std::size_t start = 0, end; start <= arguments.size(); start = end + 1) {
        end = std::min(arguments.find('|', start), arguments.size());
        // The quotes carry empty arguments and spaces through the shell.
        command += " '" + arguments.substr(start, end - start) + "'";
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Comparing into a bool keeps a failure from printing both whole texts, and lets the temporary
    // file go before the check.
    const bool same = core::ReadTextFile(out) == core::ReadTextFile(VESK_TYPETREES_SOURCE);
    std::filesystem::remove(out);
    EXPECT_TRUE(same) << VESK_TYPETREES_SOURCE << " differs from what the dumps give; "
                      << "build the target vesk_typetrees_regenerate to write it again";
}

TEST(TypeTreeDump, EveryClassOfEveryVersionMatchesItsTextDump) {
    for (const char* version : {"2020.3.48f1", "2021.1.28f1", "2021.3.45f1"}) {
        SCOPED_TRACE(version);
        TypeTreeDump dump = TypeTreeDump::Load(kTrees + version);
        EXPECT_EQ(dump.Version(), version);
        std::string text;
        // The label is "old" for whichever version is loaded; it only has to match the Old()
        // lookup below.
        for (std::int32_t id : dump.ClassIds()) text += dump.TreeText(id, "old");
        TypeTreeLibrary library(text);
        auto classes = TextDump(version);
        for (std::int32_t id : dump.ClassIds()) EXPECT_EQ(Flat(library.Old(id)), classes[id]) << id;
    }
}

}  // namespace
}  // namespace vesk::conversion
