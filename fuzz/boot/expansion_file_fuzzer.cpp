// The boot's expansion-file check and restamp on a file holding any bytes:
// core::ZipArchive reads it for the marker test, and Restamp may rename the
// build-id entry in place. Only the library's errors may come out; a file
// that Restamp did not rewrite (false, or an error) keeps every byte, and a
// rewritten one keeps its length and carries the new name.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "boot/boot_state.h"
#include "boot/expansion_file.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/zip_archive.h"
#include "fuzz_support.h"

namespace {

// As long as the seeds' old build id and with as many hyphens.
constexpr const char* kName = "expansion-file fuzzer";
constexpr const char* kBuildId = "11111111-2222-3333-4444-555555555555";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vesk::fuzz::ScratchFile scratch("main.1.com.example.obb");
    const std::string& path = scratch.Path();
    const vesk::Bytes input(data, data + size);
    vesk::core::WriteFile(path, input);

    try {
        vesk::core::ZipArchive archive(path);
        (void)vesk::boot::MarkerIsCurrent(archive);
    } catch (const vesk::Error&) {
    }

    vesk::boot::BootState state;
    state.ObbPath = path;
    state.BuildId = kBuildId;
    bool restamped = false;
    try {
        restamped = vesk::boot::Restamp(state);
    } catch (const vesk::Error&) {
    }
    const vesk::Bytes now = vesk::core::ReadFile(path);
    if (!restamped) {
        vesk::fuzz::Require(now == input, kName, "a file that was not restamped changed");
        return 0;
    }
    const std::string name = std::string(vesk::boot::kBuildIdPrefix) + kBuildId;
    vesk::fuzz::Require(now.size() == input.size(), kName, "the restamp changed the file's length");
    vesk::fuzz::Require(std::search(now.begin(), now.end(), name.begin(), name.end()) != now.end(), kName,
            "a restamped file lacks the new build-id name");
    return 0;
}
