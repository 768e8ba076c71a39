#pragma once
// Moves the user's own content (mods, saved contraptions, imports, the
// settings file) from the app-private folder into the shared content
// folder, once: every copy is verified, nothing is copied over an existing
// file and the source files are never changed. A marker file in the shared
// content folder records that the migration is done; the folder itself and
// its empty ".nomedia" are made sure of on every start.

#include <string>
#include <vector>

namespace vesk::boot {

class ContentMigration {
public:
    static constexpr const char* MarkerFile = ".vesk-migrated-v1";
    static constexpr const char* MarkerText = "1";
    static constexpr const char* NoMediaFile = ".nomedia";
    static constexpr const char* ConfigFile = "config.json";
    // The folders moved, in this order.
    static const std::vector<std::string>& Folders();

    // The migration from the app-private folder `source` into the shared
    // content folder `target`. Refusals and failures are IoError with a
    // message fit for the screen; a refusal copies nothing.
    static void Copy(const std::string& source, const std::string& target);
    // IoError "Linked content paths are not supported: <p>" when p, the path
    // or an existing folder above it, is a symbolic link.
    static void CheckPath(const std::string& path);
    // Appends every file below the folder, depth first: a folder's own files
    // before those of its sub-folders, each in listing order.
    static void Collect(const std::string& folder, std::vector<std::string>& files);
    // Whether both files have the same length and the same SHA-256 digest.
    static bool Same(const std::string& first, const std::string& second);
    // A name for a file being copied: final path + ".copy-" + a new GUID in
    // 32 lower-case hexadecimal digits.
    static std::string TemporaryName(const std::string& destination);
};

}  // namespace vesk::boot
