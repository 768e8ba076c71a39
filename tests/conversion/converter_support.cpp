/*
 * Gives the converter tests their inputs and a view of the archives they produce. The type-tree
 * text and the library parsed from it are built on first use and then shared as constants. Sample
 * files are copied into scratch folders, where a test may damage them. Entry names come either
 * through the archive reader or straight from the directory bytes.
 */
#include "converter_support.h"

#include <unistd.h>

#include <atomic>

#include "core/byte_reader.h"
#include "core/files.h"

namespace vesk::testing {

namespace fs = std::filesystem;

const std::string& TypeTreeText() {
    static const std::string text = core::ReadTextFile(VESK_TYPETREES_TEXT);
    return text;
}

const conversion::TypeTreeLibrary& Trees() {
    static const conversion::TypeTreeLibrary trees(TypeTreeText());
    return trees;
}

fs::path SampleDir() { return fs::path(VESK_SAMPLE_DIR); }
fs::path SampleGame() { return SampleDir() / "Ovrasand_Data"; }
fs::path SamplePackage() { return SampleDir() / "shell.apk"; }

ScratchDir::ScratchDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("vesk_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Process ids are reused, so a folder left by an earlier run could otherwise bring its files
    // into this test.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The error-code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Takes the regular files of the top level and a single assembly from Managed. copy_file throws
// when its target exists, so copying again needs an emptied folder.
void CopySampleGame(const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(SampleGame()))
        if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
    fs::create_directories(to / "Managed");
    fs::copy_file(SampleGame() / "Managed" / "Assembly-CSharp.dll", to / "Managed" / "Assembly-CSharp.dll");
}

std::vector<std::string> EntryNames(const core::ZipArchive& zip) {
    std::vector<std::string> names;
    for (const auto& e : zip.Entries()) names.push_back(e.name);
    return names;
}

std::vector<std::string> CentralDirectoryNames(const std::string& path) {
    Bytes file = core::ReadFile(path);
    std::vector<std::string> names;
    if (file.size() < 22) return names;
    // The end record is 22 bytes long when it carries no archive comment; only that form is
    // recognised, and anything else gives an empty list.
    const std::uint8_t* end = file.data() + file.size() - 22;
    if (core::LoadU32LE(end) != 0x06054B50) return names;
    std::size_t count = core::LoadU16LE(end + 10);
    std::size_t pos = core::LoadU32LE(end + 16);
    for (std::size_t i = 0; i < count && pos + 46 <= file.size(); ++i) {
        const std::uint8_t* rec = file.data() + pos;
        if (core::LoadU32LE(rec) != 0x02014B50) break;
        std::size_t n = core::LoadU16LE(rec + 28);
        names.emplace_back(reinterpret_cast<const char*>(rec + 46), n);
        // Extra field and comment follow the name: a 15-byte name with neither puts the next
        // record 61 bytes on.
        pos += 46 + n + core::LoadU16LE(rec + 30) + core::LoadU16LE(rec + 32);
    }
    return names;
}

}  // namespace vesk::testing
