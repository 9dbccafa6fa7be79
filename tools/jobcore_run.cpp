// jobcore-run: the command-line front end over the engine host.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/output_file.h"
#include "engine/library.h"
#include "tools/commands.h"

namespace tools {

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        InfoCommand(),    DemoCommand(), LipSyncCommand(), MeshCommand(),
        SpringsCommand(), RigCommand(),  AvatarCommand()};
    return commands;
}

}  // namespace tools

namespace {

constexpr const char* kVersion = "jobcore-run 1.0";

void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: jobcore-run [--library PATH] COMMAND [options]\n\ncommands:\n");
    for (const auto& command : tools::Commands())
        std::fprintf(out, "  %-9s %s\n", command.name.c_str(), command.summary.c_str());
    std::fprintf(out,
                 "\nglobal options (before or after the command):\n"
                 "  --library PATH  the jobcore library to load: the ELF build (.so) or the macOS "
                 "build (.dylib);\n"
                 "                  default: $JOBCORE_LIBRARY, else the library of this build\n");
    std::fprintf(out,
                 "\nAn option is given once; '--' ends the options (a file named '-x.wav' "
                 "follows it).\n'jobcore-run COMMAND --help' describes a command; --version prints "
                 "the version.\n");
}

// Takes the global option --library PATH (or --library=PATH) out of the arguments, wherever it
// stands before "--" (which ends the options), and makes the host load that file; it wins over
// $JOBCORE_LIBRARY.
std::vector<std::string> TakeLibraryOption(const std::vector<std::string>& arguments) {
    constexpr std::string_view kOption = "--library";
    std::vector<std::string> rest;
    std::string library;
    bool given = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string path;
        if (argument == "--") {
            rest.insert(rest.end(), arguments.begin() + i, arguments.end());
            break;
        }
        if (argument == kOption) {
            if (i + 1 == arguments.size() || arguments[i + 1].starts_with("--"))
                throw app::UsageError("--library needs a PATH");
            path = arguments[++i];
        } else if (argument.starts_with(std::string(kOption) + "=")) {
            path = argument.substr(kOption.size() + 1);
            if (path.empty()) throw app::UsageError("--library needs a PATH");
        } else {
            rest.push_back(argument);
            continue;
        }
        if (given) throw app::UsageError("--library is given twice");
        given = true;
        library = path;
    }
    if (!library.empty()) engine::SetDefaultLibraryPath(library);
    return rest;
}

void PrintCommandHelp(const tools::Command& command) {
    std::printf("usage: jobcore-run %s%s%s%s\n\n%s\n", command.name.c_str(),
                command.options.empty() ? "" : " [options]", command.arguments.empty() ? "" : " ",
                command.arguments.c_str(), command.summary.c_str());
    if (!command.options.empty())
        std::printf("\noptions:\n%s", tools::OptionHelp(command.options).c_str());
    std::printf("\nglobal options: --library PATH (see jobcore-run --help)\n");
}

// Runs the command line and returns the exit status (0 done, 1 the work failed, 2 bad usage).
int Run(const std::vector<std::string>& commandLine) {
    std::vector<std::string> arguments;
    try {
        arguments = TakeLibraryOption(commandLine);
    } catch (const app::UsageError& error) {
        std::fprintf(stderr, "jobcore-run: %s (see jobcore-run --help)\n", error.what());
        return 2;
    }
    if (arguments.empty()) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string& name = arguments[0];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(stdout);
        return 0;
    }
    if (name == "--version") {
        std::printf("%s\n", kVersion);
        return 0;
    }
    for (const auto& command : tools::Commands()) {
        if (command.name != name) continue;
        const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        for (const auto& argument : rest) {
            if (argument == "--") break;
            if (argument == "--help" || argument == "-h") {
                PrintCommandHelp(command);
                return 0;
            }
        }
        try {
            return command.run(tools::CommandLine(rest, command.options));
        } catch (const app::UsageError& error) {
            // What was printed comes first where both streams meet (a terminal, or standard
            // error standing in for standard output while "-" holds the data).
            std::fflush(stdout);
            std::fprintf(stderr, "jobcore-run %s: %s (see jobcore-run %s --help)\n", name.c_str(),
                         error.what(), name.c_str());
            return 2;
        } catch (const std::exception& error) {
            std::fflush(stdout);
            std::fprintf(stderr, "jobcore-run %s: %s\n", name.c_str(), error.what());
            return 1;
        }
    }
    std::fprintf(stderr, "jobcore-run: unknown command '%s' (see jobcore-run --help)\n",
                 name.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    app::OccupyClosedStandardDescriptors();
    const int status = Run(std::vector<std::string>(argv + 1, argv + argc));
    // What was printed is part of the result: output that did not arrive is a failure, reported
    // once (a command that failed has said why already).
    const std::string lost = app::FlushStandardOutput();
    if (lost.empty() || status != 0) return status;
    std::fprintf(stderr, "jobcore-run: cannot write to standard output: %s\n", lost.c_str());
    return 1;
}
