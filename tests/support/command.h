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

// One program with its arguments, started in the background by the shell
// (with exec, so that the program itself is the process that Kill ends), its
// standard output and error going to a file; killed when the object goes
// unless it was waited for.
class BackgroundCommand {
public:
    BackgroundCommand(const std::string& commandLine, const std::string& outputFile);
    ~BackgroundCommand();
    BackgroundCommand(const BackgroundCommand&) = delete;
    BackgroundCommand& operator=(const BackgroundCommand&) = delete;

    // Its exit code; -1 when it did not exit normally.
    int Wait();
    // The signal that ended it, once waited for; 0 when it exited.
    int EndedBy() const { return signal_; }
    // Ends it at once, as a kill -9 would.
    void Kill();
    void Send(int signal);

private:
    int pid_ = -1;
    int signal_ = 0;
};

// The text as one single-quoted shell word.
std::string ShellQuote(const std::string& text);

}  // namespace vesk::testing
