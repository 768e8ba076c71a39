#pragma once
// Path helpers of the boot's steps.

#include <filesystem>
#include <string>

namespace vesk::boot {

// The platform's join: a separator goes in when the first part lacks one.
inline std::string PathJoin(const std::string& first, const std::string& second) {
    return (std::filesystem::path(first) / second).string();
}

// The last part of a path, without its folder.
inline std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace vesk::boot
