// `vesk convert` as a user runs it: progress on stdout, on failure the step
// and the error on stderr and a non-zero exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "converter_support.h"
#include "core/files.h"
#include "core/zip_archive.h"
#include "support/command.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;  // stdout and stderr together
};

// The redirection merges stderr into the captured output, so the tests can look for progress and
// error text in one string. The arguments reach the shell as they are, with spaces between them.
Result RunConvert(const std::string& args) {
    vesk::testing::CommandResult run =
        vesk::testing::RunCommand(std::string(VESK_PROGRAM) + " convert " + args + " 2>&1");
    return {run.exitCode, run.output};
}

TEST(ConvertCommand, ConvertsAndReportsProgressAsPlainLines) {
    testing::ScratchDir dir("cmd");
    std::string obb = (dir / "main.obb").string();
    Result r = RunConvert("--package " + testing::SamplePackage().string() + " --game " + testing::SampleGame().string() +
                   " --out " + obb + " --build-id abc");
    ASSERT_EQ(r.status, 0) << r.out;
    // The line breaks on both sides are part of the search, which proves that the message stands
    // on a line of its own.
    EXPECT_NE(r.out.find("\nConverting level0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nConverting game data 100%\nMerging game settings\n"), std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);  // not a terminal: no updating line
    core::ZipArchive zip(obb);
    // The build id given on the command line names the first entry, and the marker that describes
    // the source game comes last.
    EXPECT_EQ(zip.Entries().front().name, "assets/abc");
    EXPECT_EQ(zip.Entries().back().name, "assets/vesk-game.txt");
}

TEST(ConvertCommand, FailuresSayWhatAndWhere) {
    testing::ScratchDir dir("cmd");
    fs::path game = dir / "game";
    testing::CopySampleGame(game);
    // Cuts the level short in the copied game, so the shared sample stays whole for other tests.
    // The conversion then fails within this file, and the message has to name it.
    fs::resize_file(game / "level1", 300);
    std::string obb = (dir / "main.obb").string();
    std::string common = " --out " + obb + " --build-id abc";
    Result damaged = RunConvert("--package " + testing::SamplePackage().string() + " --game " + game.string() + common);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.out.find("vesk convert: failed while converting level1: OutOfRangeError: "), std::string::npos)
        << damaged.out;

    // The game is still damaged here, yet the missing package must be the reported error: the type
    // trees are read from the package before any level is converted.
    Result noPackage = RunConvert("--package " + (dir / "none.apk").string() + " --game " + game.string() + common);
    EXPECT_EQ(noPackage.status, 1);
    EXPECT_NE(noPackage.out.find("failed while reading the type trees from"), std::string::npos) << noPackage.out;

    // A command line without the required options ends with status 2, apart from the 1 of a
    // conversion that was started and failed.
    EXPECT_EQ(RunConvert("--game " + game.string()).status, 2);
}

}  // namespace
}  // namespace vesk
