#pragma once
// What an installed expansion file leaves beside it: no other expansion
// file of the app ("main.*.obb") in its folder, and a game folder cleaned
// down to `Managed` and `Patched`, the two folders that later starts load
// assemblies from. The import does this right after it moves the new
// expansion file into place; a start that finds the installed file current
// does it again, so an install killed half way through its cleanup is
// finished then instead of leaving the whole copy in the app's storage.
//
// Only the app's own files go: regular files named like an expansion file
// in the expansion file's folder (a link there is neither removed nor
// followed), and what the game folder holds. The first scene "level0" goes
// first: while it is there, the loader takes the folder for a copy still to
// be converted, which an install would make again from scratch.

#include <cstddef>
#include <functional>
#include <string>

namespace vesk::boot {

// Removes the expansion files beside `obb` other than `obb` itself (none
// when `obb` is empty or no file is there) and cleans `gameFolder` down to
// Managed and Patched. A folder that is missing or a link is left alone.
// `atStep`, when given, runs after each removal (tests end the process
// there). Returns the number of entries removed; a failure throws and
// leaves the rest in place.
std::size_t CleanUpInstall(const std::string& obb, const std::string& gameFolder,
                           const std::function<void()>& atStep = {});

}  // namespace vesk::boot
