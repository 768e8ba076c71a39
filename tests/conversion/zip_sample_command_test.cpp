// `vesk zip-sample OUT FILE...` as a user runs it: what it packs is read
// before OUT is touched, and OUT is replaced only by a whole archive.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "converter_support.h"
#include "core/files.h"
#include "core/zip_archive.h"
#include "support/command.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using vesk::testing::ShellQuote;

// Running inside the folder lets the arguments and the expected messages use bare names. The
// arguments are left unquoted so that the shell splits them, stderr is merged into the output, and
// timeout ends a run that hangs.
vesk::testing::CommandResult ZipSample(const testing::ScratchDir& dir, const std::string& args) {
    return vesk::testing::RunCommand("cd " + ShellQuote(dir.Path().string()) + " && timeout 60 " + VESK_PROGRAM +
                                     " zip-sample " + args + " 2>&1");
}

// Every refusal leaves OUT as it was and makes no temporary file.
TEST(ZipSampleCommand, WhatCannotBePackedIsRefusedBeforeOutIsTouched) {
    testing::ScratchDir dir("zip-sample");
    const Bytes data{'d', 'a', 't', 'a'};
    core::WriteFile((dir / "data.txt").string(), data);
    core::WriteFile((dir / "r.md").string(), Bytes{'r'});
    core::WriteFile((dir / "old.zip").string(), data);
    // The target is relative to the link's own folder, so link.zip leads to data.txt there. The
    // second case needs this: OUT has another name but is the same file as an input.
    fs::create_symlink("data.txt", dir / "link.zip");
    fs::create_directory(dir / "folder");
    // Opening a pipe for reading blocks while nobody writes to it, so a command that simply opened
    // its inputs would run into the timeout.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"data.txt data.txt r.md", "vesk zip-sample: OUT data.txt is data.txt, one of the files to pack\n"},
        {"link.zip r.md data.txt", "vesk zip-sample: OUT link.zip is data.txt, one of the files to pack\n"},
        {"old.zip r.md missing.txt", "vesk zip-sample: missing.txt: No such file or directory\n"},
        {"old.zip folder", "vesk zip-sample: folder: a folder, not a file\n"},
        {"old.zip pipe", "vesk zip-sample: pipe: not a regular file\n"},
        {"folder r.md", "vesk zip-sample: folder is a folder, not a file\n"},
    };
    for (const auto& c : cases) {
        const vesk::testing::CommandResult r = ZipSample(dir, c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output, c.message) << c.args;
        // Checked after each case, since both files serve as OUT in some of them.
        EXPECT_EQ(core::ReadFile((dir / "data.txt").string()), data);
        EXPECT_EQ(core::ReadFile((dir / "old.zip").string()), data);
    }
    EXPECT_FALSE(fs::exists(dir / "old.zip.building"));
    EXPECT_FALSE(fs::exists(dir / "data.txt.building"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));

    // The same old.zip that the refusals left alone is now replaced, with inputs that can be
    // packed.
    const vesk::testing::CommandResult r = ZipSample(dir, "old.zip r.md data.txt");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "old.zip: 2 stored entries\n");
    core::ZipArchive zip((dir / "old.zip").string());
    // Fatal on a mismatch, because the next line indexes the second entry. Entries follow the
    // argument order, so r.md is 0 and data.txt is 1.
    ASSERT_EQ(zip.Entries().size(), 2u);
    EXPECT_EQ(zip.Entries()[1].name, "data.txt");
    EXPECT_EQ(zip.ReadAll(zip.Get("data.txt")), data);
}

}  // namespace
}  // namespace vesk
