/*
 * Runs one conversion and reports its progress and outcome through ConversionHandOver. The result
 * is built beside the expansion file and moved over it only when complete, so a failed build
 * leaves the installed file alone. Exceptions end in Convert, which turns them into a log line and
 * a stored message.
 */
#include "loader/game_conversion.h"

#include <unistd.h>

#include "boot/boot_preloader.h"
#include "boot/install_cleanup.h"
#include "conversion/game_converter.h"
#include "conversion/type_tree_library.h"
#include "core/errors.h"
#include "core/file_replacement.h"
#include "core/zip_archive.h"
#include "loader/game_copy.h"
#include "platform/engine/engine_log.h"

namespace vesk::loader {

std::string ConversionHandOver::Status() const { return status_.Load(); }

void ConversionHandOver::SetStatus(const std::string& text) { status_.Store(text); }

std::optional<std::string> ConversionHandOver::Error() const { return error_.Load(); }

void ConversionHandOver::SetError(std::optional<std::string> message) { error_.Store(std::move(message)); }

namespace {

std::string ReadTypeTrees(const std::string& apk) {
    core::ZipArchive package(apk);
    Bytes bytes = boot::BootPreloader::ReadEntry(package, TypeTreesEntry);
    // Skips a UTF-8 byte order mark. The size test comes first, so a text shorter than three bytes
    // is not indexed past its end.
    std::size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
}

}  // namespace

void InstallExpansionFile(const std::string& building, const std::string& obb, const std::string& gameFolder,
                          const std::function<void()>& atStep) {
    // The rename must precede the cleanup, which deletes parts of the game folder that the
    // conversion read from.
    core::CommitReplacement(building, obb);
    if (atStep) atStep();
    boot::CleanUpInstall(obb, gameFolder, atStep);
}

void Convert(ConversionHandOver& state, const std::string& apk, const std::string& obb, const std::string& gameFolder,
             const std::string& buildGuid) {
    const std::string building = obb + ".building";
    try {
        std::string text = ReadTypeTrees(apk);
        conversion::TypeTreeLibrary layouts(text);
        conversion::GameConverter converter(layouts, [&state](const std::string& status) { state.SetStatus(status); });
        // An earlier run's partial file, or a link planted in its place.
        ::unlink(building.c_str());
        converter.Build(apk, gameFolder, building, buildGuid);
        state.SetStatus("Finishing...");
        InstallExpansionFile(building, obb, gameFolder);
        state.conversionFinished.store(true, std::memory_order_release);
    } catch (const std::exception& e) {
        ::unlink(building.c_str());
        // If the cleanup threw after the rename, the unlink above finds nothing and the new
        // expansion file stays.
        engine::LogError("[VESK] conversion failed: " + FullText(e));
        state.SetError(ErrorMessage(e));
    } catch (...) {
        ::unlink(building.c_str());
        engine::LogError("[VESK] conversion failed: unknown error");
        state.SetError("unknown error");
    }
    // Comes after the outcome is stored: a thread that reads false with acquire ordering also sees
    // conversionFinished or the error.
    state.converting.store(false, std::memory_order_release);
}

}  // namespace vesk::loader
