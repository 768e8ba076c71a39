// The import half of the loader: free space, the folder search, the copy
// and the start of the conversion.

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "core/errors.h"
#include "core/files.h"
#include "loader/game_copy.h"
#include "loader/game_loader.h"
#include "platform/android/android_names.h"
#include "platform/android/java_bridge.h"

namespace vesk::loader {

namespace fs = std::filesystem;

namespace {

// Counts the subfolders found, skipped ones included. It is tested between folders, so one very
// large folder can overshoot it before the search gives up.
constexpr std::size_t kSearchBudget = 4000;
// Subfolders of a folder at depth 0, 1 or 2 are queued; those of a folder at depth 3 are only
// looked at. A match can therefore lie four names below the root, as in root/a/b/c/Ovrasand_Data.
constexpr int kDeepestEnteredLevel = 2;

// The bytes of a folder's regular files, at any depth; 0 when it is missing.
std::uint64_t FolderBytes(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    // An error, a missing folder included, ends the walk with the sum so far instead of throwing.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status;
        if (it->symlink_status(status).type() == fs::file_type::regular) total += it->file_size(status);
    }
    return total;
}

// "2.9": MB as GB (of 1000 MB, as the fixed figure counts), rounded up to a tenth.
std::string Gigabytes(std::int64_t megabytes) {
    // Rounding up keeps the message from naming too little: 2901 gives (2901 + 99) / 100 = 30
    // tenths, shown as "3.0".
    const std::int64_t tenths = (megabytes + 99) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

void GameLoader::PickGameFolder() {
    const std::int64_t free = FreeMegabytes(boot_.GameFolder());
    // A negative figure means the space is unknown; both storage checks are then skipped and the
    // import goes ahead.
    if (free >= 0 && free < NeededMegabytes) {
        problem_ = "Not enough storage, you need about 1.2 GB free (you have " + std::to_string(free) + " MB).";
        return;
    }
    if (std::optional<std::string> found = FindGameData()) {
        if (free >= 0) {
            // The copy, and the expansion file that the conversion writes
            // beside it, about as large; the old copy is deleted first.
            std::int64_t needed = 0, reclaimed = 0;
            try {
                // With 1500 MiB of game files, needed is 3000. If the old copy holds 400 and 2000
                // are free, 2400 is too little, and the message asks for 3000 - 400 = 2600, shown
                // as "2.6". If the listing throws, both figures stay 0 and the check passes.
                needed = static_cast<std::int64_t>((2 * GameFilesBytes(*found)) >> 20);
                reclaimed = static_cast<std::int64_t>(FolderBytes(boot_.GameFolder()) >> 20);
            } catch (const std::exception&) {
                // A folder that cannot be listed fails the copy itself, with its reason.
            }
            if (free + reclaimed < needed) {
                problem_ = "Not enough storage, you need about " + Gigabytes(needed - reclaimed) + " GB free (you have " +
                           std::to_string(free) + " MB).";
                return;
            }
        }
        CopyFromStorage(*found);
        return;
    }
    try {
        android::JavaObject activity = CurrentActivity();
        android::JavaObject intent = android::JavaObject::New(boot_.Java(), android::kIntentClass);
        intent.Call<android::JavaObject>("setClassName", activity, android::kGameFolderActivity);
        intent.Call<android::JavaObject>("putExtra", "targetDir", boot_.GameFolder());
        // Written before copying_ is set, so that PollCopy cannot take the final text of an
        // earlier copy for the result of this one.
        WriteCopyStatus(statusFile_, "waiting for folder");
        activity.Call("startActivity", intent);
        // Set only after startActivity has returned: if a call above throws, copying_ stays false
        // and the button stays usable.
        copying_ = true;
        problem_.clear();
    } catch (const std::exception& e) {
        problem_ = "Could not open the folder picker: " + ErrorMessage(e);
    }
}

std::int64_t GameLoader::FreeMegabytes(const std::string& path) {
    try {
        // StatFs needs an existing path, so asking for the free space may leave an empty game
        // folder behind.
        fs::create_directories(path);
        android::JavaObject stat = android::JavaObject::New(boot_.Java(), android::kStatFsClass, path);
        return stat.Call<std::int64_t>("getAvailableBytes") >> 20;
    } catch (const std::exception&) {
        return -1;
    }
}

// Searches breadth first, so a shallow match wins over a deeper one; within a folder the sorted
// order decides, not the order in which the file system lists. Storage that is not ready also
// gives none, and PickGameFolder then opens the picker.
std::optional<std::string> GameLoader::FindGameData() {
    fs::path root;
    try {
        if (!boot_.StorageReady()) return std::nullopt;
        root = device_.LocalPath(android::kSharedStorageRoot);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::deque<std::pair<fs::path, int>> queue{{root, 0}};
    std::size_t listed = 0;
    while (!queue.empty() && listed < kSearchBudget) {
        auto [folder, depth] = queue.front();
        queue.pop_front();
        std::vector<fs::path> folders;
        try {
            // Links are not followed, so the search stays inside shared storage and ends.
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.symlink_status().type() == fs::file_type::directory) folders.push_back(entry.path());
        } catch (const std::exception&) {
            continue;
        }
        std::sort(folders.begin(), folders.end());
        for (const fs::path& sub : folders) {
            const std::string name = sub.filename().string();
            if (name.starts_with(".")) continue;
            if (depth == 0 && name == "Android") continue;
            std::error_code ec, ec2;
            // The error codes turn a failed check into "no match". A folder with the right name
            // but without both entries is searched like its neighbours.
            if (name == "Ovrasand_Data" && fs::is_regular_file(sub / "level0", ec) && fs::is_directory(sub / "Managed", ec2))
                return sub.string();
            if (depth <= kDeepestEnteredLevel) queue.emplace_back(sub, depth + 1);
        }
        listed += folders.size();
    }
    return std::nullopt;
}

void GameLoader::CopyFromStorage(const std::string& source) {
    WriteCopyStatus(statusFile_, "scanning");
    copying_ = true;
    problem_.clear();
    // Assigning to a std::thread that is still joinable terminates the process, so the thread of
    // an earlier copy is joined first.
    if (copyThread_.joinable()) copyThread_.join();
    // The thread gets its own copies of the strings and touches no member; it reports back only
    // through the status file that PollCopy reads.
    copyThread_ = std::thread([source, target = boot_.GameFolder(), status = statusFile_] {
        pthread_setname_np(pthread_self(), CopyThreadName);
        CopyGameFiles(source, target, status);
    });
}

void GameLoader::PollCopy() {
    if (!copying_ || engine().Time().frameCount % 15 != 0) return;
    std::string text;
    try {
        // A missing file counts as an empty text, which matches no ending below, so polling goes
        // on. A read error keeps the last text on screen until the next try, 15 frames later.
        text = ReadCopyStatus(statusFile_).value_or("");
    } catch (const IoError&) {
        return;
    }
    copyStatus_ = text;
    if (text.starts_with("done")) {
        copying_ = false;
        StartConversion();
    } else if (text.starts_with("failed")) {
        copying_ = false;
        // The text already begins with "failed"; it is shown once.
        std::string_view reason = std::string_view(text).substr(std::string_view("failed").size());
        // "failed: X: disk full" leaves ": X: disk full" after the cut, then "X: disk full", and
        // is shown as "Copying failed: X: disk full".
        if (reason.starts_with(":")) reason.remove_prefix(1);
        while (reason.starts_with(" ")) reason.remove_prefix(1);
        problem_ = "Copying failed: " + std::string(reason);
    } else if (text == "cancelled") {
        copying_ = false;
        problem_ = "No folder was picked. You can also put your Ovrasand folder in Download and tap the button again.";
    }
}

void GameLoader::StartConversion() {
    // Reached from PollCopy after a copy and from Waiting for a leftover one; a second call during
    // a conversion does nothing.
    if (converting()) return;
    const std::optional<std::string>& obb = boot_.state.ObbPath;
    const std::optional<std::string>& buildId = boot_.state.BuildId;
    if (!obb || obb->empty() || !buildId || buildId->empty()) {
        problem_ = "Could not find where to store the game.";
        return;
    }
    try {
        // Other apps may write to the expansion file's folder: it must be a
        // folder of the app's own, not a link to somewhere else.
        core::MakeFolder(fs::path(*obb).parent_path().string());
    } catch (const std::exception& e) {
        problem_ = "Converting failed: " + ErrorMessage(e);
        return;
    }
    // Set before the thread exists, so that the next draw already disables the button and a
    // repeated call returns at the top.
    handOver_->converting.store(true, std::memory_order_release);
    problem_.clear();
    handOver_->SetStatus("Preparing...");
    if (conversionThread_.joinable()) conversionThread_.join();
    conversionThread_ = std::thread([state = handOver_, apk = boot_.ApkPath(), obb = *obb, folder = boot_.GameFolder(),
                                     id = *buildId] {
        // Linux limits a thread name to 15 characters, which this one uses up; a longer name would
        // be refused.
        pthread_setname_np(pthread_self(), ConversionThreadName);
        Convert(*state, apk, obb, folder, id);
    });
}

}  // namespace vesk::loader
