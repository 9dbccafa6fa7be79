#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lensprobe::testing {

struct ProcessOptions {
    std::vector<std::string> command;  // program path and arguments
    // Changes to this process's environment: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> environment;
    std::filesystem::path workingDirectory;  // empty: this process's
    std::string standardInput;
    // Standard descriptors (0 to 2) that the program starts with closed; their stream then reads
    // or collects nothing.
    std::vector<int> closedDescriptors;
};

struct ProcessResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    std::string standardOutput;
    std::string standardError;
};

// Runs a program to its end, feeding its standard input and collecting both output streams.
ProcessResult RunProcess(const ProcessOptions& options);

// Reads a whole file as bytes; nullopt when it cannot be opened.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

// Splits text into lines at the line end (removed from each line, the last may be unterminated).
std::vector<std::string> SplitLines(const std::string& text, const std::string& lineEnd = "\n");

// A new empty directory, removed with everything in it when the object goes away.
class TemporaryDirectory {
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& Path() const { return path; }

  private:
    std::filesystem::path path;
};

// The names of the entries of a directory, sorted.
std::vector<std::string> DirectoryEntries(const std::filesystem::path& directory);

}  // namespace lensprobe::testing
