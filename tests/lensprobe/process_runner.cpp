/*
 * Runs a program in a child process with a pipe for each standard stream and a merged environment,
 * and adds small file and text helpers for tests. RunProcess builds every string and pointer array
 * before fork, so the child only rewires descriptors 0 to 2, closes the requested ones, changes
 * directory and calls execve. The parent then polls both output pipes and the input pipe in 20 ms
 * steps until the child has been reaped. After that it drains whatever is still buffered without
 * blocking. ReadFileBytes, SplitLines, TemporaryDirectory and DirectoryEntries do not depend on
 * RunProcess or on each other.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The environment of this process, which is the starting point for the child's environment.
extern char** environ;

namespace lensprobe::testing {

namespace {

// Builds sorted "NAME=value" entries. Entries without '=' are skipped, and a repeated name keeps
// its last value. Example: environ holds HOME=/a and changes are {HOME: "/b", X: nullopt}, so the
// child gets HOME=/b and no X at all.
std::vector<std::string> ChildEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first '=' only, so a value may itself contain '='.
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

// O_CLOEXEC keeps every pipe end out of the executed program. The copies that dup2 makes on 0 to 2
// do not carry the flag, so only those descriptors survive execve.
void MakePipe(int descriptors[2]) {
    if (pipe2(descriptors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

ProcessResult RunProcess(const ProcessOptions& options) {
    if (options.command.empty()) throw std::invalid_argument("empty command");
    // Everything that allocates happens before fork, so the child does no more than dup2, close,
    // chdir, execve and _exit.
    std::vector<std::string> environmentEntries = ChildEnvironment(options.environment);
    std::vector<char*> environmentPointers;
    // These pointers point into the strings' own buffers; they stay valid because neither vector
    // changes after this.
    for (std::string& entry : environmentEntries) environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);
    std::vector<std::string> command = options.command;
    std::vector<char*> argumentPointers;
    for (std::string& argument : command) argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);

    int input[2], output[2], error[2];
    MakePipe(input);
    MakePipe(output);
    MakePipe(error);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // dup2 runs before closedDescriptors are closed, so closing 0, 1 or 2 removes the pipe
        // copy and the program starts with that descriptor free.
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(error[1], STDERR_FILENO);
        for (int descriptor : options.closedDescriptors) close(descriptor);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            // Exit status 126 means the working directory could not be entered; 127 below means
            // execve failed. A test sees both as ordinary exit codes.
            _exit(126);
        }
        // execve does not search PATH, so the first element of the command must be a path to the
        // program.
        execve(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
        _exit(127);
    }
    // The parent closes the child's ends so that a read returns 0 once the program has closed its
    // own copies.
    close(input[0]);
    close(output[1]);
    close(error[1]);

    ProcessResult result;
    size_t written = 0;
    int inputDescriptor = input[1];
    // With no input, the pipe is closed at once, so the program reads end of file immediately.
    if (options.standardInput.empty()) {
        close(inputDescriptor);
        inputDescriptor = -1;
    }
    std::string* targets[] = {&result.standardOutput, &result.standardError};
    int sources[] = {output[0], error[0]};
    // This affects the whole test process: a write to an input pipe whose reader has gone then
    // fails with EPIPE instead of killing this process.
    signal(SIGPIPE, SIG_IGN);
    // Returns true only when bytes arrived. End of file or any error other than EINTR or EAGAIN
    // closes the source and marks it -1, which also removes it from later polls.
    const auto readAvailable = [&](int i) {
        char buffer[65536];
        const ssize_t count = read(sources[i], buffer, sizeof buffer);
        if (count > 0) {
            targets[i]->append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            close(sources[i]);
            sources[i] = -1;
        }
        return count > 0;
    };
    // The output ends when the program does: a daemon it started (Wine's server) may hold the
    // pipes open long after.
    int status = 0;
    bool exited = false;
    while (!exited) {
        pollfd waits[3] = {
            {sources[0], POLLIN, 0}, {sources[1], POLLIN, 0}, {inputDescriptor, POLLOUT, 0}};
        // The 20 ms timeout lets the loop notice the child's exit even when no pipe has anything
        // to report.
        if (poll(waits, 3, 20) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        for (int i = 0; i < 2; ++i) {
            // Any revents, including POLLHUP or POLLERR, triggers a read. That read then sees end
            // of file or the error and closes the source.
            if (sources[i] >= 0 && waits[i].revents != 0) readAvailable(i);
        }
        if (inputDescriptor >= 0 && waits[2].revents != 0) {
            const ssize_t count = write(inputDescriptor, options.standardInput.data() + written,
                                        options.standardInput.size() - written);
            if (count > 0) written += static_cast<size_t>(count);
            // Input is closed when it has been fully written, or on a hard error such as EPIPE
            // after the program stops reading.
            if ((count < 0 && errno != EINTR) || written == options.standardInput.size()) {
                close(inputDescriptor);
                inputDescriptor = -1;
            }
        }
        // WNOHANG returns at once; the loop ends only after this child has been reaped and its
        // status stored.
        exited = waitpid(child, &status, WNOHANG) == child;
    }
    if (inputDescriptor >= 0) close(inputDescriptor);
    for (int i = 0; i < 2; ++i) {
        if (sources[i] < 0) continue;
        // After the exit, a read that would block returns EAGAIN and ends the drain, instead of
        // waiting for other processes that still hold the pipe.
        fcntl(sources[i], F_SETFL, O_NONBLOCK);  // what the program wrote is in the pipe now
        while (sources[i] >= 0 && readAvailable(i)) {
        }
        if (sources[i] >= 0) close(sources[i]);
    }
    // A child that was ended by a signal reports -1 here.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Empty text gives no lines, and a trailing line end adds no empty last line. Example: "a\nb\n"
// gives {"a", "b"}, while "a\n\nb" gives {"a", "", "b"}.
std::vector<std::string> SplitLines(const std::string& text, const std::string& lineEnd) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(lineEnd, start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + lineEnd.size();
    }
    return lines;
}

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp replaces the six X characters in place and creates the directory, so pattern then
    // holds the real path.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lensprobe-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Errors are ignored through the error_code overload, so the destructor never throws.
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> DirectoryEntries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no particular order, so sorting lets tests compare against a fixed
    // list.
    std::ranges::sort(names);
    return names;
}

}  // namespace lensprobe::testing
