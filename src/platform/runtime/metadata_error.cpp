/*
 * Gives each of the three handled metadata error codes its name; another value keeps its number in
 * the text.
 */
#include "platform/runtime/metadata_error.h"

namespace vesk::runtime {

std::string MetadataErrorName(MetadataError code) {
    switch (code) {
        case MetadataError::kOk: return "Ok";
        case MetadataError::kBadImageFormat: return "BadImageFormat";
        case MetadataError::kNotAnAssembly: return "NotAnAssembly";
    }
    return "Unknown(" + std::to_string(static_cast<int>(code)) + ")";
}

}  // namespace vesk::runtime
