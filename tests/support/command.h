#pragma once
// Runs outside programs from tests: the reference tools (unzip, monodis,
// glslangValidator, mpg123, ...) and our own command-line programs.

#include <string>

namespace vesk::testing {

struct CommandResult {
    int exitCode = -1;   // -1 when the program did not exit normally or could not start
    std::string output;  // what it wrote to standard output (add "2>&1" for both streams)
};

// Runs a shell command line and collects its output.
CommandResult RunCommand(const std::string& commandLine);

// The text as one single-quoted shell word.
std::string ShellQuote(const std::string& text);

}  // namespace vesk::testing
