// The patched-assembly cache key and the choice of patched assemblies.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/errors.h"
#include "core/files.h"
#include "core/sha256.h"
#include "patching/game_patches.h"
#include "patching/patch_cache.h"

namespace vesk::patching {
namespace {

namespace fs = std::filesystem;

class CacheKey : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("vesk-cache-key-" + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string File(const std::string& name, const Bytes& content) {
        std::string path = (dir / name).string();
        core::WriteFile(path, content);
        return path;
    }
    fs::path dir;
};

constexpr const char* kEmptyDigest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

TEST_F(CacheKey, IsTheTrimmedRevisionAndTheFileDigest) {
    std::string empty = File("empty.dll", {});
    EXPECT_EQ(PatchCache::Key("7", empty), std::string("7|") + kEmptyDigest);
    // White space around the revision, a line end included, does not count;
    // a revision of blanks only passes and leaves nothing before the bar.
    for (std::string_view revision : {"7\n", " 7 ", "\t7\r\n", "7\xC2\xA0"})
        EXPECT_EQ(PatchCache::Key(revision, empty), std::string("7|") + kEmptyDigest) << revision;
    EXPECT_EQ(PatchCache::Key("  ", empty), std::string("|") + kEmptyDigest);
    // Inner white space is kept.
    EXPECT_EQ(PatchCache::Key(" 7 b ", empty), std::string("7 b|") + kEmptyDigest);

    // "abc" has a well-known digest; a byte more than a buffer's worth
    // checks that the whole file is read.
    EXPECT_EQ(PatchCache::Key("r", File("abc.dll", {'a', 'b', 'c'})),
              "r|BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    Bytes big(70000, 0x5A);
    std::string bigPath = File("big.dll", big);
    EXPECT_EQ(PatchCache::Key("r", bigPath), "r|" + core::HexUpper(core::Sha256::Of(big)));
}

TEST_F(CacheKey, ChangesWithTheFileAndTheRevision) {
    Bytes content(300, 1);
    std::string key = PatchCache::Key("3", File("a.dll", content));
    content[150] = 2;
    EXPECT_NE(PatchCache::Key("3", File("b.dll", content)), key);
    EXPECT_NE(PatchCache::Key("4", File("a.dll", Bytes(300, 1))), key);
    EXPECT_EQ(PatchCache::Key("3", File("c.dll", Bytes(300, 1))), key);
}

TEST_F(CacheKey, FailsWithoutARevisionOrAReadableFile) {
    std::string file = File("a.dll", {1});
    for (const std::optional<std::string_view>& revision : {std::optional<std::string_view>{}, std::optional<std::string_view>{""}}) {
        try {
            PatchCache::Key(revision, file);
            FAIL() << "no error";
        } catch (const InvalidDataError& e) {
            EXPECT_EQ(e.Message(), "Missing patch cache revision.");
        }
    }
    // The revision is tested before the file is opened.
    EXPECT_THROW(PatchCache::Key("", (dir / "missing.dll").string()), InvalidDataError);
    EXPECT_THROW(PatchCache::Key("1", (dir / "missing.dll").string()), FileNotFoundError);
    EXPECT_THROW(PatchCache::Key("1", dir.string()), IoError);
}

TEST(GamePatchesChoice, PatchesExactlyTheThreeNames) {
    for (std::string_view name : {"Ceras", "Assembly-CSharp", "0Harmony"}) EXPECT_TRUE(GamePatches::Patches(name)) << name;
    for (std::string_view name : {"ceras", "assembly-csharp", "0harmony", "CERAS", "Ceras.Extra", "Assembly-CSharp-firstpass",
                                  "0Harmony2", "Harmony", "", "UnityEngine"})
        EXPECT_FALSE(GamePatches::Patches(name)) << name;
}

}  // namespace
}  // namespace vesk::patching
