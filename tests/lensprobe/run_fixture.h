#pragma once

// A test fixture that runs the whole tool on fake platforms, each in a directory of its own, with
// the checks its tests share.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_services.h"
#include "in_process_run.h"
#include "process_runner.h"

namespace lensprobe::testing {

class RunTest : public ::testing::Test {
  protected:
    FakePlatform& Platform(FakeOs os) {
        platforms.push_back(std::make_unique<FakePlatform>(
            os, directory.Path() / ("platform" + std::to_string(platforms.size()))));
        return *platforms.back();
    }

    static std::vector<std::string> LogLines(FakePlatform& platform,
                                             const std::string& backend = "CAP_ANY") {
        const auto log = ReadFileBytes(platform.LogPath() / ("lensprobe_ " + backend + ".log"));
        return log ? SplitLines(*log) : std::vector<std::string>{"<no log file>"};
    }

    static std::string StartLines(FakePlatform& platform) {
        return "application_path " + platform.ApplicationPath().string() + "\nlog_file_path " +
               platform.LogPath().string() + "\n";
    }

    // A successful run: the document on standard output (with a line end) and in the file
    // (without), the two start lines on standard error plus any extra lines, exit status 0.
    static void ExpectDocument(FakePlatform& platform, const RunOutcome& outcome,
                               const std::string& document, const std::string& backend = "CAP_ANY",
                               const std::string& extraErrors = "") {
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.standardOutput, document + "\n");
        EXPECT_EQ(outcome.standardError, StartLines(platform) + extraErrors);
        EXPECT_EQ(ReadFileBytes(platform.LogPath() / (backend + ".json")), document);
    }

    // Neither the application directory nor a log directory holds anything.
    static void ExpectNothingWritten(FakePlatform& platform) {
        EXPECT_TRUE(DirectoryEntries(platform.ApplicationPath()).empty());
        if (platform.Traits().createsLogDirectory)
            EXPECT_FALSE(std::filesystem::exists(platform.LogPath()));
    }

    TemporaryDirectory directory;
    std::vector<std::unique_ptr<FakePlatform>> platforms;
};

}  // namespace lensprobe::testing
