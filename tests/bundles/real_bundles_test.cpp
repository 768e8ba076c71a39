// The bundles that the engine itself built: every shape of them must come
// out the same from both paths, target Android throughout, and keep every
// other byte of their content.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bundle_test_support.h"
#include "bundles/mobile_asset_bundle_retarget.h"
#include "platform/engine/engine_log.h"

namespace vesk::bundles {
namespace {

using R = MobileAssetBundleRetarget;
using namespace testing;

// The first test below puts every name here through all its checks, so a bundle added must hold at
// least one serialized file, and none that targets Android already.
const char* const kRealBundles[] = {
    "scenes_2019.4.0f1.bundle",    "scenes_2020.3.0f1.bundle",        "scenes_2021.3.0f1.bundle",
    "scenes_2022.1.20f1.bundle",   "assetbundle_2021.3.0f1.bundle",   "webgl_2022.3.10f1_data.unity3d",
};

std::string RealPath(const std::string& name) { return std::string(VESK_FIXTURES) + "/real/" + name; }

// Converts each bundle twice, in memory with Retarget and on disk with Convert, and requires the
// same bytes from both. The result is then parsed and compared with the source part by part.
TEST(RealBundles, RetargetAndConvertAgreeAndKeepTheContent) {
    for (const char* name : kRealBundles) {
        SCOPED_TRACE(name);
        const Bytes source = ReadAll(RealPath(name));
        const ParsedBundle original = ParseBundle(source);

        engine::CapturingLog log;
        std::optional<Bytes> out;
        {
            // The inner braces end this log's scope before Convert gets its own, which keeps the
            // messages of the two paths apart.
            engine::ScopedLog scope(log);
            out = R::Retarget(source, name);
        }
        // An empty result means that nothing needed a change, as the repeat at the end of the loop
        // expects; here it would leave nothing to compare.
        ASSERT_TRUE(out);

        TempDir dir;
        const std::string path = dir.File(name);
        std::filesystem::copy_file(RealPath(name), path);
        // copy_file also copies the permission bits, so a read-only fixture would give a read-only
        // copy.
        std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        engine::CapturingLog convertLog;
        bool converted;
        {
            engine::ScopedLog scope(convertLog);
            converted = R::Convert(path);
        }
        ASSERT_TRUE(converted);
        EXPECT_FALSE(std::filesystem::exists(path + ".android"));
        const Bytes file = ReadAll(path);
        EXPECT_EQ(file, *out);
        // Convert must log what Retarget logs and then one summary line with the sizes before and
        // after.
        std::vector<std::string> expectedLog = log.Messages();
        expectedLog.push_back("[AndroidPort/bundle] retargeted " + std::string(name) + " (" +
                              std::to_string(source.size()) + " -> " + std::to_string(file.size()) + ")");
        EXPECT_EQ(convertLog.Messages(), expectedLog);

        const ParsedBundle parsed = ParseBundle(file);
        // The flags are expected to be the same for every bundle, whatever the source had.
        EXPECT_EQ(parsed.flags, 0x40u);
        EXPECT_EQ(parsed.totalSize, static_cast<std::int64_t>(file.size()));
        EXPECT_EQ(parsed.formatVersion, original.formatVersion);
        EXPECT_EQ(parsed.engineRevision, original.engineRevision);
        ASSERT_EQ(parsed.nodes.size(), original.nodes.size());
        // Names, offsets and sizes stay as they were, so the source's node offsets are valid in
        // the new payload too, which the loop below relies on.
        for (std::size_t i = 0; i < parsed.nodes.size(); ++i) {
            EXPECT_EQ(parsed.nodes[i].name, original.nodes[i].name);
            EXPECT_EQ(parsed.nodes[i].offset, original.nodes[i].offset);
            EXPECT_EQ(parsed.nodes[i].size, original.nodes[i].size);
        }
        // The last block is left out because it holds the remainder: a payload of 300000 bytes
        // would split into 131072, 131072 and 37856. Writing i + 1 < size also avoids the
        // wraparound of size - 1 on an empty list.
        for (std::size_t i = 0; i + 1 < parsed.blocks.size(); ++i) EXPECT_EQ(parsed.blocks[i].uncompressed, 131072u);

        // The joined payload is the source's but for the platform fields.
        ASSERT_EQ(parsed.payload.size(), original.payload.size());
        // Starts from the source's payload and takes over just the four platform bytes of each
        // serialized file from the result. Any other byte that changed then fails the comparison
        // of the whole payload.
        Bytes expected = original.payload;
        int serialized = 0;
        for (const TestNode& node : original.nodes) {
            // Flag 4 marks a serialized file; other nodes have no platform field and must come
            // through unchanged.
            if (!(node.flags & 4)) continue;
            ++serialized;
            EXPECT_EQ(PlatformOf(parsed.payload, node.offset), 13) << node.name;
            bool big = false;
            std::size_t at = PlatformOffset(expected, node.offset, big);
            // Copying the result's bytes avoids encoding 13 in the file's own byte order; its
            // value was checked just above.
            std::copy(parsed.payload.begin() + static_cast<long>(at), parsed.payload.begin() + static_cast<long>(at) + 4,
                      expected.begin() + static_cast<long>(at));
        }
        // Without this, a bundle with no serialized file would pass without testing any platform
        // change.
        EXPECT_GT(serialized, 0);
        EXPECT_EQ(parsed.payload, expected);
        int lines = 0;
        for (const std::string& line : log.Messages())
            lines += line.find(" -> android") != std::string::npos ? 1 : 0;
        EXPECT_EQ(lines, serialized) << "every serialized file targeted another platform before";

        // Retargeted once, the bundle needs nothing more on either path.
        engine::CapturingLog again;
        // This scope lasts to the end of the loop body, so it catches messages from both calls
        // below.
        engine::ScopedLog scope(again);
        EXPECT_FALSE(R::Retarget(file, name));
        EXPECT_FALSE(R::Convert(path));
        EXPECT_FALSE(std::filesystem::exists(path + ".android"));
        EXPECT_EQ(ReadAll(path), file);
        EXPECT_TRUE(again.Messages().empty());
    }
}

// Runs the built program itself, with two files in one call, and judges it by exit status and
// printed lines.
TEST(RealBundles, TheRetargetCommandConvertsEachFile) {
    const std::string vesk = VESK_PROGRAM;
    TempDir dir;
    for (const char* name : {"scenes_2022.1.20f1.bundle", "webgl_2022.3.10f1_data.unity3d"}) {
        std::filesystem::copy_file(RealPath(name), dir.File(name));
        std::filesystem::permissions(dir.File(name), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
    const std::string out = dir.File("out.txt");
    const std::string files = dir.File("scenes_2022.1.20f1.bundle") + " " + dir.File("webgl_2022.3.10f1_data.unity3d");
    // The order of the redirections matters: 2>&1 after the file sends both streams into it.
    EXPECT_EQ(std::system((vesk + " retarget " + files + " > " + out + " 2>&1").c_str()), 0);
    std::string text;
    for (std::uint8_t c : ReadAll(out)) text.push_back(static_cast<char>(c));
    EXPECT_NE(text.find("[AndroidPort/bundle] retargeted scenes_2022.1.20f1.bundle ("), std::string::npos) << text;
    EXPECT_NE(text.find("[AndroidPort/bundle] retargeted webgl_2022.3.10f1_data.unity3d ("), std::string::npos) << text;
    // Run again: nothing needs a change, which is success too.
    EXPECT_EQ(std::system((vesk + " retarget " + files + " > " + out + " 2>&1").c_str()), 0);
    // A file that cannot be converted makes the run fail.
    const Bytes whole = ReadAll(RealPath("scenes_2021.3.0f1.bundle"));
    // The first 2000 bytes still pass for a bundle, so the run reports a failed conversion rather
    // than a file of another kind.
    WriteAll(dir.File("broken.bundle"), Bytes(whole.begin(), whole.begin() + 2000));
    EXPECT_NE(std::system((vesk + " retarget " + dir.File("broken.bundle") + " > " + out + " 2>&1").c_str()), 0);
    // The shell's > empties the output file on each run; text is cleared as well, so the last
    // check sees the failed run alone.
    text.clear();
    for (std::uint8_t c : ReadAll(out)) text.push_back(static_cast<char>(c));
    EXPECT_NE(text.find("[AndroidPort/bundle] couldn't retarget broken.bundle: "), std::string::npos) << text;
}

}  // namespace
}  // namespace vesk::bundles
