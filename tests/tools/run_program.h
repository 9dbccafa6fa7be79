// Runs a program with arguments and captures its exit status, standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Where the program's standard output goes, and how large a file it may write.
struct RunOptions {
    enum class Output { Captured, Closed, File };
    Output output = Output::Captured;
    std::string outputFile;   // Output::File: opened for writing, e.g. /dev/full
    long fileSizeLimit = -1;  // bytes (RLIMIT_FSIZE, writes beyond fail); -1: no limit
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options = {});

}  // namespace testing_support
