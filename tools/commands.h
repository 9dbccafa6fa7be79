// The subcommands of jobcore-run. Each declares its options; main() parses them, prints help and
// turns errors into exit statuses (0 done, 1 the work failed, 2 bad usage).
#pragma once

#include <string>
#include <vector>

#include "tools/command_line.h"

namespace tools {

struct Command {
    std::string name;
    std::string arguments;  // positional arguments in the usage line, e.g. "FILE.wav"
    std::string summary;
    std::vector<OptionSpec> options;
    int (*run)(const CommandLine& commandLine);
};

const std::vector<Command>& Commands();

// One command each, defined in <name>_command.cpp.
Command InfoCommand();
Command LipSyncCommand();
Command SpringsCommand();
Command RigCommand();
Command MeshCommand();
Command DemoCommand();
Command AvatarCommand();

}  // namespace tools
