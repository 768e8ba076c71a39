// The managers merge on small managers files made for each case.
#include <gtest/gtest.h>

#include "conversion/game_converter.h"
#include "conversion/serialized_file.h"
#include "conversion/type_tree_serializer.h"
#include "converter_support.h"
#include "core/errors.h"
#include "sample_file.h"

namespace vesk::conversion {
namespace {

using samples::PPtr;
using samples::SampleFile;
using testing::Trees;

// One input of a merge, kept as editable values until File() turns it into bytes. The game flag
// picks the type trees, Old for the game and New for the shell, and File() has to write with the
// same set that Object() took its defaults from, or the fields would be laid out by the wrong
// tree. File id n in a reference stands for externals[n - 1]; 0 is the file itself.
struct Side {
    bool game;
    std::vector<std::string> externals;
    std::map<std::int32_t, Value> objects;  // by class, in this order of path ids

    // The first call for a class adds it with its tree's default value, so even a bare call puts
    // an object in the file; a class not asked for stays absent. The returned reference stays
    // valid while other classes are added, because std::map does not move its nodes.
    Value& Object(std::int32_t c) {
        auto it = objects.find(c);
        if (it == objects.end())
            it = objects.emplace(c, TypeTreeSerializer::Default(game ? Trees().Old(c) : Trees().New(c))).first;
        return it->second;
    }
    Bytes File() const {
        // The shell's version and platform differ from the player's own
        // constants, so a merge that takes those instead of the shell's shows.
        SampleFile file(game ? "2021.1.28f1" : "2020.3.41f1", game ? 19 : 11);
        for (const auto& e : externals) file.External(e);
        // Ids follow class order: with classes 30 and 116 present, 30 gets 100 and 116 gets 101.
        // Adding a lower class shifts the ids after it, so the tests look objects up by class.
        std::int64_t id = 100;
        for (const auto& [c, v] : objects)
            file.Add(id++, c, TypeTreeSerializer::Write(game ? Trees().Old(c) : Trees().New(c), v));
        return file.Build();
    }
};

// Decodes with the New trees, since the merged file keeps the shell's layout even for values that
// came from the game. If the class is absent, at(0) throws and the test fails instead of seeing a
// default.
Value Read(const SerializedFile& f, std::int32_t c) {
    return TypeTreeSerializer::Read(Trees().New(c), f.Objects.at(f.FindClass(c).at(0)).Data);
}

// Flattens a list to its keys in list order, so one comparison covers membership, order and
// repeats.
std::vector<std::string> Keys(const Value& list, std::string (*key)(const Value&)) {
    std::vector<std::string> keys;
    for (const Value& item : list.AsList()) keys.push_back(key(item));
    return keys;
}

class ManagersMerge : public ::testing::Test {
protected:
    // Both files are built from the state of shell and game at the moment of the call, so a test
    // has to finish its edits first.
    SerializedFile Merge() {
        GameConverter converter(Trees(), [](const std::string&) {});
        return SerializedFile(converter.MergeManagers(shell.File(), game.File()));
    }
    // The two sides share their first external, so file id 1 means the same in both; the game's id
    // 2 has no match in the shell unless a test adds one.
    Side shell{false, {"library/unity default resources"}, {}};
    Side game{true, {"library/unity default resources", "sharedassets0.assets"}, {}};
};

TEST_F(ManagersMerge, ExternalsAreRenamedAndReferencesFollow) {
    auto& scripts = game.Object(116)["m_Scripts"].AsList();
    // One reference per case: 2 goes through the renamed external, 1 repeats the shell's own
    // entry, 0 points into the file itself, and 7 lies beyond the two externals listed.
    scripts = {PPtr(2, 77), PPtr(1, 5), PPtr(0, 9), PPtr(7, 3)};
    shell.Object(116)["m_Scripts"].AsList() = {PPtr(1, 5)};
    SerializedFile merged = Merge();
    ASSERT_EQ(merged.Externals.size(), 2u);
    EXPECT_EQ(merged.Externals[1].Path, "sharedassets1.assets");
    // The appended external carries the game's GUID and type bytes.
    EXPECT_EQ(merged.Externals[1].GuidAndType, SerializedFile(game.File()).Externals[1].GuidAndType);
    // Without this, the comparison above would also pass if both sides were blank.
    EXPECT_NE(merged.Externals[1].GuidAndType, decltype(merged.Externals[1].GuidAndType){});
    EXPECT_EQ(merged.Version, "2020.3.41f1");
    EXPECT_EQ(merged.Platform, 11);
    // The game's second external is the merged file's second; file id 0
    // stays 0; an id the game does not list stays as it is; the shell's
    // reference already present is not added again.
    EXPECT_EQ(Keys(Read(merged, 116)["m_Scripts"], GameConverter::PPtrKey),
              (std::vector<std::string>{"1:5", "2:77", "0:9", "7:3"}));
}

TEST_F(ManagersMerge, AppendsOnlyNewKeysAndConcatenatesDependencies) {
    shell.externals.push_back("sharedassets1.assets");  // already the game's renamed external
    auto pair = [](Value a, Value b) { return Value(Pair(std::move(a), std::move(b))); };
    // 2:1 stands twice in the game's own list but comes out once, so a key just appended counts as
    // present for the items after it.
    game.Object(116)["m_Scripts"].AsList() = {PPtr(2, 1), PPtr(2, 1), PPtr(2, 2)};
    shell.Object(116)["m_Scripts"].AsList() = {PPtr(2, 2)};
    Value& names = game.Object(94)["m_Shaders"]["m_ObjectToName"];
    names.AsList() = {pair(PPtr(2, 5), Value("A")), pair(PPtr(2, 6), Value("B")), pair(PPtr(2, 7), Value("A"))};
    // Entries are matched by name, not by reference: the game's B at 2:6 is dropped although the
    // shell's B points to 1:1. Of the game's two A entries the first, 2:5, is kept.
    shell.Object(94)["m_Shaders"]["m_ObjectToName"].AsList() = {pair(PPtr(1, 1), Value("B"))};
    Value dep = Value(Map{{"m_Object", PPtr(2, 8)}, {"m_Dependencies", Value(List{PPtr(2, 9)})}});
    game.Object(147)["m_DependentAssets"].AsList() = {dep, dep};
    game.Object(147)["m_Container"].AsList() = {pair(Value("x"), PPtr(2, 8)), pair(Value("y"), PPtr(2, 9))};
    shell.Object(147)["m_DependentAssets"].AsList() = {dep};
    shell.Object(147)["m_Container"].AsList() = {pair(Value("y"), PPtr(1, 3))};
    game.Object(30)["m_AlwaysIncludedShaders"].AsList() = {PPtr(1, 7), PPtr(2, 7)};
    // The shell leaves both sort fields at their defaults. The game's values replace them, while
    // the shader list of the same object is joined item by item.
    game.Object(30)["m_TransparencySortMode"] = Value(2);
    game.Object(30)["m_TransparencySortAxis"]["x"] = Value(0.25);
    shell.Object(30)["m_AlwaysIncludedShaders"].AsList() = {PPtr(1, 7)};

    SerializedFile merged = Merge();
    ASSERT_EQ(merged.Externals.size(), 2u);  // reused, not appended
    EXPECT_EQ(Keys(Read(merged, 116)["m_Scripts"], GameConverter::PPtrKey),
              (std::vector<std::string>{"2:2", "2:1"}));
    Value mergedNames = Read(merged, 94)["m_Shaders"]["m_ObjectToName"];
    ASSERT_EQ(mergedNames.AsList().size(), 2u);
    EXPECT_EQ(mergedNames[1][1].AsText(), "A");
    EXPECT_EQ(GameConverter::PPtrKey(mergedNames[1][0]), "2:5");
    Value resources = Read(merged, 147);
    EXPECT_EQ(resources["m_DependentAssets"].AsList().size(), 3u);  // duplicates included
    ASSERT_EQ(resources["m_Container"].AsList().size(), 2u);
    EXPECT_EQ(resources["m_Container"][1][0].AsText(), "x");
    Value graphics = Read(merged, 30);
    EXPECT_EQ(Keys(graphics["m_AlwaysIncludedShaders"], GameConverter::PPtrKey),
              (std::vector<std::string>{"1:7", "2:7"}));
    EXPECT_EQ(graphics["m_TransparencySortMode"].AsInt(), 2);
    // 0.25 has an exact binary form, so the strict comparison holds even if the field is stored as
    // a 32-bit float.
    EXPECT_DOUBLE_EQ(graphics["m_TransparencySortAxis"]["x"].AsFloat(), 0.25);
}

TEST_F(ManagersMerge, WholesaleCopiesNeedBothSides) {
    game.Object(5)["Fixed Timestep"] = Value(0.01);
    shell.Object(5)["Fixed Timestep"] = Value(0.02);
    game.Object(11)["m_Volume"] = Value(0.5);        // the shell has no audio manager
    shell.Object(55)["m_DefaultSolverIterations"] = Value(9);  // the game has no physics manager
    // Called only to create the object: the game then has class 116 and the shell does not, so
    // nothing of it may reach the merged file.
    game.Object(116);
    Bytes shellBytes = shell.File();
    SerializedFile before(shellBytes);
    SerializedFile merged = Merge();
    EXPECT_FLOAT_EQ(static_cast<float>(Read(merged, 5)["Fixed Timestep"].AsFloat()), 0.01f);
    EXPECT_TRUE(merged.FindClass(11).empty());
    EXPECT_TRUE(merged.FindClass(116).empty());
    // Comparing the raw payload catches a change in any field, not just in the one set above.
    EXPECT_EQ(merged.Objects.at(merged.FindClass(55)[0]).Data, before.Objects.at(before.FindClass(55)[0]).Data);
}

TEST_F(ManagersMerge, KeysAndRemapping) {
    EXPECT_EQ(GameConverter::PPtrKey(PPtr(1, 12345)), "1:12345");
    // A missing file id leaves its half of the key empty; it is neither an error nor read as 0.
    EXPECT_EQ(GameConverter::PPtrKey(Value(Map{{"m_PathID", Value(3)}})), ":3");
    Map hash;
    for (int i = 0; i < 16; ++i) hash.Set("bytes[" + std::to_string(i) + "]", Value(i * 16));
    // The comma after each number keeps neighbours apart: without it, 1 then 12 would give the
    // same key as 11 then 2.
    EXPECT_EQ(GameConverter::HashKey(Value(hash)), "0,16,32,48,64,80,96,112,128,144,160,176,192,208,224,240,");

    // References inside lists, pairs and structures; a structure with more
    // fields than the two is not a reference but is walked.
    Value v = Value(Map{{"list", Value(List{PPtr(1, 2), PPtr(3, 4)})},
                        {"pair", Value(Pair(PPtr(1, 5), Value("t")))},
                        {"wide", Value(Map{{"m_FileID", Value(1)}, {"m_PathID", Value(6)}, {"x", Value(1)}})}});
    // File id 1 becomes 4, while 3 has no entry in the map and is left as it is.
    GameConverter::RemapFiles(v, {{0, 0}, {1, 4}});
    EXPECT_EQ(GameConverter::PPtrKey(v["list"][0]), "4:2");
    EXPECT_EQ(GameConverter::PPtrKey(v["list"][1]), "3:4");
    EXPECT_EQ(GameConverter::PPtrKey(v["pair"][0]), "4:5");
    EXPECT_EQ(v["wide"]["m_FileID"].AsInt(), 1);

    // A registry item of another kind than the merge expects.
    Value mine = Value(Map{{"m_Scripts", Value(List{})}});
    Value theirs = Value(Map{{"m_Scripts", Value("not a list")}});
    // The two failures stay distinguishable: text where a list belongs is a CastError, a field
    // that neither side has is a KeyNotFoundError.
    EXPECT_THROW(GameConverter::AppendMissing(mine, theirs, "m_Scripts", GameConverter::PPtrKey), CastError);
    EXPECT_THROW(GameConverter::AppendMissing(mine, theirs, "m_Other", GameConverter::PPtrKey), KeyNotFoundError);
}

}  // namespace
}  // namespace vesk::conversion
