/*
 * Sorts the regular files below the assets folder, queues each as a libzip entry and moves the
 * finished archive onto the target. libzip reads queued files only in zip_close, so a file that
 * cannot be read may surface there and not in the loop. Until the final move all work happens in
 * the ".building" file.
 */
#include "platform/android/package_builder.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/errors.h"
#include "core/file_replacement.h"
#include "core/files.h"

namespace vesk::android {

namespace fs = std::filesystem;

void BuildPackage(const std::string& assetsFolder, const std::string& packagePath) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(assetsFolder))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string temporary = packagePath + ".building";
    // ZIP_EXCL refuses an existing file, so a leftover of an interrupted build has to go first.
    fs::remove(temporary);
    int code = 0;
    zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive) throw IoError("Cannot create " + temporary + " (libzip error " + std::to_string(code) + ").");
    auto fail = [&](const std::string& what) {
        // The text is taken before zip_discard frees the archive that holds it.
        std::string message = what + ": " + zip_strerror(archive);
        zip_discard(archive);
        fs::remove(temporary);
        throw IoError(message);
    };
    for (const fs::path& file : files) {
        std::string name = "assets/" + file.lexically_relative(assetsFolder).generic_string();
        zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
        if (!source) fail("Cannot read " + file.string());
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive owns a source only once zip_file_add succeeds.
            zip_source_free(source);
            fail("Cannot add " + name);
        }
    }
    if (zip_close(archive) != 0) fail("Cannot write " + temporary);
    if (files.empty()) {
        // libzip writes no file for an archive without entries: the bare
        // end-of-directory record is one.
        const std::string empty("PK\x05\x06", 4);
        core::WriteTextFile(temporary, empty + std::string(18, '\0'));
    }
    core::CommitReplacement(temporary, packagePath);
}

}  // namespace vesk::android
