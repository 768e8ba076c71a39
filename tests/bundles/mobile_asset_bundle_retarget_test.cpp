/*
 * Builds small asset bundles with chosen block layouts, passes them to `Retarget` in memory and to
 * `Convert` on disk, and parses the results back to compare them byte by byte. A `Layout` holds a
 * payload and its nodes, `SpecOf` adds the block cuts, and `BuildBundle` turns that into the
 * source bytes. `ConvertCopy` runs the on-disk form in its own temporary folder and gathers what
 * it left, so a test can demand that both forms agree. Failures differ by entry point: `Retarget`
 * throws, while `Convert` returns false, logs a warning and leaves the source as it was. Log lines
 * are part of the contract, so the tests install a capturing log before the call under test.
 */
#include "bundles/mobile_asset_bundle_retarget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bundle_test_support.h"
#include "core/errors.h"
#include "core/memory_stream.h"
#include "platform/engine/engine_log.h"
#include "support/address_space.h"
#include "support/capped_child.h"
#include "test_data.h"

namespace vesk::bundles {
namespace {

using R = MobileAssetBundleRetarget;
using namespace testing;

// Retargets in memory with the warnings kept off the test's output.
std::optional<Bytes> QuietRetarget(const Bytes& source, const std::string& name) {
    // `quiet` is declared before `scope`, so the scope ends first and the installed log outlives
    // its use. Errors still pass through to the caller, which the failure tests rely on.
    engine::CapturingLog quiet;
    engine::ScopedLog scope(quiet);
    return R::Retarget(source, name);
}

// A payload of serialized files (and one other node) at known offsets.
struct Layout {
    // Node offsets count from the start of this payload, not from the start of the finished
    // bundle.
    Bytes payload;
    std::vector<TestNode> nodes;
};

// With the default size the payload is 305,000 bytes: 5,000 of text, then a 300,000-byte
// serialized file at offset 5000. Tests use that 5000 directly when they look up the platform
// field, so changing the leading text's length means changing them too.
Layout MakeLayout(std::uint32_t version, bool bigEndian, std::int32_t platform, std::size_t fileSize = 300000) {
    Layout l;
    Bytes other = TextBytes(5000, 3);  // not a serialized file, whatever it holds
    l.nodes.push_back({0, 5000, 0, "archive:/CAB-1/CAB-1.resS"});
    l.payload = other;
    Bytes file = SerializedFile(version, bigEndian, platform, fileSize, 2);
    // The offset is taken before the file is appended, while the payload size still equals the
    // file's start. Flag value 4 is the bit that marks a node as a serialized file; the node
    // before it has 0 and is skipped.
    l.nodes.push_back({static_cast<std::int64_t>(l.payload.size()), static_cast<std::int64_t>(file.size()), 4, "CAB-1"});
    l.payload.insert(l.payload.end(), file.begin(), file.end());
    return l;
}

BundleSpec SpecOf(const Layout& l) {
    BundleSpec spec;
    spec.payload = l.payload;
    spec.nodes = l.nodes;
    // Pairs of uncompressed length and compression kind: 2 and 3 are LZ4, 1 is LZMA, 0 is stored.
    // One bundle thus takes the decoder through the four kinds. The cuts add up to 280,000 bytes,
    // short of the default 305,000-byte payload; what is left over goes into a final stored block.
    spec.blocks = {{100000, 2}, {150000, 1}, {20000, 0}, {10000, 3}};
    return spec;
}

// Runs Convert on a copy of `bundle` and returns what it left at the path.
struct ConvertResult {
    bool changed;
    Bytes file;
    bool tempLeft;
    std::vector<std::string> log;
};

// The file name matters to callers that check log lines, since `Convert` writes the bare name
// without its folder into them.
ConvertResult ConvertCopy(const Bytes& bundle, const std::string& name = "level.bundle") {
    TempDir dir;
    std::string path = dir.File(name);
    WriteAll(path, bundle);
    engine::CapturingLog log;
    engine::ScopedLog scope(log);
    bool changed = R::Convert(path);
    // A braced list is evaluated from left to right, and `dir` is still alive while it is, so the
    // file is read before the folder goes away. The ".android" suffix is the name `Convert` gives
    // its temporary output, so finding that file here means it was not cleaned up.
    return {changed, ReadAll(path), std::filesystem::exists(path + ".android"), log.Messages()};
}

// Convert gives false, writes no line and leaves the file and no other.
void ExpectLeftAlone(const Bytes& source) {
    // Suits sources that need no work as well as files that are no bundle; a damaged bundle does
    // not fit here, because its failure writes a warning.
    ConvertResult converted = ConvertCopy(source);
    EXPECT_FALSE(converted.changed);
    EXPECT_FALSE(converted.tempLeft);
    EXPECT_EQ(converted.file, source);
    EXPECT_TRUE(converted.log.empty());
}

// The test needs eight bytes: the seven letters and a zero. The samples break one condition at a
// time: too short by the terminator, right length but '1' in its place, wrong case in the first
// letter, and nothing at all.
TEST(MobileAssetBundleRetarget, LooksLikeBundleTestsSignatureAndTerminator) {
    const std::string sig = "UnityFS";
    Bytes exact(sig.begin(), sig.end());
    exact.push_back(0);
    Bytes noZero(sig.begin(), sig.end());
    noZero.push_back('1');
    Bytes other = exact;
    other[0] = 'u';
    EXPECT_TRUE(R::LooksLikeBundle(exact));
    EXPECT_FALSE(R::LooksLikeBundle(Bytes(sig.begin(), sig.end())));
    EXPECT_FALSE(R::LooksLikeBundle(noZero));
    EXPECT_FALSE(R::LooksLikeBundle(other));
    EXPECT_FALSE(R::LooksLikeBundle(Bytes{}));
}

TEST(MobileAssetBundleRetarget, ReaderWriterAndReadExactly) {
    // The writer puts numbers out big-endian. The count goes 1 + 2 + 4 + 8 = 15, then 4 for "abc"
    // with its terminator makes 19, alignment pads with 13 zeros to 32, and the last two bytes
    // give 34.
    R::Writer w;
    w.UInt8(1);
    w.UInt16(0x0203);
    w.UInt32(0x04050607);
    w.Int64(-2);
    w.String("abc");
    w.AlignTo(16);
    // The arguments after the array are a start and a count, so 8 and 7 are written and the outer
    // two bytes are not.
    w.Bytes(Bytes{9, 8, 7, 6}, 1, 2);
    EXPECT_EQ(w.Length(), 34);
    Bytes data = w.ToArray();
    EXPECT_EQ(data, (Bytes{1, 2, 3, 4, 5, 6, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 'a', 'b', 'c', 0, 0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 7}));

    R::Reader r(data);
    EXPECT_EQ(r.Byte(), 1);
    EXPECT_EQ(r.UInt16(), 0x0203);
    // The byte order can be switched in the middle of a read and applies from the next number on:
    // the same four bytes 04 05 06 07 now read as 0x07060504.
    r.BigEndian = false;
    EXPECT_EQ(r.UInt32(), 0x07060504u);
    r.BigEndian = true;
    EXPECT_EQ(r.Int64(), -2);
    EXPECT_EQ(r.String(), "abc");
    r.AlignTo(16);
    EXPECT_EQ(r.Position(), 32);
    // Two bytes on from 32 is the end at 34. Moving exactly to the end is allowed; the next read
    // throws.
    r.Skip(2);
    EXPECT_THROW(r.Byte(), OutOfRangeError);
    Bytes text{'a', 'b'};
    R::Reader unterminated(text);
    EXPECT_THROW(unterminated.String(), OutOfRangeError);

    core::MemoryStream stream(Bytes{1, 2, 3});
    std::uint8_t buffer[8] = {};
    // The first number is the position in the buffer and the second the count, so bytes 1 and 2
    // land at indexes 2 and 3. One byte then remains in the stream, and asking for two must fail
    // rather than return a short read.
    R::ReadExactly(stream, buffer, 2, 2);
    EXPECT_EQ(buffer[2], 1);
    EXPECT_EQ(buffer[3], 2);
    try {
        R::ReadExactly(stream, buffer, 0, 2);
        ADD_FAILURE() << "no error";
    } catch (const EndOfStreamError& e) {
        EXPECT_EQ(e.Message(), "AssetBundle ended early.");
    }
}

TEST(MobileAssetBundleRetarget, RetargetsThePlatformFieldAndNothingElse) {
    Layout l = MakeLayout(22, false, 19);
    Bytes source = BuildBundle(SpecOf(l));
    engine::CapturingLog log;
    std::optional<Bytes> out;
    {
        // The inner scope takes the log down again before a second `ScopedLog` is installed on it
        // further below.
        engine::ScopedLog scope(log);
        out = R::Retarget(source, "level.bundle");
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"[AndroidPort/bundle] level.bundle: CAB-1 platform 19 -> android"});
    EXPECT_EQ(log.Lines()[0].type, engine::LogType::Log);

    ParsedBundle parsed = ParseBundle(*out);
    EXPECT_EQ(parsed.flags, 0x40u);
    EXPECT_EQ(parsed.totalSize, static_cast<std::int64_t>(out->size()));
    // The output stores its block info uncompressed, so both declared sizes are the same whatever
    // the source used.
    EXPECT_EQ(parsed.compressedInfo, parsed.uncompressedInfo);
    EXPECT_EQ(parsed.formatVersion, 7u);
    EXPECT_EQ(parsed.engineRevision, "2021.3.0f1");
    const Bytes sourceInfo = ParseBundle(source).info;
    // The first 16 bytes of the block info are carried over as they are. What follows them, the
    // block count and table, is expected to differ because the payload is cut into blocks anew.
    EXPECT_EQ(Bytes(parsed.info.begin(), parsed.info.begin() + 16), Bytes(sourceInfo.begin(), sourceInfo.begin() + 16));
    ASSERT_EQ(parsed.nodes.size(), 2u);
    EXPECT_EQ(parsed.nodes[1].name, "CAB-1");
    EXPECT_EQ(parsed.nodes[1].offset, 5000);
    ASSERT_EQ(parsed.blocks.size(), 3u);  // 305,000 bytes
    EXPECT_EQ(parsed.blocks[0].uncompressed, 131072u);
    EXPECT_EQ(parsed.blocks[1].uncompressed, 131072u);
    // Two full blocks take 262,144 bytes, which leaves 42,856 for the last one.
    EXPECT_EQ(parsed.blocks[2].uncompressed, 305000u - 2 * 131072u);
    for (const TestBlock& b : parsed.blocks) {
        EXPECT_EQ(b.flags, 2);
        EXPECT_LT(b.stored, b.uncompressed);
    }
    EXPECT_EQ(PlatformOf(parsed.payload, 5000), 13);
    Bytes expected = l.payload;
    // Starts with the value that is not expected, so the check after the call shows that
    // `PlatformOffset` really set it.
    bool big = true;
    std::size_t at = PlatformOffset(expected, 5000, big);
    EXPECT_FALSE(big);
    // The field is four bytes, little-endian here, so platform 13 is 13, 0, 0, 0. Comparing the
    // whole payload afterwards proves that no other byte moved or changed.
    expected[at] = 13;
    expected[at + 1] = expected[at + 2] = expected[at + 3] = 0;
    EXPECT_EQ(parsed.payload, expected);

    // Done once, the bundle needs nothing more.
    log.Clear();
    engine::ScopedLog scope(log);
    // With the platform already at 13 there is nothing to change, and an empty result tells the
    // caller so. This makes a second run over the same bundle harmless.
    EXPECT_FALSE(R::Retarget(*out, "level.bundle"));
    EXPECT_TRUE(log.Messages().empty());
}

// Varies the header format, the info compression, the serialized file's version and byte order,
// and block padding together. The in-memory result is the reference, and the on-disk form must
// match it exactly, though it streams its blocks instead of holding the payload.
TEST(MobileAssetBundleRetarget, ShapesOfSourceBundlesGiveTheSameBytesInMemoryAndOnDisk) {
    struct Case {
        const char* name;
        std::uint32_t format;
        std::uint32_t version;
        bool bigEndian;
        int infoKind;
        std::uint32_t extraFlags;
    } cases[] = {
        {"format 6, stored info, version 21, little-endian", 6, 21, false, 0, 0x40},
        {"format 7, LZMA info, version 22, big-endian", 7, 22, true, 1, 0x40},
        {"format 8, LZ4 info, padded blocks", 8, 22, false, 3, 0x240},
        {"format 7, LZ4 info, padded blocks, big-endian", 7, 21, true, 2, 0x200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l = MakeLayout(c.version, c.bigEndian, 5);
        BundleSpec spec = SpecOf(l);
        spec.formatVersion = c.format;
        spec.infoKind = c.infoKind;
        spec.extraFlags = c.extraFlags;
        Bytes source = BuildBundle(spec);
        std::optional<Bytes> out = QuietRetarget(source, "level.bundle");
        ASSERT_TRUE(out);
        ParsedBundle parsed = ParseBundle(*out);
        EXPECT_EQ(parsed.formatVersion, c.format);
        EXPECT_EQ(PlatformOf(parsed.payload, 5000), 13);
        bool big = false;
        PlatformOffset(parsed.payload, 5000, big);
        // The retargeted file keeps its own byte order; the new platform number is written in that
        // order, not in a fixed one.
        EXPECT_EQ(big, c.bigEndian);
        // The header of format 6 is not aligned; 7 and up are, on both sides.
        std::size_t headerEnd = 8 + 4 + 6 + 11 + 8 + 12;
        // The sum above is 49: signature, format number, the two version strings with their
        // terminators, total size, and three 4-byte fields. From format 7 on this rounds up to 64;
        // in format 6 the info starts at 49. If an engine version string in the spec changes
        // length, the sum must follow.
        std::size_t infoStart = c.format >= 7 ? (headerEnd + 15) & ~std::size_t(15) : headerEnd;
        EXPECT_EQ(Bytes(out->begin() + static_cast<long>(infoStart), out->begin() + static_cast<long>(infoStart) + 16),
                  Bytes(parsed.info.begin(), parsed.info.begin() + 16));

        ConvertResult converted = ConvertCopy(source);
        EXPECT_TRUE(converted.changed);
        EXPECT_FALSE(converted.tempLeft);
        EXPECT_EQ(converted.file, *out);
        // One line for the platform change and one summary, in that order. The summary comes with
        // the sizes of the source and the result in bytes.
        ASSERT_EQ(converted.log.size(), 2u);
        EXPECT_EQ(converted.log[0], "[AndroidPort/bundle] level.bundle: CAB-1 platform 5 -> android");
        EXPECT_EQ(converted.log[1], "[AndroidPort/bundle] retargeted level.bundle (" + std::to_string(source.size()) +
                                        " -> " + std::to_string(out->size()) + ")");
    }
}

TEST(MobileAssetBundleRetarget, OutputBlocksAreCutAt131072AndStoredRawUnlessSmaller) {
    struct Case {
        const char* name;
        Bytes tail;  // after a 200-byte serialized file
        std::vector<std::uint16_t> flags;
        std::vector<std::uint32_t> sizes;
    } cases[] = {
        {"one byte over a block", Bytes(131073 - 200, 0), {2, 0}, {131072, 1}},
        {"exact multiple", Bytes(2 * 131072 - 200, 0), {2, 2}, {131072, 131072}},
        {"incompressible", RandomBytes(131072 - 200 + 50, 4), {0, 0}, {131072, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BundleSpec spec;
        // The 200-byte serialized file is there so that the bundle has something to retarget;
        // without a change there would be no output to inspect. The tail lengths subtract 200 so
        // that the payload sizes come out exact.
        spec.payload = SerializedFile(22, false, 19, 200);
        spec.payload.insert(spec.payload.end(), c.tail.begin(), c.tail.end());
        spec.nodes = {{0, 200, 4, "CAB-x"}};
        Bytes source = BuildBundle(spec);
        std::optional<Bytes> out = QuietRetarget(source, "b");
        ASSERT_TRUE(out);
        ParsedBundle parsed = ParseBundle(*out);
        std::vector<std::uint16_t> flags;
        std::vector<std::uint32_t> sizes;
        for (const TestBlock& b : parsed.blocks) {
            flags.push_back(b.flags);
            sizes.push_back(b.uncompressed);
            // A raw block has to declare equal sizes, since its stored bytes are its contents. The
            // 1-byte block ends up raw because LZ4 cannot make it smaller, and the exact multiple
            // shows that no empty block follows the last full one.
            if (b.flags == 0) {
                EXPECT_EQ(b.stored, b.uncompressed);
            }
        }
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(ConvertCopy(source).file, *out);
    }
}

TEST(MobileAssetBundleRetarget, RewriteOfAnEmptyPayloadHasNoBlocks) {
    // Calls `Rewrite` directly, with the 16 leading info bytes as the smallest info that the
    // format allows. The result must still parse, with a total size that counts the header and
    // info alone.
    Bytes info(16, 7);
    Bytes out = R::Rewrite(6, "5.x.x", "2019.4.0f1", info, {}, {});
    ParsedBundle parsed = ParseBundle(out);
    EXPECT_TRUE(parsed.blocks.empty());
    EXPECT_TRUE(parsed.payload.empty());
    EXPECT_EQ(parsed.totalSize, static_cast<std::int64_t>(out.size()));
}

// Blocks of no bytes add nothing to the payload (found by fuzzing: an empty
// payload has no storage to copy into).
TEST(MobileAssetBundleRetarget, BlocksOfNoBytesAreLeftAlone) {
    BundleSpec spec;
    spec.blocks = {{0, 0}, {0, 2}};
    Bytes source = BuildBundle(spec);
    // No nodes and no payload leave nothing to retarget, so the result is empty rather than an
    // error.
    EXPECT_FALSE(R::Retarget(source, "b"));
    ExpectLeftAlone(source);
}

TEST(MobileAssetBundleRetarget, SerializedFilesThatNeedNothingGiveNone) {
    Layout l = MakeLayout(22, true, 13);
    // A node without the serialized-file bit is never read, even when it
    // could not be parsed as one.
    l.nodes.push_back({static_cast<std::int64_t>(l.payload.size()) - 3, 1000, 0, "junk"});
    Bytes source = BuildBundle(SpecOf(l));
    engine::CapturingLog log;
    {
        engine::ScopedLog scope(log);
        EXPECT_FALSE(R::Retarget(source, "b"));
    }
    EXPECT_TRUE(log.Messages().empty());
    ExpectLeftAlone(source);
}

TEST(MobileAssetBundleRetarget, BlockInfoAtTheEndIsLeftAlone) {
    BundleSpec spec = SpecOf(MakeLayout(22, false, 19));
    // 0xC0 is the usual 0x40 with 0x80 added, the bit that places the block info behind the data.
    // The platform is 19 and would otherwise be changed, so the empty result comes from this bit
    // alone, without an error or a log line.
    spec.extraFlags = 0xC0;
    Bytes source = BuildBundle(spec);
    EXPECT_FALSE(R::Retarget(source, "b"));
    ExpectLeftAlone(source);
}

TEST(MobileAssetBundleRetarget, FailuresReachTheCallerOfRetarget) {
    Layout l = MakeLayout(22, false, 19);
    BundleSpec spec = SpecOf(l);
    spec.blocks = {{100000, 2}};
    Bytes good = BuildBundle(spec);
    ParsedBundle parsed = ParseBundle(good);

    // Kind 4 in the first block's flags (the last two bytes of its entry).
    Bytes kind4 = good;
    {
        // The info has to be stored for the search below to find the table's bytes in the bundle.
        // The needle comes from the parsed info of `good`, whose table is the same.
        spec.infoKind = 0;
        kind4 = BuildBundle(spec);
        // The table starts at byte 20 of the info, after 16 leading bytes and a 4-byte block
        // count. An entry takes 10 bytes: uncompressed size, stored size and flags. The flags are
        // big-endian, so index 9 is their low byte, which holds the compression kind.
        std::size_t entry = static_cast<std::size_t>(std::search(kind4.begin(), kind4.end(), parsed.info.begin() + 20,
                                                                 parsed.info.begin() + 30) - kind4.begin());
        kind4[entry + 9] = 4;
    }
    try {
        R::Retarget(kind4, "b");
        ADD_FAILURE() << "no error";
    } catch (const InvalidDataError& e) {
        EXPECT_EQ(e.Message(), "Unknown AssetBundle compression 4.");
    }
    // The last 1,000 bytes belong to the block data, so the header and info still parse and the
    // failure comes while a block is read.
    Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() - 1000));
    EXPECT_THROW(R::Retarget(cut, "b"), Error);
    // The strings end at byte 29, so 30 bytes leave a single byte of the 8-byte total size and the
    // header reader runs out.
    Bytes header(good.begin(), good.begin() + 30);
    EXPECT_THROW(R::Retarget(header, "b"), OutOfRangeError);
}

// The bundle of `spec` (its block info stored) with the uncompressed size
// that the table declares for each of its first `count` blocks replaced by
// `declared`.
Bytes WithDeclaredSizes(BundleSpec spec, std::size_t count, std::uint32_t declared) {
    spec.infoKind = 0;
    Bytes bundle = BuildBundle(spec);
    ParsedBundle parsed = ParseBundle(bundle);
    const std::size_t info = static_cast<std::size_t>(
        std::search(bundle.begin(), bundle.end(), parsed.info.begin(), parsed.info.end()) - bundle.begin());
    // Overwrites the first 4 bytes of the entry, most significant byte first, so 0x7F000000
    // becomes 7F 00 00 00. The stored size next to it stays true, and so does the bundle's length,
    // which means the blocks are still found where they are.
    for (std::size_t i = 0; i < std::min(count, parsed.blocks.size()); ++i)
        for (int b = 0; b < 4; ++b) bundle[info + 20 + 10 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(declared >> (24 - 8 * b));
    return bundle;
}

TEST(MobileAssetBundleRetarget, DeclaredSizesTheBlocksCannotHoldTakeNoMemory) {
    // Blocks of a few kilobytes that declare up to 2 GB each. Held in
    // memory or streamed, each fails with its error, inside an address space
    // far smaller than what the sizes declare.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Layout l = MakeLayout(22, false, 19);
    BundleSpec lz4 = SpecOf(l);
    lz4.blocks = {{3000, 2}};
    BundleSpec lzma = SpecOf(l);
    lzma.blocks = {{3000, 1}};
    BundleSpec many = SpecOf(l);
    many.blocks.assign(400, {10, 2});
    struct Case {
        const char* name;
        Bytes bundle;
        bool streamed;
        std::string error;  // the beginning of the message
    } cases[] = {
        {"LZ4 block in memory", WithDeclaredSizes(lz4, 1, 0x7F000000), false, "AssetBundle size did not match its header."},
        {"LZMA block in memory", WithDeclaredSizes(lzma, 1, 0x7F000000), false, "AssetBundle size did not match its header."},
        {"LZMA block streamed", WithDeclaredSizes(lzma, 1, 0xFFFFFFFF), true, "AssetBundle size did not match its header."},
        {"400 LZ4 blocks streamed", WithDeclaredSizes(many, 400, 0xFFFFFFFF), true,
         "AssetBundle size did not match its header."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings both entry points to one form. `Convert` reports through its warning, from which
        // the fixed prefix is cut, while `Retarget` throws. Any other outcome gives a text that
        // cannot match the expected message, so it fails the check.
        auto message = [&]() -> std::string {
            if (c.streamed) {
                ConvertResult converted = ConvertCopy(c.bundle, "huge.bundle");
                const std::string prefix = "[AndroidPort/bundle] couldn't retarget huge.bundle: ";
                if (converted.changed || converted.tempLeft || converted.log.empty()) return "no warning";
                return converted.log.back().rfind(prefix, 0) == 0 ? converted.log.back().substr(prefix.size()) : "";
            }
            try {
                QuietRetarget(c.bundle, "huge");
            } catch (const Error& e) {
                return e.Message();
            }
            return "no error";
        };
        EXPECT_EQ(message().rfind(c.error, 0), 0u) << message();
        // The same call runs again in a child limited to 512 MB. The child exits with 0 only when
        // the right message comes back, so reserving the declared size up front would show as a
        // failure here.
        EXPECT_EXIT(
            {
                vesk::testing::CapAddressSpace(std::size_t{512} << 20);
                std::exit(message().rfind(c.error, 0) == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(MobileAssetBundleRetarget, StoredBlocksAreTheirOwnBytesInMemory) {
    // A stored block decodes to exactly its stored bytes. Sizes that differ
    // would copy bytes that are not the block's: 20,000 blocks of no stored
    // bytes would each copy the same 100 KB, 2 GB in all. Refused, in an
    // address space a small fraction of that, as the streamed form refuses
    // them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Layout l = MakeLayout(22, false, 19);
    BundleSpec one = SpecOf(l);
    one.blocks = {{3000, 0}};
    BundleSpec repeated = SpecOf(MakeLayout(22, false, 19, 100000));
    repeated.blocks.assign(20000, {0, 0});  // then the whole payload in one stored block
    // One byte too many and one too few around the true 3,000, so that both directions of the
    // mismatch are refused, not just the oversized one.
    const Bytes longer = WithDeclaredSizes(one, 1, 3001);
    const Bytes shorter = WithDeclaredSizes(one, 1, 2999);
    // The count of 20,000 stops short of the final block, which keeps its true size. The declared
    // total is thus 20,000 times 100,000 bytes, about 2 GB.
    const Bytes copies = WithDeclaredSizes(repeated, 20000, 100000);
    // Guards the premise that the bundle itself is small: some 105,000 bytes of payload and
    // 200,000 of block table, below the limit of 409,600.
    ASSERT_LT(copies.size(), std::size_t{400} << 10);
    for (const Bytes* bundle : {&longer, &shorter, &copies}) {
        try {
            QuietRetarget(*bundle, "b");
            ADD_FAILURE() << "no error";
        } catch (const InvalidDataError& e) {
            EXPECT_EQ(e.Message(), "AssetBundle size did not match its header.");
        }
    }
    vesk::testing::ExpectInCappedChild(std::size_t{256} << 20, [&] {
        return vesk::testing::FailsWith<InvalidDataError>([&] { QuietRetarget(copies, "b"); });
    });
}

TEST(MobileAssetBundleRetarget, EachSerializedFileHeaderIsReadOnceAndWithinItsFile) {
    // Many nodes may name one file: it is retargeted once, with one line,
    // and the bytes come out as for a single node. A header whose version
    // text runs into the next serialized file is damage, as one that runs
    // past the payload is.
    Layout l = MakeLayout(22, false, 19);
    BundleSpec one = SpecOf(l);
    BundleSpec many = one;
    // The added nodes share the offset of the first one but claim 10 bytes, less than the header
    // needs. The retarget still succeeds, under the name of the node that comes first in the
    // table.
    for (int i = 0; i < 1000; ++i) many.nodes.push_back({l.nodes[1].offset, 10, 4, "CAB-" + std::to_string(i)});
    engine::CapturingLog log;
    std::optional<Bytes> single, repeated;
    {
        engine::ScopedLog scope(log);
        single = R::Retarget(BuildBundle(one), "b");
        log.Clear();
        repeated = R::Retarget(BuildBundle(many), "b");
    }
    ASSERT_TRUE(single && repeated);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"[AndroidPort/bundle] b: CAB-1 platform 19 -> android"}));
    EXPECT_EQ(ParseBundle(*repeated).payload, ParseBundle(*single).payload);

    BundleSpec crowded = SpecOf(l);
    // A serialized file that begins inside the first one's version text.
    crowded.nodes.push_back({l.nodes[1].offset + 50, 100, 4, "CAB-2"});
    EXPECT_THROW(QuietRetarget(BuildBundle(crowded), "b"), OutOfRangeError);
}

TEST(MobileAssetBundleRetarget, SerializedHeaderAcrossAnOutputBlockEdge) {
    // The file's header starts 40 bytes before the end of the first output
    // block, so its platform field lies in the second. The source blocks
    // either end elsewhere or exactly on that edge: two 65,536-byte blocks,
    // or an LZMA block whose 65,536-byte chunks land on it. The first
    // output block may go out only once the bytes after it are held.
    Bytes payload = TextBytes(131072 - 40, 5);
    Bytes file = SerializedFile(22, false, 19, 5000, 6);
    payload.insert(payload.end(), file.begin(), file.end());
    // The first pair adds up to 130,000, short of the edge at 131,072; the others meet it exactly.
    // The 4,960 bytes past the edge fall into a later block in these last cases, so a writer that
    // sent its first block as soon as it was full would miss the header's end.
    const std::vector<std::pair<std::uint32_t, int>> cuts[] = {
        {{70000, 2}, {60000, 1}}, {{65536, 2}, {65536, 2}}, {{65536, 0}, {65536, 0}}, {{131072, 1}}};
    for (const auto& blocks : cuts) {
        SCOPED_TRACE(::testing::PrintToString(blocks));
        BundleSpec spec;
        spec.payload = payload;
        spec.nodes = {{0, 131072 - 40, 0, "CAB-a.resS"}, {131072 - 40, 5000, 4, "CAB-a"}};
        spec.blocks = blocks;
        Bytes source = BuildBundle(spec);
        std::optional<Bytes> out = QuietRetarget(source, "edge");
        ASSERT_TRUE(out);
        ParsedBundle parsed = ParseBundle(*out);
        bool big = true;
        std::size_t at = PlatformOffset(parsed.payload, 131072 - 40, big);
        // Guards the setup: were the header layout to change so that the field fell before the
        // edge, the test would no longer cover the split.
        EXPECT_GT(at, 131072u);
        EXPECT_EQ(PlatformOf(parsed.payload, 131072 - 40), 13);
        ConvertResult converted = ConvertCopy(source, "edge");
        EXPECT_TRUE(converted.changed);
        EXPECT_EQ(converted.file, *out);
    }
}

TEST(MobileAssetBundleRetargetConvert, FailuresWarnAndLeaveTheSourceAlone) {
    Layout l = MakeLayout(22, false, 19);
    BundleSpec spec = SpecOf(l);
    // These two cuts cover the 305,000 bytes exactly, so there is no leftover block and the
    // position of the first block can be worked out from the two stored sizes.
    spec.blocks = {{100000, 2}, {205000, 2}};
    Bytes good = BuildBundle(spec);
    ParsedBundle parsed = ParseBundle(good);
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() - 5000));
    // A match offset reaching before the output, early in the first block.
    Bytes damaged = good;
    // Block data ends the bundle, so going back from its end by both stored sizes gives the first
    // block's first byte.
    std::size_t firstBlock = good.size() - parsed.blocks[0].stored - parsed.blocks[1].stored;
    // In LZ4 the token 0x0F means no literals and a long match, and the next two bytes are its
    // offset, here 65,535. Nothing has been written at that point, so the match cannot be
    // resolved.
    damaged[firstBlock] = 0x0F;
    damaged[firstBlock + 1] = 0xFF;
    damaged[firstBlock + 2] = 0xFF;
    struct Case {
        const char* name;
        Bytes bundle;
        std::string message;
    } cases[] = {
        {"truncated", truncated, "AssetBundle ended early."},
        {"damaged block", damaged, "LZ4 match points outside the output."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertResult converted = ConvertCopy(c.bundle, "broken.bundle");
        EXPECT_FALSE(converted.changed);
        EXPECT_FALSE(converted.tempLeft);
        EXPECT_EQ(converted.file, c.bundle);
        ASSERT_FALSE(converted.log.empty());
        // Looks at the last line alone, since a platform line may have been written before the
        // failure was reached.
        EXPECT_EQ(converted.log.back(), "[AndroidPort/bundle] couldn't retarget broken.bundle: " + c.message);
    }

    TempDir dir;
    engine::CapturingLog log;
    engine::ScopedLog scope(log);
    EXPECT_FALSE(R::Convert(dir.File("missing.bundle")));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].type, engine::LogType::Warning);
    // The end of the message describes why opening failed and may vary by platform, so only the
    // beginning is compared.
    EXPECT_EQ(log.Lines()[0].message.rfind("[AndroidPort/bundle] couldn't retarget missing.bundle: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.bundle.android")));
    // A folder cannot be read as a file either.
    log.Clear();
    std::filesystem::create_directory(dir.File("folder.bundle"));
    EXPECT_FALSE(R::Convert(dir.File("folder.bundle")));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].rfind("[AndroidPort/bundle] couldn't retarget folder.bundle: ", 0), 0u);
}

TEST(MobileAssetBundleRetargetConvert, FilesThatAreNotBundlesAreLeftWithoutALine) {
    // A signature cut short, another signature that shares its first five letters, and an empty
    // file. These are no failures, so no warning is expected.
    for (Bytes content : {Bytes{'U', 'n', 'i'}, Bytes{'U', 'n', 'i', 't', 'y', 'W', 'e', 'b', 0, 0, 0}, Bytes{}}) {
        ExpectLeftAlone(content);
    }
}

TEST(MobileAssetBundleRetargetConvert, ATemporaryFileOfAnEarlierRunIsOverwritten) {
    Bytes source = BuildBundle(SpecOf(MakeLayout(22, false, 19)));
    TempDir dir;
    std::string path = dir.File("a.bundle");
    WriteAll(path, source);
    // At 1 MB the leftover is longer than the result. If the old file were opened without being
    // cut, its 0xEE tail would remain behind the new bundle and the comparison at the end would
    // catch it.
    WriteAll(path + ".android", Bytes(1 << 20, 0xEE));
    engine::CapturingLog quiet;
    engine::ScopedLog scope(quiet);
    ASSERT_TRUE(R::Convert(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".android"));
    EXPECT_EQ(ReadAll(path), *R::Retarget(source, "a.bundle"));
}

TEST(MobileAssetBundleRetargetConvert, ALinkInPlaceOfTheTemporaryFileIsNotWrittenThrough) {
    Bytes source = BuildBundle(SpecOf(MakeLayout(22, false, 19)));
    TempDir dir;
    std::string path = dir.File("a.bundle");
    std::string precious = dir.File("precious.txt");
    WriteAll(path, source);
    WriteAll(precious, Bytes{'k', 'e', 'e', 'p'});
    // Opening the temporary path for writing in the plain way would follow this link and overwrite
    // the text file it points to.
    std::filesystem::create_symlink(precious, path + ".android");
    engine::CapturingLog quiet;
    engine::ScopedLog scope(quiet);
    ASSERT_TRUE(R::Convert(path));
    EXPECT_EQ(ReadAll(precious), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(ReadAll(path), *R::Retarget(source, "a.bundle"));
    // `exists` follows links, and the target is still there, so false here means that the link
    // itself is gone.
    EXPECT_FALSE(std::filesystem::exists(path + ".android"));
}

}  // namespace
}  // namespace vesk::bundles
