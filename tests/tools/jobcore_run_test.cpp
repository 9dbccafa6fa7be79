// jobcore-run end to end: the real program, its output and its exit statuses.
#include <gtest/gtest.h>

#include <string>

#include "tools/run_program.h"

namespace {

using testing_support::RunProgram;

TEST(JobcoreRun, InfoReportsWhatTheInitializationBound) {
    const auto result = RunProgram(JOBCORE_RUN, {"info"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = {"EntryPoints       148\n", "resolver calls    352\n",
                                      "services bound    44 distinct\n"};
#ifndef JOBCORE_SANITIZED  // a sanitized library exports and imports its instrumentation too
    lines.push_back("exports           1172 symbols\n");
#endif
    for (const auto& line : lines)
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "in\n" << result.out;
}

TEST(JobcoreRun, HelpAndVersionSucceed) {
    for (auto arguments : {std::vector<std::string>{"--help"}, {"--version"}, {"info", "--help"}}) {
        const auto result = RunProgram(JOBCORE_RUN, arguments);
        EXPECT_EQ(result.status, 0) << arguments[0];
        EXPECT_FALSE(result.out.empty());
    }
}

TEST(JobcoreRun, BadUsageExitsWithTwoAndOneLineOfExplanation) {
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {{}, "usage: jobcore-run"},
        {{"launch"}, "unknown command 'launch'"},
        {{"info", "--fast"}, "unknown option '--fast'"},
        {{"info", "extra"}, "info takes no arguments"},
    };
    for (const auto& c : cases) {
        const auto result = RunProgram(JOBCORE_RUN, c.arguments);
        EXPECT_EQ(result.status, 2) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
