#pragma once
// Sub-commands of the `vesk` program. Each lives in a file of its own and
// registers itself with a static CommandRegistrar.

#include <string>
#include <vector>

namespace vesk::app {

struct Command {
    const char* name;
    const char* usage;  // one line: the arguments after the name
    int (*run)(const std::vector<std::string>& args);
};

const std::vector<Command>& Commands();

struct CommandRegistrar {
    explicit CommandRegistrar(Command command);
};

}  // namespace vesk::app
