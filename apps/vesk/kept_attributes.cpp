#include "kept_attributes.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/file_attributes.h"

namespace vesk::app {

void KeepAttributes(int oldFd, const struct stat& old, const std::string& path) {
    // The owner first: a change of owner clears the set-id bits.
    if (::lchown(path.c_str(), old.st_uid, old.st_gid) != 0) {
        if (errno != EPERM) throw IoError("Cannot keep the owner of '" + path + "': " + std::strerror(errno));
        // Not the owner to give: the group may still be one of the user's.
        (void)::lchown(path.c_str(), static_cast<uid_t>(-1), old.st_gid);
    }
    if (::geteuid() == 0) {
        struct stat now {};
        if (::lstat(path.c_str(), &now) != 0 || now.st_uid != old.st_uid || now.st_gid != old.st_gid)
            throw IoError("Cannot keep the owner of '" + path + "'");
    }
    // The mode before the attributes: setting the access ACL then sets the
    // group bits to its mask, as the old file had them.
    if (::chmod(path.c_str(), core::GrantedMode(oldFd, old.st_mode)) != 0)
        throw IoError("Cannot keep the mode of '" + path + "': " + std::strerror(errno));
    core::CopyExtendedAttributes(oldFd, path);
}

}  // namespace vesk::app
