#pragma once
// Result codes of loading supplementary metadata for ahead-of-time compiled
// code. Zero is success; the boot logs a refusal by the code's name.

#include <string>

namespace vesk::runtime {

enum class MetadataError : int {
    kOk = 0,
    // Not a readable CLI image (no PE/CLI headers, truncated, corrupt).
    kBadImageFormat = 1,
    // A readable CLI module without an assembly manifest.
    kNotAnAssembly = 2,
};

// "Ok", "BadImageFormat", "NotAnAssembly"; other values "Unknown(<n>)".
std::string MetadataErrorName(MetadataError code);

}  // namespace vesk::runtime
