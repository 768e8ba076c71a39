#include "loader/game_conversion.h"

#include <filesystem>

#include "boot/boot_preloader.h"
#include "conversion/game_converter.h"
#include "conversion/type_tree_library.h"
#include "core/errors.h"
#include "core/zip_archive.h"
#include "loader/game_copy.h"
#include "platform/android/android_names.h"
#include "platform/engine/engine_log.h"

namespace vesk::loader {

namespace fs = std::filesystem;

std::string ConversionHandOver::Status() const { return status_.Load(); }

void ConversionHandOver::SetStatus(const std::string& text) { status_.Store(text); }

std::optional<std::string> ConversionHandOver::Error() const { return error_.Load(); }

void ConversionHandOver::SetError(std::optional<std::string> message) { error_.Store(std::move(message)); }

namespace {

std::string ReadTypeTrees(const std::string& apk) {
    core::ZipArchive package(apk);
    Bytes bytes = boot::BootPreloader::ReadEntry(package, TypeTreesEntry);
    std::size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
}

bool IsExpansionFileName(const std::string& name) {
    return name.size() >= 9 && name.starts_with("main.") && name.ends_with(".obb");
}

// Only the app's own files are touched: the expansion files of this
// package's OBB folder and the copy in the app-private game folder.
void Install(const fs::path& building, const fs::path& obb, const fs::path& gameFolder) {
    if (fs::exists(fs::symlink_status(obb))) fs::remove(obb);
    fs::rename(building, obb);
    for (const auto& entry : fs::directory_iterator(obb.parent_path())) {
        std::string name = entry.path().filename().string();
        if (entry.symlink_status().type() == fs::file_type::regular && IsExpansionFileName(name) &&
            name != obb.filename().string())
            fs::remove(entry.path());
    }
    // The first scene goes first: while it is there, the next start takes
    // the folder for a copy still to be converted.
    fs::remove(gameFolder / android::kFinishedCopyFile);
    std::vector<fs::path> remove;
    for (const auto& entry : fs::directory_iterator(gameFolder)) {
        std::string name = entry.path().filename().string();
        bool folder = entry.symlink_status().type() == fs::file_type::directory;
        if (!folder || (name != "Managed" && name != "Patched")) remove.push_back(entry.path());
    }
    for (const fs::path& path : remove) fs::remove_all(path);
}

}  // namespace

void Convert(ConversionHandOver& state, const std::string& apk, const std::string& obb, const std::string& gameFolder,
             const std::string& buildGuid) {
    try {
        std::string text = ReadTypeTrees(apk);
        const std::string building = obb + ".building";
        conversion::TypeTreeLibrary layouts(text);
        conversion::GameConverter converter(layouts, [&state](const std::string& status) { state.SetStatus(status); });
        converter.Build(apk, gameFolder, building, buildGuid);
        state.SetStatus("Finishing...");
        Install(building, obb, gameFolder);
        state.conversionFinished.store(true, std::memory_order_release);
    } catch (const std::exception& e) {
        engine::LogError("[VESK] conversion failed: " + FullText(e));
        state.SetError(ErrorMessage(e));
    } catch (...) {
        engine::LogError("[VESK] conversion failed: unknown error");
        state.SetError("unknown error");
    }
    state.converting.store(false, std::memory_order_release);
}

}  // namespace vesk::loader
