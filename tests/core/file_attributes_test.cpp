#include "core/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "core/errors.h"

namespace vesk::core {
namespace {

namespace fs = std::filesystem;

// The kernel's form of an access ACL: version 2, then tag, permissions and
// id of each entry, little-endian. Named users and groups (tags 2 and 8)
// are nobody's.
std::string Acl(std::initializer_list<std::array<unsigned, 2>> entries) {
    std::string bytes = {2, 0, 0, 0};
    for (const auto& [tag, perm] : entries) {
        const bool named = tag == 0x02 || tag == 0x08;
        bytes += std::string{char(tag), 0, char(perm), 0};
        bytes += named ? std::string{char(0xFE), char(0xFF), 0, 0} : std::string(4, char(0xFF));
    }
    return bytes;
}

class FileAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vesk-attributes-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        from_ = dir_ + "/from";
        fd_ = ::open(from_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        ::close(fd_);
        fs::remove_all(dir_);
    }
    bool SetAcl(const std::string& acl) {
        return ::fsetxattr(fd_, "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    }
    std::string dir_, from_;
    int fd_ = -1;
};

// The group bits of a file with an ACL come from its group entry within
// the mask, never from the mask alone.
TEST_F(FileAttributes, GrantedModeTakesTheGroupsOwnBitsUnderAnAcl) {
    EXPECT_EQ(GrantedMode(fd_, S_IFREG | 04750), 04750u);  // no ACL: the mode as it stands
    const struct {
        std::string acl;
        mode_t mode, granted;
    } cases[] = {
        {Acl({{0x01, 6}, {0x02, 6}, {0x04, 4}, {0x10, 6}, {0x20, 4}}), 0664, 0644},  // group r--, mask rw-
        {Acl({{0x01, 6}, {0x02, 7}, {0x04, 7}, {0x10, 5}, {0x20, 0}}), 0650, 0650},  // group rwx, mask r-x
        {Acl({{0x01, 7}, {0x04, 0}, {0x08, 6}, {0x10, 6}, {0x20, 0}}), 02760, 02700},  // group ---
    };
    for (const auto& c : cases) {
        if (!SetAcl(c.acl)) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs: " << std::strerror(errno);
        EXPECT_EQ(GrantedMode(fd_, S_IFREG | c.mode), c.granted) << std::oct << c.mode;
    }
}

TEST_F(FileAttributes, EveryAttributeIsCopiedAndAFailureNamesIt) {
    if (::fsetxattr(fd_, "user.origin", "store", 5, 0) != 0 || ::fsetxattr(fd_, "user.empty", "", 0, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
    const std::string to = dir_ + "/to";
    ::close(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    CopyExtendedAttributes(fd_, to);
    char value[16] = {};
    EXPECT_EQ(::getxattr(to.c_str(), "user.origin", value, sizeof value), 5);
    EXPECT_STREQ(value, "store");
    EXPECT_EQ(::getxattr(to.c_str(), "user.empty", value, sizeof value), 0);
    try {
        CopyExtendedAttributes(fd_, dir_ + "/missing");
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        EXPECT_NE(e.Message().find(" on '" + dir_ + "/missing': No such file or directory"), std::string::npos) << e.Message();
    }
}

}  // namespace
}  // namespace vesk::core
