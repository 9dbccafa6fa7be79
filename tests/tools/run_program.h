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

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace testing_support
