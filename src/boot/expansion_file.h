#pragma once
// Whether the player runs from a current expansion file, and the in-place
// restamp of an expansion file that an earlier package build made: the
// build-id entry's name is rewritten, in its local header and in its
// central record, so that the next start mounts the file without a new
// conversion.

#include <cstddef>
#include <cstdint>
#include <string>

#include "boot/boot_state.h"
#include "core/bytes.h"
#include "core/stream.h"
#include "core/zip_archive.h"

namespace vesk::boot {

// Marks a mounted expansion file inside the streaming-assets location.
inline constexpr const char* kMountedObbMarker = ".obb!";
inline constexpr const char* kJarFileScheme = "jar:file://";
inline constexpr const char* kBuildIdPrefix = "assets/";
inline constexpr std::int64_t kHeadWindow = 4096;
inline constexpr std::int64_t kTailWindow = 1048576;
// The most bytes of a conversion marker that are read.
inline constexpr std::size_t kMarkerLimit = 4096;

// True only when the engine runs from a mounted expansion file whose
// conversion marker is current. Opens no file when the streaming-assets
// location names no expansion file; an unreadable file throws.
bool HasConvertedGame(const BootState& state);

// True when the archive holds the conversion marker and its text is of the
// current conversion format; a marker entry of more than kMarkerLimit bytes
// is not current, and no more of it than that is decoded.
bool MarkerIsCurrent(const core::ZipArchive& archive);

// True when the build-id entry of the file at ObbPath was renamed to the
// current build id in both of its places; false when there was nothing to
// do (no file, no build id, a stale or foreign file, no matching entry, the
// name already current, a link at ObbPath, which is removed, or at its
// folder, which is left alone; nothing is written through either) or when
// the two places cannot both be reached, in which case the file is not
// written at all. A restamp that an earlier run left between its two
// writes (the current build id in one place, the earlier one in the other,
// a file no ZIP reader opens) is finished first; the answer is then whether
// the file opens with a current marker, and when it does not, the file is
// put back as it was.
bool Restamp(const BootState& state);

// Rewrites every occurrence of `from` in the window [start, start + length)
// of the file with `to` (of the same length), reading the window once; the
// occurrences are found in the bytes as read and never overlap. Returns
// their number.
std::int32_t ReplaceIn(core::Stream& file, std::int64_t start, std::int64_t length, ByteSpan from, ByteSpan to);

}  // namespace vesk::boot
