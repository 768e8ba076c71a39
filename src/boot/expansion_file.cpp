#include "boot/expansion_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "conversion/game_converter.h"
#include "core/byte_reader.h"
#include "core/file_stream.h"
#include "core/utf8.h"

namespace vesk::boot {

namespace {

// One byte per UTF-16 code unit, as an ASCII encoder gives it: anything
// outside ASCII becomes '?', so the byte length equals the character count.
Bytes Ascii(const std::string& text) {
    Bytes out;
    for (char16_t unit : core::ToUtf16(text)) out.push_back(unit < 0x80 ? static_cast<std::uint8_t>(unit) : '?');
    return out;
}

// Start offsets of the non-overlapping occurrences of `from`, in order.
std::vector<std::int64_t> Occurrences(ByteSpan window, ByteSpan from) {
    std::vector<std::int64_t> found;
    if (from.empty()) return found;
    std::size_t b = 0;
    while (b + from.size() <= window.size()) {
        if (std::memcmp(window.data() + b, from.data(), from.size()) == 0) {
            found.push_back(static_cast<std::int64_t>(b));
            b += from.size();
        } else {
            ++b;
        }
    }
    return found;
}

// The window's bytes, read in one go (a short read only shortens it).
Bytes ReadWindow(core::Stream& file, std::int64_t start, std::int64_t length) {
    Bytes buffer(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    file.SetPosition(start);
    buffer.resize(file.ReadFully(buffer.data(), buffer.size()));
    return buffer;
}

struct CentralDirectory {
    std::int64_t offset = 0;
    std::int64_t end = 0;  // where the end record begins
};

// The central directory as the end record at the close of the file
// describes it; `tail` holds the file's last bytes from `tailStart` on.
std::optional<CentralDirectory> FindCentralDirectory(const Bytes& tail, std::int64_t tailStart) {
    constexpr std::size_t kEndRecord = 22;
    if (tail.size() < kEndRecord) return std::nullopt;
    std::size_t lowest = tail.size() >= kEndRecord + 65535 ? tail.size() - kEndRecord - 65535 : 0;
    for (std::size_t at = tail.size() - kEndRecord + 1; at-- > lowest;) {
        core::ByteReader reader(ByteSpan(tail).subspan(at));
        if (reader.U32LE() != 0x06054B50u) continue;
        reader.Seek(12);
        std::uint32_t size = reader.U32LE();
        std::uint32_t offset = reader.U32LE();
        std::uint16_t commentLength = reader.U16LE();
        if (at + kEndRecord + commentLength != tail.size()) continue;
        CentralDirectory found{static_cast<std::int64_t>(offset), tailStart + static_cast<std::int64_t>(at)};
        // A ZIP64 archive keeps its offsets elsewhere; treat it as unknown.
        if (offset == 0xFFFFFFFFu || found.offset + static_cast<std::int64_t>(size) > found.end) return std::nullopt;
        return found;
    }
    return std::nullopt;
}

std::size_t CountHyphens(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '-')); }

// Where the first entry's name stands, and the name found there.
struct NameCopy {
    std::int64_t at = 0;
    Bytes name;
};

// The name in the local header at the start of the file.
std::optional<NameCopy> LocalName(const Bytes& head) {
    constexpr std::size_t kFixed = 30;
    if (head.size() < kFixed) return std::nullopt;
    core::ByteReader reader(head);
    if (reader.U32LE() != 0x04034B50u) return std::nullopt;
    reader.Seek(26);
    const std::size_t length = reader.U16LE();
    if (kFixed + length > head.size()) return std::nullopt;
    return NameCopy{kFixed, Bytes(head.begin() + kFixed, head.begin() + static_cast<std::ptrdiff_t>(kFixed + length))};
}

// The name in the central record of the empty entry whose local header
// starts the file, when that record opens the central directory.
std::optional<NameCopy> CentralName(const Bytes& tail, std::int64_t tailStart, const CentralDirectory& directory) {
    constexpr std::size_t kFixed = 46;
    if (directory.offset < tailStart) return std::nullopt;
    const auto at = static_cast<std::size_t>(directory.offset - tailStart);
    const auto end = static_cast<std::size_t>(directory.end - tailStart);
    if (at + kFixed > end) return std::nullopt;
    core::ByteReader reader(ByteSpan(tail).subspan(at, end - at));
    if (reader.U32LE() != 0x02014B50u) return std::nullopt;
    reader.Seek(24);
    const std::uint32_t size = reader.U32LE();
    const std::size_t length = reader.U16LE();
    reader.Seek(42);
    const std::uint32_t localHeader = reader.U32LE();
    if (size != 0 || localHeader != 0 || at + kFixed + length > end) return std::nullopt;
    const auto name = tail.begin() + static_cast<std::ptrdiff_t>(at + kFixed);
    return NameCopy{directory.offset + static_cast<std::int64_t>(kFixed),
                    Bytes(name, name + static_cast<std::ptrdiff_t>(length))};
}

// Whether `name` could be an earlier build-id entry's name for a rename to `to`.
bool IsEarlierBuildIdName(const Bytes& name, const Bytes& to, std::size_t hyphens) {
    const std::string text(name.begin(), name.end());
    return name.size() == to.size() && name != to && text.starts_with(kBuildIdPrefix) && CountHyphens(text) == hyphens &&
           std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b < 0x80; });
}

// A restamp that ended between its two writes leaves the build-id entry
// with the current name in one place and the earlier one in the other,
// which no ZIP reader opens. The place that still holds the earlier name.
std::optional<NameCopy> FindInterruptedRestamp(const std::string& path, const Bytes& to, std::size_t hyphens) {
    core::FileStream file(path, core::FileMode::Read);
    const std::int64_t length = file.Length();
    const Bytes head = ReadWindow(file, 0, std::min(length, kHeadWindow));
    const std::int64_t tailStart = std::max<std::int64_t>(0, length - kTailWindow);
    const Bytes tail = ReadWindow(file, tailStart, length - tailStart);
    const auto directory = FindCentralDirectory(tail, tailStart);
    if (!directory) return std::nullopt;
    const auto local = LocalName(head);
    const auto central = CentralName(tail, tailStart, *directory);
    if (!local || !central) return std::nullopt;
    if (local->name == to && IsEarlierBuildIdName(central->name, to, hyphens)) return central;
    if (central->name == to && IsEarlierBuildIdName(local->name, to, hyphens)) return local;
    return std::nullopt;
}

void WriteAt(const std::string& path, std::int64_t at, ByteSpan bytes) {
    core::FileStream file(path, core::FileMode::ReadWrite);
    file.SetPosition(at);
    file.Write(bytes);
    file.Flush();
    file.Close();
}

// Finishes an interrupted restamp: true when the file then opens with a
// current marker. Otherwise the earlier name goes back, so that a stale or
// foreign file ends as it was found.
bool FinishInterruptedRestamp(const std::string& path, const NameCopy& earlier, const Bytes& to) {
    WriteAt(path, earlier.at, to);
    bool current = false;
    try {
        core::ZipArchive archive(path);
        current = MarkerIsCurrent(archive);
    } catch (const std::exception&) {
        WriteAt(path, earlier.at, earlier.name);
        throw;
    }
    if (!current) WriteAt(path, earlier.at, earlier.name);
    return current;
}

// Other apps may write to the expansion file's folder, so the file is
// rewritten in place only when it is a file of its own in a folder of its
// own (the opens for writing refuse a link swapped in later). A link at its
// name is removed: the next import writes a file there.
bool IsOwnFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::symlink_status(fs::path(path).parent_path(), ec).type() != fs::file_type::directory) return false;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::is_symlink(status)) fs::remove(path);
    return fs::is_regular_file(status);
}

}  // namespace

bool HasConvertedGame(const BootState& state) {
    const std::string& location = state.streamingAssetsPath;
    std::size_t mark = location.find(kMountedObbMarker);
    if (mark == std::string::npos) return false;
    std::string path = location.substr(0, mark) + ".obb";
    const std::string scheme = kJarFileScheme;
    for (std::size_t at; (at = path.find(scheme)) != std::string::npos;) path.erase(at, scheme.size());
    core::ZipArchive archive(path);
    return MarkerIsCurrent(archive);
}

bool MarkerIsCurrent(const core::ZipArchive& archive) {
    const auto* entry = archive.Find(conversion::GameConverter::MarkerEntry);
    if (!entry) return false;
    // The marker is a short text; the file lies in shared storage, so an
    // entry longer than any marker (one that inflates to gigabytes, say) is
    // not read whole: it is not a current marker.
    const std::optional<Bytes> data = archive.ReadAtMost(*entry, kMarkerLimit);
    if (!data) return false;
    return conversion::GameConverter::MarkerIsCurrent(std::string(data->begin(), data->end()));
}

bool Restamp(const BootState& state) {
    if (!state.ObbPath || state.ObbPath->empty() || !state.BuildId || state.BuildId->empty()) return false;
    const std::string& path = *state.ObbPath;
    if (!IsOwnFile(path)) return false;

    const std::string newName = kBuildIdPrefix + *state.BuildId;
    if (auto earlier = FindInterruptedRestamp(path, Ascii(newName), CountHyphens(*state.BuildId)))
        return FinishInterruptedRestamp(path, *earlier, Ascii(newName));
    std::string oldName;
    {
        core::ZipArchive archive(path);
        if (!MarkerIsCurrent(archive)) return false;
        const std::size_t length = core::Utf16Length(newName);
        const std::size_t hyphens = CountHyphens(*state.BuildId);
        const core::ZipArchive::Entry* chosen = nullptr;
        for (const auto& entry : archive.Entries()) {
            if (entry.size == 0 && entry.name.starts_with(kBuildIdPrefix) && core::Utf16Length(entry.name) == length &&
                CountHyphens(entry.name) == hyphens) {
                chosen = &entry;
                break;
            }
        }
        if (!chosen || chosen->name == newName) return false;
        oldName = chosen->name;
    }

    const Bytes from = Ascii(oldName);
    const Bytes to = Ascii(newName);
    // Names that differ only outside ASCII would be "rewritten" to the same
    // bytes, and the app would restart into the same state again.
    if (from == to) return false;
    core::FileStream file(path, core::FileMode::ReadWrite);
    const std::int64_t fileLength = file.Length();

    // Both windows are read and matched before anything is written, with
    // the head's rewrites applied to the tail's bytes where the windows
    // overlap, which finds what rewriting the head first would leave. The
    // file is then written only when one copy of the name lies before the
    // central directory and one inside it, so it never ends up with two
    // different names for one entry.
    const Bytes head = ReadWindow(file, 0, std::min(fileLength, kHeadWindow));
    const std::int64_t tailStart = std::max<std::int64_t>(0, fileLength - kTailWindow);
    Bytes tail = ReadWindow(file, tailStart, fileLength - tailStart);

    std::vector<std::int64_t> positions = Occurrences(head, from);
    for (std::int64_t at : positions) {
        for (std::size_t i = 0; i < to.size(); ++i) {
            std::int64_t inTail = at + static_cast<std::int64_t>(i) - tailStart;
            if (inTail >= 0 && inTail < static_cast<std::int64_t>(tail.size())) tail[static_cast<std::size_t>(inTail)] = to[i];
        }
    }
    auto directory = FindCentralDirectory(tail, tailStart);
    for (std::int64_t at : Occurrences(tail, from)) positions.push_back(tailStart + at);
    if (!directory || directory->offset < tailStart) return false;

    bool inLocal = false;
    bool inCentral = false;
    for (std::int64_t at : positions) {
        if (at < directory->offset) inLocal = true;
        else if (at + static_cast<std::int64_t>(from.size()) <= directory->end) inCentral = true;
    }
    if (!inLocal || !inCentral) return false;

    for (std::int64_t at : positions) {
        file.SetPosition(at);
        file.Write(to);
    }
    file.Flush();
    file.Close();
    return positions.size() >= 2;
}

std::int32_t ReplaceIn(core::Stream& file, std::int64_t start, std::int64_t length, ByteSpan from, ByteSpan to) {
    const Bytes window = ReadWindow(file, start, length);
    std::int32_t count = 0;
    for (std::int64_t at : Occurrences(window, from)) {
        file.SetPosition(start + at);
        file.Write(to);
        ++count;
    }
    return count;
}

}  // namespace vesk::boot
