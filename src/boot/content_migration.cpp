#include "boot/content_migration.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "core/errors.h"
#include "core/file_replacement.h"
#include "core/file_stream.h"
#include "core/files.h"
#include "core/sha256.h"

namespace vesk::boot {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& action, const std::string& path, const std::error_code& ec) {
    throw IoError("Cannot " + action + " '" + path + "': " + ec.message());
}

// Makes the path absolute and resolves "." and ".." in the text alone, without following links, so
// CheckPath can still see them. "/a/b/" becomes "/a/b"; Copy counts on there being no closing
// slash when it cuts relative names.
std::string Normalise(const std::string& path) {
    // An empty path would quietly stand for the working directory.
    if (path.empty()) throw IoError("The path is empty.");
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) Fail("resolve", path, ec);
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Looks at the path itself, not at what a link points to. A missing path is an ordinary result,
// but an error such as denied access throws, so that it is not mistaken for absence.
fs::file_status StatusOf(const std::string& path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) Fail("inspect", path, ec);
    return status;
}

// Follows links, unlike StatusOf, and answers false when the path cannot be examined.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A link whose target is gone still counts as existing, because it occupies the name.
bool Exists(const std::string& path) { return fs::exists(StatusOf(path)); }

void MakeFolders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) Fail("create the folder", path, ec);
}

void MakeFolder(const std::string& path) {
    if (IsFolder(path)) return;
    std::error_code ec;
    fs::create_directory(path, ec);
    if (ec) Fail("create the folder", path, ec);
}

// Moves a file into place only where nothing lies yet.
void MoveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // Kept at once, since the calls below may overwrite errno.
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // File systems without the no-replace rename: a hard link fails on
        // an existing name just the same.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return;
        }
        error = errno;
        // A plain rename would replace the target, so it is tried only when the name is known to
        // be free; otherwise the link's error is reported.
        if (error != EEXIST && !Exists(to)) {
            // Nor hard links (shared storage): nothing else writes the
            // target while the migration runs.
            if (::rename(from.c_str(), to.c_str()) == 0) return;
            error = errno;
        }
    }
    throw IoError("Cannot move '" + from + "' to '" + to + "': " + std::strerror(error));
}

// Whether `name` is `base` + ".copy-" + 32 lower-case hexadecimal digits,
// a name TemporaryName gives.
bool IsTemporaryNameOf(const std::string& name, const std::string& base) {
    constexpr std::size_t kDigits = 32;
    const std::string prefix = base + ".copy-";
    if (name.size() != prefix.size() + kDigits || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A run killed while it copied leaves the temporary file of the file in
// hand beside its destination. Removes such files, and only the regular
// files named as this run would name a temporary of one of its
// destinations.
void RemoveLeftovers(const std::vector<std::string>& destinations) {
    std::map<std::string, std::set<std::string>> wanted;  // folder: destination names
    for (const fs::path destination : destinations)
        wanted[destination.parent_path().string()].insert(destination.filename().string());
    for (const auto& [folder, names] : wanted) {
        if (!IsFolder(folder)) continue;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) Fail("list the folder", folder, ec);
        std::vector<std::string> leftovers;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::size_t mark = name.rfind(".copy-");
            if (mark == std::string::npos || !names.count(name.substr(0, mark))) continue;
            std::error_code status;
            if (IsTemporaryNameOf(name, name.substr(0, mark)) && it->symlink_status(status).type() == fs::file_type::regular)
                leftovers.push_back(it->path().string());
        }
        if (ec) Fail("list the folder", folder, ec);
        for (const auto& leftover : leftovers)
            if (!fs::remove(leftover, ec) && ec) Fail("remove", leftover, ec);
    }
}

core::Sha256Digest Digest(const std::string& path) {
    core::FileStream file(path, core::FileMode::Read);
    return core::Sha256::Of(file);
}

}  // namespace

const std::vector<std::string>& ContentMigration::Folders() {
    static const std::vector<std::string> folders{"Mods", "Contraptions", "Import"};
    return folders;
}

// The name lies in the destination's own folder, so the final move stays within one folder. The
// generator is per thread and needs no lock.
std::string ContentMigration::TemporaryName(const std::string& destination) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        std::uint64_t word = random();
        std::memcpy(bytes + i, &word, 8);
    }
    // Only the high four bits are fixed: 0xAB becomes 0x4B, written "4b".
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = destination + ".copy-";
    for (std::uint8_t b : bytes) {
        name.push_back(kDigits[b >> 4]);
        name.push_back(kDigits[b & 15]);
    }
    return name;
}

// Walks from the path up to the root. Parts that do not exist yet pass, so a destination can be
// checked before its folders are made.
void ContentMigration::CheckPath(const std::string& path) {
    fs::path current = path;
    while (!current.empty()) {
        const std::string text = current.string();
        if (fs::is_symlink(StatusOf(text))) throw IoError("Linked content paths are not supported: " + text);
        fs::path parent = current.parent_path();
        // The root is its own parent; without this test the loop would not end.
        if (parent == current) break;
        current = parent;
    }
}

// Linked files and other odd entries are collected too; Copy refuses them later through CheckPath
// or CopyNew.
void ContentMigration::Collect(const std::string& folder, std::vector<std::string>& files) {
    CheckPath(folder);
    std::vector<std::string> folders;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) Fail("list the folder", folder, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        // A link to a folder counts as a folder, so that its check refuses it.
        if (IsFolder(path)) folders.push_back(path);
        else files.push_back(path);
    }
    // A failed increment also ends the loop, so without this check a broken listing would pass for
    // a complete one.
    if (ec) Fail("list the folder", folder, ec);
    for (const auto& sub : folders) Collect(sub, files);
}

bool ContentMigration::Same(const std::string& first, const std::string& second) {
    if (!IsFile(first) || !IsFile(second)) return false;
    std::error_code ec;
    auto firstLength = fs::file_size(first, ec);
    if (ec) Fail("inspect", first, ec);
    auto secondLength = fs::file_size(second, ec);
    if (ec) Fail("inspect", second, ec);
    // Different lengths settle the answer without reading either file.
    if (firstLength != secondLength) return false;
    return Digest(first) == Digest(second);
}

void ContentMigration::Copy(const std::string& sourcePath, const std::string& targetPath) {
    const std::string source = Normalise(sourcePath);
    const std::string target = Normalise(targetPath);
    auto inside = [](const std::string& folder, const std::string& path) {
        return path.starts_with(folder.ends_with('/') ? folder : folder + "/");
    };
    if (source == target || inside(source, target) || inside(target, source))
        throw IoError("Content folders must not overlap.");

    CheckPath(target);
    MakeFolders(target);
    // The two files of the app's own at the top of the target: a link
    // planted at either name is removed, never written through, and a link
    // is no marker.
    const std::string noMedia = Join(target, NoMediaFile);
    core::RemoveLink(noMedia);
    if (!Exists(noMedia)) core::FileStream(noMedia, core::FileMode::CreateNew).Close();

    const std::string marker = Join(target, MarkerFile);
    if (StatusOf(marker).type() == fs::file_type::regular) return;

    CheckPath(source);
    std::vector<std::string> files;
    for (const auto& name : Folders()) {
        const std::string folder = Join(source, name);
        if (IsFolder(folder)) Collect(folder, files);
    }
    const std::string config = Join(source, ConfigFile);
    if (IsFile(config)) files.push_back(config);

    auto destinationOf = [&](const std::string& file) { return Join(target, file.substr(source.size() + 1)); };

    // Every check before the first byte is copied: a refusal changes nothing.
    for (const auto& file : files) {
        CheckPath(file);
        const std::string destination = destinationOf(file);
        CheckPath(destination);
        if (Exists(destination) && (IsFolder(destination) || !Same(file, destination)))
            throw IoError("Content migration conflict: " + destination + ". Original files were kept.");
    }

    // Every destination's path is checked above, so no link leads the
    // removal out of the target.
    std::vector<std::string> destinations;
    for (const auto& file : files) destinations.push_back(destinationOf(file));
    RemoveLeftovers(destinations);

    MakeFolders(target);
    for (const auto& file : files) {
        const std::string destination = destinationOf(file);
        if (IsFile(destination)) continue;
        MakeFolders(fs::path(destination).parent_path().string());
        const std::string temporary = TemporaryName(destination);
        try {
            core::CopyNewFile(file, temporary);
            if (!Same(file, temporary)) throw IoError("Content copy verification failed: " + file);
            MoveNoReplace(temporary, destination);
            // The marker that follows vouches for this file: its name must
            // be on disk before the marker is.
            core::SyncFolder(fs::path(destination).parent_path().string());
        } catch (...) {
            std::error_code ec;
            fs::remove(temporary, ec);
            throw;
        }
        std::error_code ec;
        fs::remove(temporary, ec);
    }

    for (const auto& name : Folders()) MakeFolder(Join(target, name));
    core::WriteRegularTextFile(marker, MarkerText);
}

}  // namespace vesk::boot
