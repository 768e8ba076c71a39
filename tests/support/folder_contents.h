#pragma once
// What a folder holds, to compare a folder left by an interrupted run with
// a whole one.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace vesk::testing {

// The regular files below the folder with their contents, by relative path.
inline std::map<std::string, std::string> FolderContents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().lexically_relative(folder).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

}  // namespace vesk::testing
