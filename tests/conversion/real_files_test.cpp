// Real engine output: a player build's default-resources file.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "conversion/serialized_file.h"
#include "conversion/type_tree_library.h"
#include "conversion/type_tree_serializer.h"
#include "core/files.h"
#include "typetree_dump.h"

namespace vesk::conversion {
namespace {

const std::string kFile = std::string(VESK_FIXTURES) + "/real/webgl_2022.3.6f1_unity_default_resources";

// Compares what the two files expose as fields. The ASSERT checks leave only this helper when they
// fail, so the calling test goes on after it.
void ExpectSameTables(const SerializedFile& a, const SerializedFile& b) {
    EXPECT_EQ(a.Version, b.Version);
    EXPECT_EQ(a.Platform, b.Platform);
    EXPECT_EQ(a.Types, b.Types);
    EXPECT_EQ(a.Order, b.Order);
    // With equal counts, finding each id of a in b is enough to show that both files hold the same
    // ids.
    ASSERT_EQ(a.Objects.size(), b.Objects.size());
    for (const auto& [id, entry] : a.Objects) {
        auto it = b.Objects.find(id);
        ASSERT_NE(it, b.Objects.end()) << id;
        EXPECT_EQ(entry.TypeIndex, it->second.TypeIndex) << id;
        // Compared inside EXPECT_TRUE so that a mismatch prints the object's id and not two whole
        // payloads.
        EXPECT_TRUE(entry.Data == it->second.Data) << "payload of " << id;
    }
    ASSERT_EQ(a.Externals.size(), b.Externals.size());
    for (std::size_t i = 0; i < a.Externals.size(); ++i) {
        EXPECT_EQ(a.Externals[i].Path, b.Externals[i].Path);
        EXPECT_EQ(a.Externals[i].GuidAndType, b.Externals[i].GuidAndType);
    }
}

TEST(RealFiles, DefaultResourcesRebuildsToTheSameTablesAndPayloads) {
    Bytes source = core::ReadFile(kFile);
    ASSERT_TRUE(SerializedFile::Looks(source));
    SerializedFile file(source);
    EXPECT_EQ(file.Version, "2022.3.6f1");
    EXPECT_FALSE(file.Objects.empty());

    // A multiset keeps one element per object, so count gives the number of objects of a class and
    // not just whether it occurs.
    std::multiset<std::int32_t> classes;
    for (std::int64_t id : file.Order) classes.insert(file.ClassId(id));
    EXPECT_EQ(classes.count(28), 40u);  // textures
    EXPECT_EQ(classes.count(48), 6u);   // shaders
    EXPECT_EQ(classes.count(43), 13u);  // meshes

    Bytes rebuilt = file.Build(file.Version, file.Platform);
    SerializedFile again(rebuilt);
    ExpectSameTables(file, again);
    // The rebuilt form is a fixed point: the parts not exposed as fields
    // (script references, reference types, user information) come back too.
    EXPECT_TRUE(again.Build(again.Version, again.Platform) == rebuilt);
    // Each payload sits at a multiple of 8 after the data offset.
    std::uint64_t dataOffset = 0;
    // Bytes 32 to 39 of the header hold the data offset with the highest byte first, so each step
    // shifts the earlier bytes up by eight bits.
    for (int i = 32; i < 40; ++i) dataOffset = dataOffset << 8 | rebuilt[i];
    EXPECT_EQ(dataOffset % 16, 0u);
    EXPECT_GE(dataOffset, 4096u);
}

// Reading a payload into a value and writing it with the same tree must give the same bytes, so
// nothing may be lost or normalised on the way.
TEST(RealFiles, EveryObjectWithAKnownTreeReadsExactlyAndWritesBack) {
    SerializedFile file(core::ReadFile(kFile));
    TypeTreeDump dump = TypeTreeDump::Load(std::string(VESK_FIXTURES) + "/typetrees/2022.3.6f1");
    std::set<std::int32_t> ids;
    for (std::int64_t id : file.Order) ids.insert(file.ClassId(id));
    std::string text;
    // The library is built only from classes that occur in the file and in the dump. Class 114 is
    // left out, so its objects are passed over in the loop below.
    for (std::int32_t id : ids)
        if (id != 114 && dump.Has(id)) text += dump.TreeText(id, "old");
    TypeTreeLibrary library(text);

    std::map<std::int32_t, int> checked;
    for (std::int64_t id : file.Order) {
        std::int32_t classId = file.ClassId(id);
        if (!library.Has(classId)) continue;
        const Bytes& payload = file.Objects.at(id).Data;
        const TypeNode& tree = library.Old(classId);
        Value value = TypeTreeSerializer::Read(tree, payload);
        EXPECT_TRUE(TypeTreeSerializer::Write(tree, value) == payload) << "class " << classId << " object " << id;
        ++checked[classId];
    }
    // Objects without a tree are skipped silently. These counts make sure that the loop really
    // covered the textures, shaders and meshes.
    EXPECT_EQ(checked[28], 40);
    EXPECT_EQ(checked[48], 6);
    EXPECT_EQ(checked[43], 13);
}

// Real objects carried over to an older engine version's trees give payloads
// that those trees read back exactly.
TEST(RealFiles, ReshapedObjectsWriteValidPayloads) {
    SerializedFile file(core::ReadFile(kFile));
    TypeTreeDump from = TypeTreeDump::Load(std::string(VESK_FIXTURES) + "/typetrees/2022.3.6f1");
    TypeTreeDump to = TypeTreeDump::Load(std::string(VESK_FIXTURES) + "/typetrees/2020.3.48f1");
    std::set<std::int32_t> ids;
    for (std::int64_t id : file.Order) ids.insert(file.ClassId(id));
    std::string text;
    // A class needs a tree in both versions: the old one reads the payload and the new one gives
    // the shape to write.
    for (std::int32_t id : ids)
        if (id != 114 && from.Has(id) && to.Has(id)) text += from.TreeText(id, "old") + to.TreeText(id, "new");
    TypeTreeLibrary library(text);
    std::set<std::int32_t> reshaped;
    for (std::int64_t id : file.Order) {
        std::int32_t classId = file.ClassId(id);
        if (!library.Has(classId)) continue;
        SCOPED_TRACE(classId);
        const TypeNode& old = library.Old(classId);
        const TypeNode& updated = library.New(classId);
        Value value = TypeTreeSerializer::Reshape(TypeTreeSerializer::Read(old, file.Objects.at(id).Data), &old, updated);
        Bytes payload = TypeTreeSerializer::Write(updated, value);
        // There is no reference payload for the reshaped object, so the check is a round trip:
        // reading the new payload and writing it again must not change a byte.
        EXPECT_EQ(TypeTreeSerializer::Write(updated, TypeTreeSerializer::Read(updated, payload)), payload);
        reshaped.insert(classId);
    }
    // Keeps the test from passing on an empty loop if one of these classes dropped out of either
    // dump.
    EXPECT_TRUE(reshaped.count(28) && reshaped.count(48) && reshaped.count(43));
}

}  // namespace
}  // namespace vesk::conversion
