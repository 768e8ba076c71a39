// Serialized files built by hand, byte by byte, in the engine's layout.

#include <gtest/gtest.h>

#include <algorithm>

#include "conversion/serialized_file.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "expect_error.h"
#include "support/capped_child.h"

namespace vesk::conversion {
namespace {

using testing::ExpectError;

struct Obj {
    std::int64_t id;
    std::int32_t typeIndex;
    Bytes data;
    std::uint64_t start;  // relative to the data offset
    std::int64_t declared = -1;  // the payload size the table gives, when not data's
};

// An entry of the externals table. The lead text stands before the guid in the file; the parser
// has to step over it, and Build writes it empty.
struct Ext {
    std::string lead;
    std::array<std::uint8_t, 20> guid;
    std::string path;
};

// Describes a serialized file field by field; Make turns it into bytes. The tests use it both for
// inputs and for the exact output they expect from Build, so a change in Make affects both.
struct FileSpec {
    std::string version = "2021.1.28f1";
    std::int32_t platform = 5;
    std::uint8_t typeTreeFlag = 0;
    std::vector<Bytes> types;
    std::vector<Obj> objects;  // in table order
    std::vector<std::pair<std::int32_t, std::array<std::uint8_t, 8>>> scripts;
    std::vector<Ext> externals;
    std::vector<Bytes> refTypes;
    std::string userInfo;
    std::uint32_t dataOffset = 4096;
    bool junkSizes = false;  // garbage in the header fields a reader must ignore
};

// A record takes 23 bytes, or 39 for class 114. The class id fills the first four in little-endian
// order and the fill byte the rest, so records with different fills can be told apart.
Bytes TypeRecord(std::int32_t classId, std::uint8_t fill) {
    Bytes r(classId == 114 ? 39 : 23, fill);
    core::StoreU32LE(r.data(), static_cast<std::uint32_t>(classId));
    return r;
}

std::array<std::uint8_t, 20> Guid(std::uint8_t fill) {
    std::array<std::uint8_t, 20> g{};
    g.fill(fill);
    return g;
}

// The kept header bytes: 0-7, 12-15, 16 (byte order), 17-19, 40-47.
void FillKeptHeader(Bytes& file) {
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 17, 18, 19, 40, 41, 42, 43, 44, 45, 46, 47})
        file[i] = static_cast<std::uint8_t>(0xA0 + i);
    file[16] = 1;  // big-endian marker: never consulted
}

Bytes Make(const FileSpec& s) {
    core::ByteWriter m;  // metadata, starting at file offset 48
    auto align = [&] { m.Align(4); };
    m.CString(s.version);
    m.I32LE(s.platform);
    m.U8(s.typeTreeFlag);
    m.U32LE(static_cast<std::uint32_t>(s.types.size()));
    for (const Bytes& t : s.types) m.Append(t);
    m.U32LE(static_cast<std::uint32_t>(s.objects.size()));
    for (const Obj& o : s.objects) {
        align();
        m.I64LE(o.id);
        m.U64LE(o.start);
        m.U32LE(static_cast<std::uint32_t>(o.declared >= 0 ? o.declared : static_cast<std::int64_t>(o.data.size())));
        m.I32LE(o.typeIndex);
    }
    m.U32LE(static_cast<std::uint32_t>(s.scripts.size()));
    for (const auto& [index, id] : s.scripts) {
        m.I32LE(index);
        align();
        m.Append(ByteSpan(id));
    }
    m.U32LE(static_cast<std::uint32_t>(s.externals.size()));
    for (const Ext& e : s.externals) {
        m.CString(e.lead);
        m.Append(ByteSpan(e.guid));
        m.CString(e.path);
    }
    m.U32LE(static_cast<std::uint32_t>(s.refTypes.size()));
    for (const Bytes& t : s.refTypes) m.Append(t);
    m.CString(s.userInfo);

    std::uint64_t dataEnd = 0;
    for (const Obj& o : s.objects) dataEnd = std::max<std::uint64_t>(dataEnd, o.start + o.data.size());
    // A data offset inside the metadata (a damaged file) still gets the whole metadata.
    Bytes file(std::max<std::uint64_t>(48 + m.Size(), s.dataOffset + dataEnd), 0);
    FillKeptHeader(file);
    core::StoreU32BE(file.data() + 8, 22);
    if (s.junkSizes) {
        for (int i = 20; i < 36; ++i) file[i] = 0xEE;
    } else {
        core::StoreU32BE(file.data() + 20, static_cast<std::uint32_t>(m.Size()));
        core::StoreU64BE(file.data() + 24, file.size());
        core::StoreU64BE(file.data() + 32, s.dataOffset);
    }
    core::StoreU32BE(file.data() + 36, s.dataOffset);
    std::copy(m.Data().begin(), m.Data().end(), file.begin() + 48);
    for (const Obj& o : s.objects) std::copy(o.data.begin(), o.data.end(), file.begin() + s.dataOffset + o.start);
    return file;
}

// A file as an engine might write it: objects listed out of data order,
// padding between payloads, leading external texts, junk size fields.
FileSpec Messy() {
    // In data order the objects are -3 at 0, 100 at 20, 2 at 24 and 7 at 40, which is neither the
    // table order nor the path id order.
    FileSpec s;
    s.types = {TypeRecord(28, 1), TypeRecord(114, 2), TypeRecord(48, 3)};
    s.objects = {
        {7, 0, {1, 2, 3}, 40},
        {-3, 1, {4, 5, 6, 7, 8}, 0},
        {100, 2, {}, 20},
        {2, 0, {9, 9, 9, 9, 9, 9, 9, 9, 9}, 24},
    };
    s.scripts = {{1, {1, 2, 3, 4, 5, 6, 7, 8}}, {0, {8, 7, 6, 5, 4, 3, 2, 1}}};
    s.externals = {{"library/junk", Guid(0x11), "sharedassets0.assets"}, {"", Guid(0x22), "resources.assets"}};
    s.refTypes = {TypeRecord(114, 4)};
    s.userInfo = "info";
    s.junkSizes = true;
    return s;
}

// What Build must give for Messy(): objects by path id, payloads in the
// source's data order at multiples of 8, leading texts empty.
FileSpec MessyRebuilt() {
    // The new starts follow from rounding up to 8: -3 ends at 5, so 100 and 2 both start at 8; 2
    // ends at 17, so 7 starts at 24.
    FileSpec s = Messy();
    s.objects = {
        {-3, 1, {4, 5, 6, 7, 8}, 0},
        {2, 0, {9, 9, 9, 9, 9, 9, 9, 9, 9}, 8},
        {7, 0, {1, 2, 3}, 24},
        {100, 2, {}, 8},  // an empty payload takes no room
    };
    for (Ext& e : s.externals) e.lead.clear();
    s.junkSizes = false;
    return s;
}

TEST(SerializedFile, Looks) {
    // 57 bytes is the shortest length accepted, even with the right format number at offset 8.
    Bytes bytes(57, 0);
    core::StoreU32BE(bytes.data() + 8, 22);
    EXPECT_TRUE(SerializedFile::Looks(bytes));
    EXPECT_FALSE(SerializedFile::Looks(ByteSpan(bytes).first(56)));
    core::StoreU32BE(bytes.data() + 8, 21);
    EXPECT_FALSE(SerializedFile::Looks(bytes));
}

TEST(SerializedFile, RefusedFiles) {
    Bytes shortFile = Make(Messy());
    shortFile.resize(56);
    ExpectError<InvalidDataError>([&] { SerializedFile{shortFile}; }, "not a format 22 serialized file");
    Bytes format21 = Make(Messy());
    core::StoreU32BE(format21.data() + 8, 21);
    ExpectError<InvalidDataError>([&] { SerializedFile{format21}; }, "not a format 22 serialized file");
    FileSpec trees = Messy();
    trees.typeTreeFlag = 1;
    ExpectError<InvalidDataError>([&] { SerializedFile{Make(trees)}; }, "files with type trees are not handled");
    FileSpec twice = Messy();
    // Gives the second object the path id of the first. No message is passed, so only the kind of
    // error is checked.
    twice.objects[1].id = 7;
    ExpectError<InvalidDataError>([&] { SerializedFile{Make(twice)}; });
}

TEST(SerializedFile, PayloadsThatShareBytesAreRefused) {
    // The engine lays payloads out one after another behind the metadata;
    // one that begins inside another, or inside the header and metadata, is
    // damage. Empty payloads cover nothing and may stand anywhere.
    auto twoObjects = [](std::uint64_t secondStart, std::size_t firstSize, std::size_t secondSize) {
        FileSpec s;
        s.types = {TypeRecord(28, 1)};
        s.objects = {{1, 0, Bytes(firstSize, 1), 0}, {2, 0, Bytes(secondSize, 2), secondStart}};
        return Make(s);
    };
    Bytes intoHeader = twoObjects(16, 16, 8);
    core::StoreU32BE(intoHeader.data() + 36, 0);  // payloads now start at byte 0 of the file
    const struct {
        const char* name;
        Bytes file;
        bool refused;
    } cases[] = {
        {"second inside the first", twoObjects(8, 16, 8), true},
        {"same start", twoObjects(0, 8, 8), true},
        {"inside the header", intoHeader, true},
        {"adjacent", twoObjects(16, 16, 8), false},
        {"empty at the start of another", twoObjects(0, 8, 0), false},
        {"empty inside another", twoObjects(4, 8, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused) {
            ExpectError<OutOfRangeError>([&] { SerializedFile{c.file}; });
        } else {
            EXPECT_EQ(SerializedFile(c.file).Objects.size(), 2u);
        }
    }
}

TEST(SerializedFile, ManyObjectsOverTheWholeFileTakeNoMemory) {
    // 10,000 objects, each declaring the whole 240 KB file as its payload:
    // copied, they would take 2.4 GB. Refused in an address space a small
    // fraction of that.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FileSpec s;
    s.types = {TypeRecord(28, 1)};
    s.dataOffset = 0;
    for (std::int64_t id = 1; id <= 10000; ++id) s.objects.push_back({id, 0, {}, 0});
    // Laid out first with empty payloads, to learn the file's length.
    const Bytes file = Make(s);
    ASSERT_GT(file.size(), 240000u);
    for (Obj& o : s.objects) o.declared = static_cast<std::int64_t>(file.size());
    ASSERT_EQ(Make(s).size(), file.size());
    const Bytes crafted = Make(s);
    auto refused = [&] { return testing::FailsWith<OutOfRangeError>([&] { SerializedFile{crafted}; }); };
    EXPECT_TRUE(refused());
    testing::ExpectInCappedChild(std::size_t{256} << 20, refused);
}

// Starts at 57 because shorter input is refused as InvalidDataError. The file ends with the last
// byte of object 7, so even a cut of one byte must be noticed.
TEST(SerializedFile, EveryTruncationIsOutOfRange) {
    Bytes full = Make(Messy());
    for (std::size_t n = 57; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        ExpectError<OutOfRangeError>([&] { SerializedFile{ByteSpan(full).first(n)}; });
    }
}

TEST(SerializedFile, ParsesTables) {
    SerializedFile f(Make(Messy()));
    EXPECT_EQ(f.Version, "2021.1.28f1");
    EXPECT_EQ(f.Platform, 5);
    ASSERT_EQ(f.Types.size(), 3u);
    EXPECT_EQ(f.Types[1].first, 114);
    EXPECT_EQ(f.Types[1].second, TypeRecord(114, 2));
    // Order follows the payload starts and not the table, and it includes the empty object 100.
    EXPECT_EQ(f.Order, (std::vector<std::int64_t>{-3, 100, 2, 7}));
    EXPECT_EQ(f.Objects.at(2).Data, (Bytes{9, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(f.ClassId(-3), 114);
    EXPECT_EQ(f.ClassId(100), 48);
    EXPECT_EQ(f.FindClass(28), (std::vector<std::int64_t>{2, 7}));
    EXPECT_TRUE(f.FindClass(1).empty());
    ASSERT_EQ(f.Externals.size(), 2u);
    EXPECT_EQ(f.Externals[0].Path, "sharedassets0.assets");
    EXPECT_EQ(f.Externals[0].GuidAndType, Guid(0x11));
    ExpectError<KeyNotFoundError>([&] { f.ClassId(55); });
    // There are three types, so 3 is the first index out of range. The index is checked at lookup,
    // and one bad object is enough to make FindClass fail.
    f.Objects.at(7).TypeIndex = 3;
    ExpectError<OutOfRangeError>([&] { f.ClassId(7); });
    ExpectError<OutOfRangeError>([&] { f.FindClass(28); });
    f.Objects.at(7).TypeIndex = -1;
    ExpectError<OutOfRangeError>([&] { f.ClassId(7); });
}

TEST(SerializedFile, BuildGivesTheCanonicalLayout) {
    SerializedFile f(Make(Messy()));
    // Compares whole files, so header, padding and tables must match as well as the payloads.
    EXPECT_EQ(f.Build("2021.1.28f1", 5), Make(MessyRebuilt()));
    FileSpec retargeted = MessyRebuilt();
    retargeted.version = "2020.3.48f1";
    retargeted.platform = 13;
    EXPECT_EQ(f.Build("2020.3.48f1", 13), Make(retargeted));
}

TEST(SerializedFile, AlignmentInTablesWithoutObjects) {
    // One 23-byte type record leaves the counts unaligned, so the script
    // reference's 8 bytes follow padding.
    FileSpec s;
    s.version = "v1";
    s.types = {TypeRecord(1, 7)};
    s.scripts = {{3, {1, 1, 1, 1, 2, 2, 2, 2}}};
    Bytes bytes = Make(s);
    // The terms add up to 95 and the next multiple of 4 is 96, so a single pad byte precedes the
    // id.
    EXPECT_EQ(bytes[48 + 3 + 4 + 1 + 4 + 23 + 4 + 4 + 4], 0);  // file index at 87..90, pad at 95
    EXPECT_EQ(SerializedFile(bytes).Build("v1", 5), bytes);
    // One object after one record: the table starts at an aligned position.
    s.objects = {{1, 0, {5}, 0}};
    bytes = Make(s);
    EXPECT_EQ(SerializedFile(bytes).Build("v1", 5), bytes);
}

TEST(SerializedFile, DataOffsetFollowsTheMetadataSize) {
    FileSpec s;
    s.version = "v";
    s.types = {TypeRecord(1, 0)};
    s.objects = {{1, 0, {1, 2, 3}, 0}};
    // Adds up the fields in file order. The 2 after the object count is padding: 38 bytes come
    // before it, and the 24-byte object entry starts at 40.
    std::size_t base = 2 + 4 + 1 + 4 + 23 + 4 + 2 + 24 + 4 + 4 + 4 + 1;  // metadata with empty user info
    // The offset is 48 plus the metadata size, rounded up to 16 and at least 4096. 4048 ends
    // exactly at 4096, 4049 ends at 4097 and gives 4112, and 4065 ends at 4113 and gives 4128.
    for (auto [metadata, offset] : {std::pair<std::size_t, std::size_t>{4048, 4096}, {4049, 4112}, {4064, 4112}, {4065, 4128}}) {
        SCOPED_TRACE(metadata);
        s.userInfo.assign(metadata - base, 'u');
        // The source needs more room than 4096, as metadata of 4049 bytes would already run into
        // the payload.
        s.dataOffset = 8192;
        Bytes rebuilt = SerializedFile(Make(s)).Build("v", 5);
        EXPECT_EQ(core::LoadU32BE(rebuilt.data() + 20), metadata);
        EXPECT_EQ(core::LoadU64BE(rebuilt.data() + 32), offset);
        EXPECT_EQ(core::LoadU64BE(rebuilt.data() + 24), offset + 3);
        EXPECT_EQ(rebuilt.size(), offset + 3);
        s.dataOffset = static_cast<std::uint32_t>(offset);
        EXPECT_EQ(rebuilt, Make(s));
    }
}

TEST(SerializedFile, ExternalIndex) {
    SerializedFile f(Make(Messy()));
    // Indices count from 1. A known path returns its place, and the guid passed along is ignored;
    // an unknown path is appended, so the list grows to 3 and then 4.
    EXPECT_EQ(f.ExternalIndex("resources.assets", Guid(0x99)), 2);
    EXPECT_EQ(f.Externals.size(), 2u);
    EXPECT_EQ(f.Externals[1].GuidAndType, Guid(0x22));  // unchanged
    EXPECT_EQ(f.ExternalIndex("Resources.assets"), 3);     // exact comparison
    EXPECT_EQ(f.ExternalIndex("new.assets", Guid(0x33)), 4);
    EXPECT_EQ(f.ExternalIndex("new.assets"), 4);
    SerializedFile again(f.Build(f.Version, f.Platform));
    ASSERT_EQ(again.Externals.size(), 4u);
    EXPECT_EQ(again.Externals[2].Path, "Resources.assets");
    // An external added without a guid is written with twenty zero bytes.
    EXPECT_EQ(again.Externals[2].GuidAndType, Guid(0));
    EXPECT_EQ(again.Externals[3].GuidAndType, Guid(0x33));
}

TEST(SerializedFile, ReplacedPayloadsMoveLaterOnes) {
    SerializedFile f(Make(Messy()));
    f.Objects.at(-3).Data = Bytes(21, 0x5A);  // first in data order
    // No longer empty, this payload now takes a place of its own: -3 ends at 21, so 100 starts at
    // 24, 2 at 32 and, after ending at 41, 7 at 48.
    f.Objects.at(100).Data = {1};
    FileSpec expected = MessyRebuilt();
    expected.objects = {
        {-3, 1, Bytes(21, 0x5A), 0},
        {2, 0, {9, 9, 9, 9, 9, 9, 9, 9, 9}, 32},
        {7, 0, {1, 2, 3}, 48},
        {100, 2, {1}, 24},
    };
    EXPECT_EQ(f.Build(f.Version, f.Platform), Make(expected));
}

}  // namespace
}  // namespace vesk::conversion
