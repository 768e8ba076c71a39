#pragma once
// The key under which a rewritten game assembly is cached: the patch
// revision and the digest of the unpatched file, so that a new revision or a
// changed game file both make the cached image stale.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::patching {

class PatchCache {
public:
    // Revision without surrounding white space, "|", and the SHA-256 of the
    // whole file at `source` in upper-case hexadecimal. An absent or empty
    // revision is InvalidDataError "Missing patch cache revision."; a file
    // that cannot be read gives the file system's error.
    static std::string Key(const std::optional<std::string_view>& revision, const std::string& source);
};

}  // namespace vesk::patching
