// Serialized files from outside: only the documented errors may escape.
// A file that parses must rebuild into one that parses to the same objects.

#include <cstdlib>

#include "conversion/serialized_file.h"
#include "core/errors.h"

using vesk::conversion::SerializedFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::ByteSpan bytes(data, size);
    SerializedFile::Looks(bytes);
    try {
        SerializedFile file(bytes);
        for (const auto& [pathId, entry] : file.Objects) {
            try {
                file.FindClass(file.ClassId(pathId));
            } catch (const vesk::Error&) {
            }
        }
        file.ExternalIndex("sharedassets1.assets");
        SerializedFile again(file.Build(file.Version, file.Platform));
        if (again.Objects.size() != file.Objects.size() || again.Externals.size() != file.Externals.size() ||
            again.Types != file.Types || again.Version != file.Version)
            std::abort();
        for (const auto& [pathId, entry] : file.Objects) {
            const auto& other = again.Objects.at(pathId);
            if (other.Data != entry.Data || other.TypeIndex != entry.TypeIndex) std::abort();
        }
    } catch (const vesk::Error&) {
    }
    return 0;
}
