/*
 * Reads the extended attributes of an open file, either to work out the permission bits its access
 * ACL really grants or to copy them all to another path. Both jobs fetch values through
 * ReadGrowing, which copes with a value that changes size in between. They treat failure
 * differently: GrantedMode falls back to the mode it was given, while CopyExtendedAttributes
 * throws unless there was nothing to copy.
 */
#include "core/file_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/errors.h"

namespace vesk::core {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
// The kernel's form of an ACL: a 4-byte version, then entries of a 16-bit
// tag, 16-bit permissions and a 32-bit id, all little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kGroupObject = 0x04, kMask = 0x10;

bool NoAttributes(int error) { return error == ENOTSUP || error == ENODATA; }

// Reads a value whose size may change between the two calls.
template <typename Read>
bool ReadGrowing(std::vector<char>& buffer, Read read) {
    // A call with size 0 only reports the size needed. If the value grows before the second call,
    // that one fails with ERANGE and the loop asks again; if it shrinks, the buffer is cut to what
    // was read. On false, errno still tells the caller why.
    for (;;) {
        ssize_t size = read(nullptr, 0);
        if (size < 0) return false;
        buffer.resize(static_cast<std::size_t>(size));
        size = read(buffer.data(), buffer.size());
        if (size >= 0) {
            buffer.resize(static_cast<std::size_t>(size));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

std::uint16_t Le16(const char* p) {
    // Plain char may be signed, so without the casts a byte of 0x80 or more would spread its sign
    // over the upper bits. Bytes 0x34, 0x12 give 0x1234.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}

}  // namespace

mode_t GrantedMode(int fd, mode_t mode) {
    std::vector<char> acl;
    if (!ReadGrowing(acl, [&](char* data, std::size_t size) { return ::fgetxattr(fd, kAccessAcl, data, size); }))
        return mode & 07777;
    // The length must be 4 + 8n, so 28 passes and 30 does not. It is tested first, which keeps the
    // version read and the loop below inside the buffer.
    if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 ||
        (Le16(acl.data()) | std::uint32_t(Le16(acl.data() + 2)) << 16) != kAclVersion)
        return mode & 07777;
    // -1 marks an entry not seen, as 0 is a valid permission set. Unless both turn up, the group
    // bits of `mode` are kept.
    int group = -1, mask = -1;
    for (std::size_t at = 4; at < acl.size(); at += 8) {
        const std::uint16_t tag = Le16(acl.data() + at), perm = Le16(acl.data() + at + 2) & 7;
        if (tag == kGroupObject) group = perm;
        if (tag == kMask) mask = perm;
    }
    if (group < 0 || mask < 0) return mode & 07777;
    // 07707 clears the group bits and keeps the rest. Mode 0670 with a group entry of 4 and a mask
    // of 7 gives 0600 | 040 = 0640.
    return (mode & 07707) | static_cast<mode_t>((group & mask) << 3);
}

void CopyExtendedAttributes(int from, const std::string& to) {
    std::vector<char> names;
    if (!ReadGrowing(names, [&](char* data, std::size_t size) { return ::flistxattr(from, data, size); })) {
        if (NoAttributes(errno)) return;
        throw IoError("Cannot list the extended attributes to keep on '" + to + "': " + std::strerror(errno));
    }
    std::vector<char> value;
    // The list is zero-terminated names back to back, so each step skips a name and its zero:
    // after "user.a" the next name starts at 7.
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (!ReadGrowing(value, [&](char* data, std::size_t size) { return ::fgetxattr(from, name, data, size); })) {
            if (errno == ENODATA) continue;  // removed meanwhile
            throw IoError(std::string("Cannot read the extended attribute ") + name + ": " + std::strerror(errno));
        }
        // Flags of 0 create the attribute or replace one already there. Attributes set before a
        // failure stay on `to`.
        if (::lsetxattr(to.c_str(), name, value.data(), value.size(), 0) != 0)
            throw IoError(std::string("Cannot set the extended attribute ") + name + " on '" + to +
                          "': " + std::strerror(errno));
    }
}

}  // namespace vesk::core
