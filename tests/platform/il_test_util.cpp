/*
 * Locates the build's fixtures, makes scratch folders and turns an image into a listing that can
 * be compared as text. Disassembly runs monodis through Run and then copies the output while
 * dropping the parts that depend on where data lies in the image.
 */
#include "il_test_util.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <algorithm>
#include <cctype>
#include <sys/wait.h>

#include "core/files.h"

namespace vesk::il::test {

std::string FixturePath(const std::string& name) { return std::string(VESK_BUILD_DIR) + "/fixtures/il/" + name; }
Bytes ReadFixture(const std::string& name) { return core::ReadFile(FixturePath(name)); }

// The random suffix keeps runs with the same tag apart. The folder is not removed here; that is
// left to the caller.
std::string TempFolder(const std::string& tag) {
    std::random_device rd;
    auto path = std::filesystem::temp_directory_path() / ("vesk-il-" + tag + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
    return path.string();
}

std::string Disassembly(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    RunResult r = Run("MONO_PATH=" + Quote(folder) + " monodis " + Quote(path));
    // Blank "RVA 0x..." and the "D_xxxxxxxx" labels of field data.
    const std::string& in = r.output;
    std::string text;
    text.reserve(in.size());
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i < in.size();) {
        // "RVA 0x00002050" becomes "RVA", however many digits follow.
        if (in.compare(i, 6, "RVA 0x") == 0) {
            text += "RVA";
            i += 6;
            while (i < in.size() && hex(in[i])) ++i;
        } else if (in.compare(i, 2, "D_") == 0 && i + 10 <= in.size() &&
                   std::all_of(in.begin() + static_cast<std::ptrdiff_t>(i + 2), in.begin() + static_cast<std::ptrdiff_t>(i + 10), hex)) {
            // Exactly eight digits are dropped: "D_0A0B0C0D" becomes "D_", while a shorter name
            // such as "D_12" is copied unchanged.
            text += "D_";
            i += 10;
        } else {
            text += in[i++];
        }
    }
    return "exit " + std::to_string(r.exitCode) + "\n" + text;
}

}  // namespace vesk::il::test
