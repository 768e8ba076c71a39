#pragma once
// Helpers of the IL suites: fixture paths, temporary folders and running
// Mono's tools.

#include <string>

#include "core/bytes.h"
#include "support/command.h"

namespace vesk::il::test {

std::string FixturePath(const std::string& name);  // build-time fixtures
Bytes ReadFixture(const std::string& name);
// A fresh folder under the system's temporary folder.
std::string TempFolder(const std::string& tag);

using RunResult = vesk::testing::CommandResult;
// Runs a shell command line (arguments quoted by the caller); the output
// holds standard output and error.
inline RunResult Run(const std::string& commandLine) { return vesk::testing::RunCommand(commandLine + " 2>&1"); }
inline std::string Quote(const std::string& text) { return vesk::testing::ShellQuote(text); }

// monodis's listing of an image with RVAs and data labels blanked. The
// folder of the image comes first on the assembly path, so a written core
// library is disassembled as the core library.
std::string Disassembly(const std::string& path);

}  // namespace vesk::il::test
