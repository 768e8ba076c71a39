#pragma once
// Shared pieces of the converter tests: the package's type trees, the
// generated sample data, scratch folders.

#include <filesystem>
#include <string>
#include <vector>

#include "conversion/type_tree_library.h"
#include "core/bytes.h"
#include "core/zip_archive.h"

namespace vesk::testing {

const std::string& TypeTreeText();
const conversion::TypeTreeLibrary& Trees();

std::filesystem::path SampleDir();        // holds Ovrasand_Data/ and shell.apk
std::filesystem::path SampleGame();       // .../Ovrasand_Data
std::filesystem::path SamplePackage();    // .../shell.apk

// A fresh folder under the temporary directory, removed with the object.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Copies the sample game folder (without Managed) into `to`.
void CopySampleGame(const std::filesystem::path& to);

// The names of the archive's entries in central-directory order.
std::vector<std::string> EntryNames(const core::ZipArchive& zip);
// The same read straight from the end record and the central directory,
// for archives whose entries are cut short (no reader would open them).
std::vector<std::string> CentralDirectoryNames(const std::string& path);

}  // namespace vesk::testing
