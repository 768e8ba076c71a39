// The whole-file helpers for folders that other apps can change: none of
// them reads or writes through a link planted there.

#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/errors.h"
#include "core/file_stream.h"

namespace vesk::core {
namespace {

namespace fs = std::filesystem;

// The "private" folder stands for what must not be reached. One link leads to a file in it, the
// other to a name that does not exist, where a write that followed the link would create a file.
class SharedFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vesk_core_shared_" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left, since creating a link
        // over an existing name fails.
        fs::remove_all(root_);
        fs::create_directories(root_ / "private");
        WriteTextFile(At("private/file.txt"), "private");
        fs::create_symlink(At("private/file.txt"), At("link"));
        fs::create_symlink(At("private/missing.txt"), At("dangling"));
        ::mkfifo(At("pipe").c_str(), 0644);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string At(const std::string& relative) const { return (root_ / relative).string(); }
    // Gives the message of an IoError, or "no error" when the call returns, which matches none of
    // the expected texts. Other exceptions pass through and fail the test.
    std::string IoMessage(const std::function<void()>& call) const {
        try {
            call();
        } catch (const IoError& e) {
            return e.Message();
        }
        return "no error";
    }
    // Nothing that a link led to was written or made.
    void ExpectPrivateUntouched() const {
        EXPECT_EQ(ReadTextFile(At("private/file.txt")), "private");
        EXPECT_FALSE(fs::exists(fs::symlink_status(At("private/missing.txt"))));
    }
    fs::path root_;
};

// "'<path>'" + rest, built by appending: g++ 12 at -O3 misreads a short
// literal prepended to a string as an overlapping copy (-Wrestrict).
std::string Quoted(const std::string& path, const char* rest) {
    // Quoted("/a", " is a link") gives '/a' is a link, with the quotes around the path only.
    std::string text(1, '\'');
    text.append(path).append("'").append(rest);
    return text;
}

TEST_F(SharedFilesTest, ReadsAndOpensRefuseLinksAndWhatIsNoRegularFile) {
    for (const char* name : {"link", "dangling"}) {
        EXPECT_EQ(IoMessage([&] { ReadRegularFile(At(name)); }), Quoted(At(name), " is a link, which is not followed."));
        // The text is the system's for ELOOP, which open gives for a link in the last place when
        // told not to follow it.
        EXPECT_EQ(IoMessage([&] { FileStream(At(name), FileMode::Overwrite); }),
                  "Cannot open '" + At(name) + "': Too many levels of symbolic links");
        EXPECT_EQ(IoMessage([&] { CopyNewFile(At(name), At("copy")); }), Quoted(At(name), " is a link, which is not followed."));
    }
    // A pipe neither blocks the open nor passes for a file.
    EXPECT_EQ(IoMessage([&] { ReadRegularFile(At("pipe")); }), Quoted(At("pipe"), " is not a regular file."));
    // A refused copy must not leave an empty destination behind; the successful copy below also
    // needs the name to be free.
    EXPECT_FALSE(fs::exists(At("copy")));
    ExpectPrivateUntouched();
    EXPECT_EQ(ReadRegularFile(At("private/file.txt")), ReadFile(At("private/file.txt")));
    // The result is the number of bytes copied: "private" has 7.
    EXPECT_EQ(CopyNewFile(At("private/file.txt"), At("copy")), 7u);
    EXPECT_EQ(ReadTextFile(At("copy")), "private");
}

TEST_F(SharedFilesTest, WritesReplaceALinkByAFileOfTheirOwn) {
    for (const char* name : {"link", "dangling"}) {
        WriteRegularTextFile(At(name), "mine");
        // symlink_status looks at the name itself; plain status would follow a link and accept its
        // target.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(At(name)))) << name;
        EXPECT_EQ(ReadTextFile(At(name)), "mine");
    }
    ExpectPrivateUntouched();
    // False in both cases: "link" is a regular file since the loop above, and "nothing" does not
    // exist.
    EXPECT_FALSE(RemoveLink(At("link")));
    EXPECT_FALSE(RemoveLink(At("nothing")));
}

TEST_F(SharedFilesTest, FoldersAreMadeOnlyWhereEachIsAFolder) {
    // "shared" does not exist yet, so the root is made along with the folders below it.
    MakeFoldersWithoutLinks(At("shared"), At("shared/a/b"));
    EXPECT_TRUE(fs::is_directory(At("shared/a/b")));
    fs::create_directory_symlink(At("private"), At("shared/a/linked"));
    fs::create_directory_symlink(At("private"), At("linked-root"));
    struct Case {
        std::string root, folder, refused;
    } cases[] = {
        {At("shared"), At("shared/a/linked/c"), At("shared/a/linked")},
        {At("linked-root"), At("linked-root/c"), At("linked-root")},
    };
    // The message names the link that stopped the call, not the folder asked for. The root is
    // checked as well as the parts below it.
    for (const Case& c : cases)
        EXPECT_EQ(IoMessage([&] { MakeFoldersWithoutLinks(c.root, c.folder); }),
                  Quoted(c.refused, " is a link, which is not followed."));
    EXPECT_EQ(IoMessage([&] { MakeFoldersWithoutLinks(At("shared"), At("private/c")); }),
              Quoted(At("private/c"), " is not inside '") + At("shared") + "'.");
    EXPECT_EQ(fs::directory_iterator(At("private"))->path().filename(), "file.txt");
    // Both links lead to "private", so a folder made through either of them would show up here as
    // "c".
    EXPECT_FALSE(fs::exists(At("private/c")));
}

}  // namespace
}  // namespace vesk::core
