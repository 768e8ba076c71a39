#pragma once
// Helpers of the patching suites: build-time fixtures and running patched
// images under Mono beside the assemblies they need.

#include <string>
#include <vector>

#include "core/bytes.h"

namespace vesk::patching::test {

std::string FixturePath(const std::string& name);
Bytes ReadFixture(const std::string& name);
SharedBytes SharedFixture(const std::string& name);

// A file to place in the run folder: its name there and its bytes.
struct RunFile {
    std::string name;
    Bytes bytes;
};
// Writes the files into a fresh folder, runs `program` (one of them) with
// `arguments` under Mono there and gives "exit <code>" and a line end, then
// the output.
std::string RunUnderMono(const std::vector<RunFile>& files, const std::string& program,
                         const std::vector<std::string>& arguments = {});

}  // namespace vesk::patching::test
