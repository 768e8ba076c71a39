// `vesk patch` as a user runs it: the patch log and the key on stdout, the
// error on stderr with a non-zero exit, and never the input overwritten.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/files.h"
#include "il_test_util.h"
#include "patching_test_util.h"
#include "platform/il/module.h"

namespace vesk::patching {
namespace {

namespace fs = std::filesystem;
using il::test::Quote;

// The arguments go into one shell command line as they stand, so callers pass each path through
// Quote. The output of the result holds the error text as well, which lets the failure tests
// compare it whole.
il::test::RunResult Patch(const std::string& args) { return il::test::Run(std::string(VESK_PROGRAM) + " patch " + args); }

TEST(PatchCommand, PatchesGameAssembliesAndMods) {
    std::string dir = il::test::TempFolder("patch-command");
    std::string game = test::FixturePath("Assembly-CSharp.dll"), out = dir + "/Assembly-CSharp.dll";
    // The blanks around the revision are deliberate: the key line below must begin with "key 4|",
    // so ' 4 ' has to be trimmed before it enters the key.
    il::test::RunResult r = Patch("--name Assembly-CSharp --in " + Quote(game) + " --bridge " +
                                  Quote(test::FixturePath("VESKMobile.dll")) + " --out " + Quote(out) + " --revision ' 4 '");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
    // of the key is left unchecked.
    EXPECT_EQ(r.output.rfind("key 4|", 0), 0u) << r.output;
    // The counts belong to this pair of fixtures: a patch added, or a fixture built from other
    // sources, changes 62 and 2 here.
    EXPECT_NE(r.output.find("\n  patches: 62 applied, 0 missing, 2 paths fixed\nwrote " + out + "\n"), std::string::npos)
        << r.output;
    // Reading the result back as a module throws when the image written is malformed, which the
    // log alone would not show.
    EXPECT_NO_THROW(il::Module::Read(Share(core::ReadFile(out))));

    // A mod is patched with --mod in place of a name and a bridge, and its bundles land in the
    // --unpack folder.
    std::string mod = dir + "/BundleMod.dll";
    r = Patch("--mod --in " + Quote(test::FixturePath("BundleMod.dll")) + " --out " + Quote(mod) + " --unpack " +
              Quote(dir + "/bundles"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir + "/bundles/Alpha.bundle"));
    // An assembly with nothing to patch is still copied to --out. The output is compared whole, so
    // a key line or a patch count here would fail the test.
    r = Patch("--name UnityEngine --in " + Quote(test::FixturePath("UnityEngine.dll")) + " --out " + Quote(dir + "/u.dll"));
    EXPECT_EQ(r.output, "unchanged, copied to " + dir + "/u.dll\n");
    fs::remove_all(dir);
}

TEST(PatchCommand, FailuresSayWhyAndKeepTheInput) {
    std::string dir = il::test::TempFolder("patch-command");
    std::string game = dir + "/Assembly-CSharp.dll";
    fs::copy_file(test::FixturePath("Assembly-CSharp.dll"), game);
    Bytes before = core::ReadFile(game);
    // This bridge lacks a method that the patches call. The failure comes while patching, hence
    // exit code 1, and no output file may be left.
    il::test::RunResult r = Patch("--name Assembly-CSharp --in " + Quote(game) + " --bridge " +
                                  Quote(test::FixturePath("nolimit/VESKMobile.dll")) + " --out " + Quote(dir + "/o.dll"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "vesk patch: " + game + " (with the bridge " + test::FixturePath("nolimit/VESKMobile.dll") +
                            "): Method 'VESKHooks.FrameLimitSetting' not found.\n");
    EXPECT_FALSE(fs::exists(dir + "/o.dll"));
    // The same file as --in, spelled with "/./": comparing the two strings would miss it. Exit
    // code 2 marks a refused command line, against 1 for a patch that failed.
    r = Patch("--name Assembly-CSharp --in " + Quote(game) + " --out " + Quote(dir + "/./Assembly-CSharp.dll"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(core::ReadFile(game), before);
    // With neither a name nor an output the command line is incomplete, which is also exit code 2.
    EXPECT_EQ(Patch("--in " + Quote(game)).exitCode, 2);
    // A damaged image: the message names the file it concerns.
    const std::string text = dir + "/notes.dll";
    core::WriteFile(text, Bytes{'n', 'o', 't', 'e', 's'});
    r = Patch("--name Assembly-CSharp --in " + Quote(text) + " --out " + Quote(dir + "/o.dll"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "vesk patch: " + text + ": The image is not a PE file.\n");
    // The same damaged bytes, now given as the bridge: the message must name the bridge and not
    // the intact --in file.
    r = Patch("--name Assembly-CSharp --in " + Quote(game) + " --bridge " + Quote(text) + " --out " + Quote(dir + "/o.dll"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "vesk patch: " + text + ": The image is not a PE file.\n");
    EXPECT_FALSE(fs::exists(dir + "/o.dll"));
    fs::remove_all(dir);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bytes of an assembly's user string: UTF-16, as ldstr loads it.
bool HoldsUserString(const Bytes& image, const std::string& text) {
    // Each character becomes its own byte and a zero byte, so "un" is looked for as 75 00 6E 00.
    // That is right for ASCII text only.
    Bytes utf16;
    for (char c : text) {
        utf16.push_back(static_cast<std::uint8_t>(c));
        utf16.push_back(0);
    }
    // The length in front of a user string is not compared, so a longer string that contains the
    // text counts as a match too.
    return std::search(image.begin(), image.end(), utf16.begin(), utf16.end()) != image.end();
}

// --out is never an input, and is replaced only by a whole new file: a
// full disk or a file-size limit leaves the one there as it was.
TEST(PatchCommand, TheOutputIsNeverAnInputAndIsReplacedOnlyWhole) {
    std::string dir = il::test::TempFolder("patch-command");
    const std::string game = dir + "/A.dll", bridge = dir + "/br.dll", out = dir + "/out.dll";
    fs::copy_file(test::FixturePath("Assembly-CSharp.dll"), game);
    fs::copy_file(test::FixturePath("VESKMobile.dll"), bridge);
    fs::create_symlink(bridge, dir + "/link-to-bridge.dll");
    const Bytes gameBytes = core::ReadFile(game), bridgeBytes = core::ReadFile(bridge);
    const std::string args = "--name Assembly-CSharp --in " + Quote(game) + " --bridge " + Quote(bridge) + " --out ";
    // Three ways to name an input: the bridge's own path, a link that leads to it, and another
    // spelling of --in. The message repeats the target as it was typed.
    for (const std::string& target : {bridge, dir + "/link-to-bridge.dll", dir + "/./A.dll"}) {
        const il::test::RunResult r = Patch(args + Quote(target));
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_TRUE(Contains(r.output, "vesk patch: the output " + target + " would replace the input ")) << r.output;
    }
    EXPECT_EQ(core::ReadFile(game), gameBytes);
    EXPECT_EQ(core::ReadFile(bridge), bridgeBytes);
    // The link must survive as a link: replacing it with a regular file would leave the bridge's
    // bytes intact and still change what the user had.
    EXPECT_TRUE(fs::is_symlink(dir + "/link-to-bridge.dll"));

    // A whole output has to exist first, since the limited run below is judged by whether these
    // bytes are still there.
    ASSERT_EQ(Patch(args + Quote(out)).exitCode, 0);
    const Bytes patched = core::ReadFile(out);
    // The limit is set in the shell that starts the program and is inherited by it, so the test
    // process keeps its own. Sixteen blocks are at most 16 KiB, too little for the patched
    // assembly.
    const il::test::RunResult limited = il::test::Run("ulimit -f 16 && " + std::string(VESK_PROGRAM) + " patch " + args + Quote(out));
    EXPECT_EQ(limited.exitCode, 1) << limited.output;
    // The error names the ".building" file, which shows that the new bytes go beside the output
    // first. The message can appear only if SIGXFSZ does not end the program, as it would by
    // default.
    EXPECT_TRUE(Contains(limited.output, "vesk patch: Cannot write '" + out + ".building': File too large")) << limited.output;
    EXPECT_EQ(core::ReadFile(out), patched);
    EXPECT_FALSE(fs::exists(out + ".building"));
    fs::remove_all(dir);
}

// --in and --bridge must be regular files: a FIFO would block the read.
TEST(PatchCommand, InputsThatAreNoRegularFilesAreRefused) {
    std::string dir = il::test::TempFolder("patch-command");
    const std::string fifo = dir + "/pipe.dll";
    // Nothing ever opens this pipe for writing, so a plain open for reading would wait without
    // end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string game = Quote(test::FixturePath("Assembly-CSharp.dll")), out = Quote(dir + "/o.dll");
    const struct {
        std::string args, message;
    } cases[] = {
        {"--name Assembly-CSharp --in " + Quote(fifo) + " --out " + out, "vesk patch: --in " + fifo + ": not a regular file\n"},
        {"--mod --in " + Quote(dir) + " --out " + out, "vesk patch: --in " + dir + ": a folder, not a file\n"},
        {"--name Assembly-CSharp --in " + game + " --bridge " + Quote(fifo) + " --out " + out,
         "vesk patch: --bridge " + fifo + ": not a regular file\n"},
    };
    for (const auto& c : cases) {
        // If the program did block, timeout would end it after 20 seconds with exit code 124, so
        // the case fails and the suite goes on.
        const il::test::RunResult r = il::test::Run("timeout 20 " + std::string(VESK_PROGRAM) + " patch " + c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output, c.message);
    }
    EXPECT_FALSE(fs::exists(dir + "/o.dll"));
    fs::remove_all(dir);
}

// Unpacking never writes through a link, tells of a file of the user's
// that it replaces, stores the folder as an absolute path, and leaves
// nothing of its own behind when the patch fails.
TEST(PatchCommand, UnpackingKeepsWhatTheFolderHeld) {
    std::string dir = il::test::TempFolder("patch-command");
    const std::string mod = Quote(test::FixturePath("BundleMod.dll"));
    fs::create_directories(dir + "/victim");
    fs::create_directories(dir + "/un");
    core::WriteFile(dir + "/victim/precious.txt", Bytes{'k', 'e', 'e', 'p'});
    // A relative link is resolved from the folder that holds it, so from "un" this one leads to
    // victim/precious.txt. Writing through it would destroy the "keep" bytes checked below.
    fs::create_symlink("../victim/precious.txt", dir + "/un/Alpha.bundle");
    core::WriteFile(dir + "/un/Beta.bundle", Bytes{'m', 'i', 'n', 'e'});
    // The commands run inside the temporary folder so that --out and --unpack can be relative,
    // while the messages and the stored path are expected in absolute form.
    const std::string in = "cd " + Quote(dir) + " && " + VESK_PROGRAM + " patch --mod --in " + mod;
    il::test::RunResult r = il::test::Run(in + " --out m.dll --unpack un");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "replacing the link " + dir + "/un/Alpha.bundle with a file (what it points to is left alone)\n"))
        << r.output;
    EXPECT_TRUE(Contains(r.output, "replacing " + dir + "/un/Beta.bundle, which held other bytes\n")) << r.output;
    EXPECT_EQ(core::ReadFile(dir + "/victim/precious.txt"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::is_symlink(dir + "/un/Alpha.bundle"));
    // The folder was given as "un", yet the mod must load the bundle by its full path, since its
    // working folder at run time may be another one.
    EXPECT_TRUE(HoldsUserString(core::ReadFile(dir + "/m.dll"), dir + "/un/Alpha.bundle"));
    // A second run finds its own bundles and says nothing of them.
    r = il::test::Run(in + " --out m.dll --unpack un");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "replacing")) << r.output;

    // The assembly cannot be written: no bundle is left in the new folder.
    r = il::test::Run(in + " --out missing/m.dll --unpack fresh");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "vesk patch: Cannot open 'missing/m.dll.building': No such file or directory\n")) << r.output;
    // Either outcome is accepted: the folder was never made, or it was made and emptied again.
    EXPECT_TRUE(!fs::exists(dir + "/fresh") || fs::is_empty(dir + "/fresh"));
    fs::remove_all(dir);
}

// Every command answers --help and -h with its usage, and touches nothing.
TEST(PatchCommand, EveryCommandAnswersHelp) {
    std::string dir = il::test::TempFolder("patch-command");
    for (const char* command : {"convert", "patch", "retarget", "zip-sample"}) {
        for (const char* help : {"--help", "-h"}) {
            // The stray "x" shows that help wins over the other arguments. Running in an empty
            // folder makes a file created under a relative name visible to the check at the end.
            const il::test::RunResult r = il::test::Run("cd " + Quote(dir) + " && " + VESK_PROGRAM + " " + command + " " +
                                                        help + " x");
            EXPECT_EQ(r.exitCode, 0) << command << " " << help << "\n" << r.output;
            EXPECT_EQ(r.output.rfind("usage: vesk " + std::string(command) + " ", 0), 0u) << r.output;
        }
    }
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vesk::patching
