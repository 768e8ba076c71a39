/*
 * Collects the commands that register themselves during static initialization, and runs the one
 * named by the first argument. Help is answered before signal handling starts, and an exception
 * that leaves a command becomes a message and exit status 1.
 */
#include <cstdio>
#include <cstring>
#include <exception>

#include "command.h"
#include "core/errors.h"
#include "signal_cleanup.h"

namespace vesk::app {

namespace {
// A static inside the function is built on first use, so a registrar in another source file can
// add to it whatever the initialization order.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

bool AsksForHelp(int argc, char** argv) {
    for (int i = 2; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
    return false;
}

int Usage(std::FILE* out) {
    std::fprintf(out, "usage: vesk <command> [arguments]\n\ncommands:\n");
    for (const Command& c : Commands()) std::fprintf(out, "  %s %s\n", c.name, c.usage);
    // Help that was asked for succeeds; the same text after a wrong call goes to stderr and gives
    // 2.
    return out == stdout ? 0 : 2;
}
}  // namespace

const std::vector<Command>& Commands() { return Registry(); }

CommandRegistrar::CommandRegistrar(Command command) { Registry().push_back(command); }

}  // namespace vesk::app

int main(int argc, char** argv) {
    using namespace vesk::app;
    if (argc < 2) return Usage(stderr);
    if (!std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))
        return Usage(stdout);
    for (const Command& c : Commands()) {
        if (std::strcmp(c.name, argv[1]) != 0) continue;
        // Asked anywhere among the arguments, before any of them is acted on.
        if (AsksForHelp(argc, argv)) {
            std::printf("usage: vesk %s %s\n", c.name, c.usage);
            return 0;
        }
        // Comes before run, so that threads the command starts inherit the blocked signals.
        SignalCleanup::Start();
        try {
            return c.run(std::vector<std::string>(argv + 2, argv + argc));
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "vesk %s: %s\n", c.name, vesk::MessageText(e).c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "vesk: unknown command '%s'\n\n", argv[1]);
    return Usage(stderr);
}
