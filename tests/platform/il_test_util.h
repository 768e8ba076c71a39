#pragma once
// Helpers of the IL suites: fixture paths, temporary folders and running
// Mono's tools.

#include <string>

#include "core/bytes.h"

namespace vesk::il::test {

std::string FixturePath(const std::string& name);  // build-time fixtures
Bytes ReadFixture(const std::string& name);
// A fresh folder under the system's temporary folder.
std::string TempFolder(const std::string& tag);

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and error
};
// Runs a shell command line (arguments quoted by the caller).
RunResult Run(const std::string& commandLine);
std::string Quote(const std::string& text);

// monodis's listing of an image with RVAs and data labels blanked. The
// folder of the image comes first on the assembly path, so a written core
// library is disassembled as the core library.
std::string Disassembly(const std::string& path);

}  // namespace vesk::il::test
