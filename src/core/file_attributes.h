#pragma once
// What a file carries besides its bytes, for a new file that takes an old
// one's place: its extended attributes (the access ACL among them, stored as
// "system.posix_acl_access") and the permission bits its owner, group and
// others really have.
//
// With an access ACL, the group bits of st_mode show the ACL's mask, the
// most that any named user or group may have, not what the owning group
// has. A new file given those bits without the ACL would open to the group
// what only a named entry had; so the bits to give it come from the ACL's
// own group entry, limited by the mask.

#include <sys/types.h>

#include <string>

namespace vesk::core {

// The permission bits (with set-id and sticky bits) that the open file
// grants: st_mode's, with the group bits taken from its ACL's group entry
// and mask when it has an access ACL.
mode_t GrantedMode(int fd, mode_t mode);

// Sets every extended attribute of the open file `from` on the file at
// `to` (links at `to` are not followed). A file system without extended
// attributes has none to copy. Throws IoError naming the attribute that
// could not be read or set.
void CopyExtendedAttributes(int from, const std::string& to);

}  // namespace vesk::core
