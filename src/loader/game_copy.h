#pragma once
// The copy of the PC game's data into the app's game folder, and the copy
// status file through which the copy (ours or the Java folder picker's)
// reports to the loader screen.
//
// The status file holds one text, replaced whole by each write: "scanning"
// or "waiting for folder" before a copy, "copying i/n c/t MB" after each
// file, and a final text beginning "done " or "failed: " (the picker may
// also write "cancelled"). It is never deleted.

#include <optional>
#include <string>

namespace vesk::loader {

// Whether a file name (the last path component) is one of the game files
// that the copy takes: scenes, shared-asset, resource and manager data with
// their streamed companions, the player's small files and the packed
// player data, in any letter case.
bool IsGameFile(const std::string& path);

// Replaces the status file's text (UTF-8, no line break added).
void WriteCopyStatus(const std::string& statusFile, const std::string& text);
// The whole text; none when the file is missing. IoError when it cannot be read.
std::optional<std::string> ReadCopyStatus(const std::string& statusFile);

// Copies the game files of `source` (top level, then Managed/*.dll) into
// `target` after deleting `target` with everything in it, reporting to the
// status file. Never throws: a failure ends in "failed: " + kind + ": " +
// message, and the files copied so far stay.
void CopyGameFiles(const std::string& source, const std::string& target, const std::string& statusFile);

// The short kind name and the message of a failure, for status and screen texts.
std::string ErrorKind(const std::exception& error);
std::string ErrorMessage(const std::exception& error);

}  // namespace vesk::loader
