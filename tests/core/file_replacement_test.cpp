#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "core/errors.h"
#include "core/file_replacement.h"
#include "core/files.h"

namespace vesk::core {
namespace {

namespace fs = std::filesystem;

class FileReplacement : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_replace_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "out.bin").string();
        temp_ = path_ + ".new";
        WriteTextFile(path_, "old");
    }
    void TearDown() override { fs::remove_all(dir_); }

    static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

    fs::path dir_;
    std::string path_;
    std::string temp_;
};

TEST_F(FileReplacement, NewBytesTakeThePathAndNothingIsLeftBeside) {
    ReplaceFile(path_, temp_, Text("new bytes"));
    EXPECT_EQ(ReadTextFile(path_), "new bytes");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_)));
}

// Links at either name: the one at the temporary name is not written
// through, the one at the path is replaced itself; both targets keep their
// bytes.
TEST_F(FileReplacement, LinksAtEitherNameAreNeverWrittenThrough) {
    const std::string victim = (dir_ / "victim").string();
    WriteTextFile(victim, "precious");
    fs::create_symlink(victim, temp_);
    ReplaceFile(path_, temp_, Text("new"));
    EXPECT_EQ(ReadTextFile(victim), "precious");
    EXPECT_EQ(ReadTextFile(path_), "new");

    fs::remove(path_);
    fs::create_symlink(victim, path_);
    ReplaceFile(path_, temp_, Text("newer"));
    EXPECT_FALSE(fs::is_symlink(path_));
    EXPECT_EQ(ReadTextFile(path_), "newer");
    EXPECT_EQ(ReadTextFile(victim), "precious");
}

// A failure at any step leaves the old file whole and no temporary file.
TEST_F(FileReplacement, AFailedStepKeepsTheOldFileAndRemovesTheTemporaryOne) {
    EXPECT_THROW(ReplaceFile(path_, temp_, [](FileStream& f) {
                     f.Write(Text("half"));
                     throw IoError("disk gone");
                 }),
                 IoError);
    EXPECT_EQ(ReadTextFile(path_), "old");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_)));

    // The rename itself fails: a non-empty folder is in the way.
    const std::string folder = (dir_ / "folder").string();
    fs::create_directories(fs::path(folder) / "inside");
    try {
        ReplaceFile(folder, temp_, Text("x"));
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.Message()).find("Cannot rename"), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(fs::is_directory(fs::path(folder) / "inside"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_)));
}

TEST_F(FileReplacement, CommittingAFileThatIsNotThereIsAnError) {
    EXPECT_THROW(CommitReplacement(temp_, path_), IoError);
    EXPECT_EQ(ReadTextFile(path_), "old");
    WriteTextFile(temp_, "made elsewhere");
    CommitReplacement(temp_, path_);
    EXPECT_EQ(ReadTextFile(path_), "made elsewhere");
}

}  // namespace
}  // namespace vesk::core
