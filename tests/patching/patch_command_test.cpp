// `vesk patch` as a user runs it: the patch log and the key on stdout, the
// error on stderr with a non-zero exit, and never the input overwritten.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "il_test_util.h"
#include "patching_test_util.h"
#include "platform/il/module.h"

namespace vesk::patching {
namespace {

namespace fs = std::filesystem;
using il::test::Quote;

// The arguments go into the command line as they stand, so callers wrap paths in Quote; a bare
// path with a space would split in two.
il::test::RunResult Patch(const std::string& args) { return il::test::Run(std::string(VESK_PROGRAM) + " patch " + args); }

TEST(PatchCommand, PatchesGameAssembliesAndMods) {
    std::string dir = il::test::TempFolder("patch-command");
    std::string game = test::FixturePath("Assembly-CSharp.dll"), out = dir + "/Assembly-CSharp.dll";
    // The revision is passed with blanks around it, and the key below still has to start with "key
    // 4|", so the program must trim the value.
    il::test::RunResult r = Patch("--name Assembly-CSharp --in " + Quote(game) + " --bridge " +
                                  Quote(test::FixturePath("VESKMobile.dll")) + " --out " + Quote(out) + " --revision ' 4 '");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // rfind with position 0 can match only at the start, so a result of 0 means the output begins
    // with this text.
    EXPECT_EQ(r.output.rfind("key 4|", 0), 0u) << r.output;
    // The counts belong to this fixture: a change to the patch set or to the fixture assembly
    // changes 62 and 2 here too.
    EXPECT_NE(r.output.find("\n  patches: 62 applied, 0 missing, 2 paths fixed\nwrote " + out + "\n"), std::string::npos)
        << r.output;
    EXPECT_NO_THROW(il::Module::Read(Share(core::ReadFile(out))));

    std::string mod = dir + "/BundleMod.dll";
    r = Patch("--mod --in " + Quote(test::FixturePath("BundleMod.dll")) + " --out " + Quote(mod) + " --unpack " +
              Quote(dir + "/bundles"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir + "/bundles/Alpha.bundle"));
    // With nothing to patch the file is still written to the output path, and the whole output is
    // that one line, without a key or patch log.
    r = Patch("--name UnityEngine --in " + Quote(test::FixturePath("UnityEngine.dll")) + " --out " + Quote(dir + "/u.dll"));
    EXPECT_EQ(r.output, "unchanged, copied to " + dir + "/u.dll\n");
    fs::remove_all(dir);
}

TEST(PatchCommand, FailuresSayWhyAndKeepTheInput) {
    std::string dir = il::test::TempFolder("patch-command");
    std::string game = dir + "/Assembly-CSharp.dll";
    fs::copy_file(test::FixturePath("Assembly-CSharp.dll"), game);
    // The bytes are kept from before both runs, so the comparison further down covers the failed
    // patch as well as the refused output path.
    Bytes before = core::ReadFile(game);
    // This bridge fixture lacks a method that the patches call. The run ends with 1, leaving no
    // partial output file behind.
    il::test::RunResult r = Patch("--name Assembly-CSharp --in " + Quote(game) + " --bridge " +
                                  Quote(test::FixturePath("nolimit/VESKMobile.dll")) + " --out " + Quote(dir + "/o.dll"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "vesk patch: MissingMethodError: Method 'VESKHooks.FrameLimitSetting' not found.\n");
    EXPECT_FALSE(fs::exists(dir + "/o.dll"));
    // The "/./" makes the output path differ from the input as text while naming the same file, so
    // comparing the two strings would not catch it.
    r = Patch("--name Assembly-CSharp --in " + Quote(game) + " --out " + Quote(dir + "/./Assembly-CSharp.dll"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(core::ReadFile(game), before);
    // Neither a name, a mod flag nor an output is given, which counts as a usage error: 2, not 1.
    EXPECT_EQ(Patch("--in " + Quote(game)).exitCode, 2);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vesk::patching
