/*
 * Deletes what an install no longer needs, in two stages that do not depend on each other: sibling
 * expansion files first, then the contents of the game folder. Each stage gathers its paths before
 * it deletes, and both go through one helper that counts and reports each step.
 */
#include "boot/install_cleanup.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/android/android_names.h"

namespace vesk::boot {

namespace fs = std::filesystem;

namespace {

bool IsExpansionFileName(const std::string& name) {
    // The prefix has 5 characters and the suffix 4. Without the length test "main.obb", with 8,
    // would pass, because both could share its one dot.
    return name.size() >= 9 && name.starts_with("main.") && name.ends_with(".obb");
}

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

}  // namespace

std::size_t CleanUpInstall(const std::string& obb, const std::string& gameFolder,
                           const std::function<void()>& atStep) {
    std::size_t removed = 0;
    auto remove = [&](const fs::path& path) {
        // Counts one per path, however many files a folder held. A path already gone adds nothing,
        // yet atStep still runs.
        if (fs::remove_all(path) > 0) ++removed;
        if (atStep) atStep();
    };

    // Only beside an installed file: the player mounts the file at that
    // path, so another name in its folder is never the one in use.
    const fs::path installed(obb);
    std::error_code ec;
    if (!obb.empty() && fs::symlink_status(installed, ec).type() == fs::file_type::regular &&
        IsFolder(installed.parent_path())) {
        // Gathered first, because whether an open directory iterator notices removals is
        // unspecified.
        std::vector<fs::path> older;
        for (const auto& entry : fs::directory_iterator(installed.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (entry.symlink_status().type() == fs::file_type::regular && IsExpansionFileName(name) &&
                name != installed.filename().string())
                older.push_back(entry.path());
        }
        for (const fs::path& path : older) remove(path);
    }

    const fs::path folder(gameFolder);
    if (!IsFolder(folder)) return removed;
    const fs::path firstScene = folder / android::kFinishedCopyFile;
    if (fs::exists(fs::symlink_status(firstScene, ec))) remove(firstScene);
    std::vector<fs::path> rest;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const bool isFolder = entry.symlink_status().type() == fs::file_type::directory;
        // Only real folders keep these two names; a file or link called Managed is removed.
        if (!isFolder || (name != "Managed" && name != "Patched")) rest.push_back(entry.path());
    }
    for (const fs::path& path : rest) remove(path);
    return removed;
}

}  // namespace vesk::boot
