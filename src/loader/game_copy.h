#pragma once
// The copy of the PC game's data into the app's game folder, and the copy
// status file through which the copy (ours or the Java folder picker's)
// reports to the loader screen.
//
// The file "level0" in the game folder stands for a finished copy whose
// conversion has not run yet: the loader converts such a folder at the next
// start without asking. A copy therefore removes it before anything else of
// an old copy, writes it under a temporary name, and moves it into place
// only once every other file is in, so that a copy cut short at any moment
// leaves a folder the loader offers to import again. The Java picker keeps
// the same rule.
//
// The status file holds one text, replaced whole by each write: "scanning"
// or "waiting for folder" before a copy, "copying i/n c/t MB" after each
// file, and a final text beginning "done " or "failed: " (the picker may
// also write "cancelled"). It is never deleted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesk::loader {

// Whether a file name (the last path component) is one of the game files
// that the copy takes: scenes, shared-asset, resource and manager data with
// their streamed companions, the player's small files and the packed
// player data, in any letter case.
bool IsGameFile(const std::string& path);

// Added to the name of the first scene (android::kFinishedCopyFile) while
// the rest of the copy is not in place yet.
inline constexpr const char* CopyPartSuffix = ".part";

// Replaces the status file's text (UTF-8, no line break added).
void WriteCopyStatus(const std::string& statusFile, const std::string& text);
// The whole text; none when the file is missing. IoError when it cannot be read.
std::optional<std::string> ReadCopyStatus(const std::string& statusFile);

// The bytes of the game files that CopyGameFiles would copy from `source`.
std::uint64_t GameFilesBytes(const std::string& source);

// Copies the game files of `source` (top level, then Managed/*.dll) into
// `target` after deleting `target` with everything in it, reporting to the
// status file. Source files are read without following links. Never
// throws: a failure removes the target folder again (the old copy is gone
// by then, and a copy that filled the volume must not leave it full) and
// ends in "failed: " + kind + ": " + message. `atStep`, when given, runs at
// each point where an end of the process leaves another folder behind:
// after the old first scene is removed, after the old copy is removed,
// after each file and after the first scene is moved into place (tests end
// the process there).
void CopyGameFiles(const std::string& source, const std::string& target, const std::string& statusFile,
                   const std::function<void()>& atStep = {});

}  // namespace vesk::loader
