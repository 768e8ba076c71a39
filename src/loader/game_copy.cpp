#include "loader/game_copy.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/file_replacement.h"
#include "core/files.h"
#include "core/regex.h"
#include "platform/android/android_names.h"
#include "platform/engine/engine_names.h"

namespace vesk::loader {

namespace fs = std::filesystem;

namespace {

std::string GameFilePattern() {
    std::string packed;
    for (char c : std::string(engine::kPackedPlayerData)) {
        if (c == '.') packed += '\\';
        packed += c;
    }
    return "^(level\\d+|(sharedassets\\d+|resources|globalgamemanagers)\\.(assets|assets\\.resS|resource)|"
           "globalgamemanagers|app\\.info|boot\\.config|RuntimeInitializeOnLoads\\.json|ScriptingAssemblies\\.json|" +
           packed + ")$";
}

// Built on the first call and then reused; the language makes this initialisation safe when
// threads race for it.
const core::Regex& GameFile() {
    static const core::Regex pattern(GameFilePattern(), core::Regex::IgnoreCase);
    return pattern;
}

// Regular files only: a link in the user's folder is not followed.
bool IsRegularFile(const fs::directory_entry& entry) {
    // An entry whose status cannot be read yields a type other than regular, so it is left out
    // instead of ending the listing.
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::regular;
}

struct ListedFile {
    fs::path path;
    std::uint64_t size;
};

// The entry's own size: a link is never listed, so this is the file's.
void ListFiles(const fs::path& folder, bool (*take)(const fs::path&), std::vector<ListedFile>& files) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (IsRegularFile(entry) && take(entry.path())) files.push_back({entry.path(), entry.file_size()});
}

// The copy's list: the top-level game files, then Managed/*.dll.
std::vector<ListedFile> ListGameFiles(const fs::path& from) {
    std::vector<ListedFile> list;
    ListFiles(from, [](const fs::path& p) { return IsGameFile(p.string()); }, list);
    std::error_code ec;
    if (fs::symlink_status(from / "Managed", ec).type() == fs::file_type::directory)
        ListFiles(from / "Managed", [](const fs::path& p) { return p.extension() == ".dll"; }, list);
    return list;
}

// The first scene under any letter case: on a folder that ignores case
// (shared storage does) each of these names makes "level0" exist.
bool IsFinishedCopyFile(const fs::path& relative) {
    if (!relative.parent_path().empty()) return false;
    const std::string name = relative.string(), finished = android::kFinishedCopyFile;
    return std::equal(name.begin(), name.end(), finished.begin(), finished.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::vector<fs::path> FinishedCopyFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (IsFinishedCopyFile(entry.path().filename())) found.push_back(entry.path());
    return found;
}

}  // namespace

bool IsGameFile(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    // "$" would also match before a final line feed; a file name with one is not a game file.
    if (name.find('\n') != std::string::npos) return false;
    return GameFile().IsMatch(name);
}

void WriteCopyStatus(const std::string& statusFile, const std::string& text) { core::WriteTextFile(statusFile, text); }

// Only a missing file becomes none; other read failures go on to the caller, which can then try
// again.
std::optional<std::string> ReadCopyStatus(const std::string& statusFile) {
    try {
        return core::ReadTextFile(statusFile);
    } catch (const FileNotFoundError&) {
        return std::nullopt;
    }
}

std::uint64_t GameFilesBytes(const std::string& source) {
    std::uint64_t total = 0;
    for (const ListedFile& file : ListGameFiles(source)) total += file.size;
    return total;
}

void CopyGameFiles(const std::string& source, const std::string& target, const std::string& statusFile,
                   const std::function<void()>& atStep) {
    auto step = [&] {
        if (atStep) atStep();
    };
    const fs::path from(source), to(target);
    bool begun = false;
    try {
        const std::vector<ListedFile> list = ListGameFiles(source);
        std::uint64_t total = 0;
        for (const ListedFile& file : list) total += file.size;
        // The previous copy is the app's own; the user's folder is only read.
        std::error_code ec;
        const fs::file_status old = fs::symlink_status(to, ec);
        begun = true;
        if (fs::exists(old)) {
            if (fs::is_directory(old)) {
                for (const fs::path& scene : FinishedCopyFiles(to)) fs::remove_all(scene);
                step();
            }
            fs::remove_all(to);
            step();
        }
        std::uint64_t copied = 0;
        const std::string n = std::to_string(list.size());
        std::vector<fs::path> held;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const fs::path relative = list[i].path.lexically_relative(from);
            fs::path destination = to / relative;
            if (IsFinishedCopyFile(relative)) {
                held.push_back(destination);
                destination += CopyPartSuffix;
            }
            fs::create_directories(destination.parent_path());
            // Read from the descriptor the copy opened: a file swapped for a
            // link since the listing is refused, never followed.
            copied += core::CopyNewFile(list[i].path.string(), destination.string());
            WriteCopyStatus(statusFile, "copying " + std::to_string(i + 1) + "/" + n + " " + std::to_string(copied >> 20) +
                                            "/" + std::to_string(total >> 20) + " MB");
            step();
        }
        for (const fs::path& scene : held) {
            core::CommitReplacement((fs::path(scene) += CopyPartSuffix).string(), scene.string());
            step();
        }
        WriteCopyStatus(statusFile, "done " + n + " files " + std::to_string(copied >> 20) + " MB");
    } catch (const std::exception& e) {
        // What was copied goes, so that a copy that filled the volume does
        // not leave it full; the loader offers the import again.
        std::error_code ec;
        if (begun) fs::remove_all(to, ec);
        try {
            WriteCopyStatus(statusFile, "failed: " + ErrorKind(e) + ": " + ErrorMessage(e));
        } catch (const std::exception&) {
            // Nowhere left to report to; the loader keeps showing the last text.
        }
    }
}

}  // namespace vesk::loader
