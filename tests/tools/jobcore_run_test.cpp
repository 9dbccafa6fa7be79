// jobcore-run end to end: the real program, its output and its exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "frame/processor_level.h"
#include "tools/run_program.h"

namespace {

using testing_support::RunProgram;

// Each expected line is searched for as a substring of standard output, so the order of the lines
// and any other lines between them do not matter.
TEST(JobcoreRun, InfoReportsWhatTheInitializationBound) {
    const auto result = RunProgram(JOBCORE_RUN, {"info"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The dispatchers jump to the variant set this machine's processor level selects.
    const bool avx2 = jobcore::LevelSelectsAvx2(engine::ProcessorLevelOfThisMachine());
    // Every expected string ends in a newline, so a count such as 148 cannot match the start of a
    // longer number such as 1480.
    std::vector<std::string> lines = {
        "EntryPoints       148\n", "resolver calls    352\n", "services bound    44 distinct\n",
        std::string("variant set       ") + (avx2 ? "avx2\n" : "x64_sse2\n")};
#ifndef JOBCORE_SANITIZED  // a sanitized library exports and imports its instrumentation too
    lines.push_back("exports           1172 symbols\n");
#endif
    for (const auto& line : lines)
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "in\n" << result.out;
}

TEST(JobcoreRun, HelpAndVersionSucceed) {
    // The third case shows that --help after a command still succeeds and is not refused as an
    // unknown option.
    for (auto arguments : {std::vector<std::string>{"--help"}, {"--version"}, {"info", "--help"}}) {
        const auto result = RunProgram(JOBCORE_RUN, arguments);
        EXPECT_EQ(result.status, 0) << arguments[0];
        // Only the exit status and a non-empty output are checked here, not the wording of the
        // help or the version.
        EXPECT_FALSE(result.out.empty());
    }
}

TEST(JobcoreRun, BadUsageExitsWithTwoAndOneLineOfExplanation) {
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    // Every case must exit with status 2, put the quoted explanation on standard error and print
    // nothing on standard output; a repeated option is refused whether it is given as separate
    // words or with =.
    const Case cases[] = {
        {{}, "usage: jobcore-run"},
        {{"launch"}, "unknown command 'launch'"},
        {{"info", "--fast"}, "unknown option '--fast'"},
        {{"info", "extra"}, "info takes no arguments"},
        {{"info", "--library"}, "--library needs a PATH"},
        {{"--library", "a.so", "info", "--library=b.so"}, "--library is given twice"},
        {{"springs", "--frames", "2", "--frames=3"}, "--frames is given twice"},
        {{"springs", "--vrm0", "--vrm0"}, "--vrm0 is given twice"},
        // "--" ends the options: what follows is an argument, even --help or --library.
        {{"info", "--", "--help"}, "info takes no arguments"},
        {{"--library", "a.so", "info", "--", "--library"}, "info takes no arguments"},
    };
    for (const auto& c : cases) {
        const auto result = RunProgram(JOBCORE_RUN, c.arguments);
        EXPECT_EQ(result.status, 2) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// Sets an environment variable for the life of the object (child processes inherit it).
class ScopedEnvironment {
  public:
    // The old value is copied into saved_ before setenv runs, because the pointer getenv returns
    // need not stay valid once the environment changes.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value, 1);
    }
    // Puts back the earlier value, or removes the variable if there was none, so later tests and
    // their child processes see the environment as it was.
    ~ScopedEnvironment() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Points at the caller's string, which must outlive this object; here it is a string literal.
    const char* name_;
    std::optional<std::string> saved_;
};

// --library loads either build, before or after the command, and wins over $JOBCORE_LIBRARY.
TEST(JobcoreRun, LibraryOptionLoadsEitherFormatOverTheEnvironment) {
#ifndef JOBCORE_MACHO
    GTEST_SKIP() << "this build makes no Mach-O library";
#else
    // The environment names a library that cannot be loaded, so status 0 in the loop shows that
    // the --library option was used instead of the variable.
    const ScopedEnvironment environment("JOBCORE_LIBRARY", "/nonexistent/libjobcore.so");
    struct Case {
        std::vector<std::string> arguments;
        const char* library;
        const char* format;
    };
    const Case cases[] = {
        {{"--library", JOBCORE_MACHO, "info"}, JOBCORE_MACHO, "Mach-O"},
        {{"info", "--library=" JOBCORE_MACHO}, JOBCORE_MACHO, "Mach-O"},
        {{"info", "--library", JOBCORE_ELF}, JOBCORE_ELF, "ELF"},
    };
    for (const auto& c : cases) {
        const auto result = RunProgram(JOBCORE_RUN, c.arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(std::string("library           ") + c.library + "\n"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find(std::string("format            ") + c.format + "\n"),
                  std::string::npos)
            << result.out;
    }
    // Without --library the environment variable is used, and its unloadable path gives status 1
    // with that path in the error.
    const auto fromEnvironment = RunProgram(JOBCORE_RUN, {"info"});
    EXPECT_EQ(fromEnvironment.status, 1);
    EXPECT_NE(fromEnvironment.err.find("cannot load /nonexistent/libjobcore.so"), std::string::npos)
        << fromEnvironment.err;
#endif
}

}  // namespace
