// The Windows executable under Wine. Wine's Media Foundation lists no device and its DirectShow
// enumerator answers S_FALSE without an enumerator, so both backends find no camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "process_runner.h"

namespace lensprobe {
namespace {

using testing::DirectoryEntries;
using testing::kEmptyDocument;
using testing::ProcessResult;
using testing::ReadFileBytes;
using testing::SplitLines;

class WineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(LENSPROBE_WINDOWS_EXE, directory.Path() / "lensprobe.exe");
    }

    ProcessResult RunExe(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {LENSPROBE_WINE,
                                            (directory.Path() / "lensprobe.exe").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return testing::RunProcess(
            {.command = command,
             .environment = {{"WINEPREFIX", LENSPROBE_WINE_PREFIX}, {"WINEDEBUG", "-all"}},
             .workingDirectory = directory.Path()});
    }

    // How Wine shows this folder to a Windows program: on drive Z:, with backslashes.
    std::string WindowsDirectory() const {
        std::string path = "Z:" + directory.Path().string();
        std::ranges::replace(path, '/', '\\');
        return path;
    }

    testing::TemporaryDirectory directory;
};

TEST_F(WineTest, BothBackendsPrintTheEmptyDocument) {
    struct Case {
        std::vector<std::string> arguments;
        std::string backend;
    };
    // A stale document of an earlier run is replaced.
    std::ofstream(directory.Path() / "CAP_ANY.json") << "{\"stale\": true}";
    for (const Case& test : std::vector<Case>{
             {{}, "CAP_ANY"}, {{"CAP_ANY"}, "CAP_ANY"}, {{"CAP_DSHOW"}, "CAP_DSHOW"}}) {
        SCOPED_TRACE(test.backend + (test.arguments.empty() ? " (default)" : ""));
        const ProcessResult result = RunExe(test.arguments);
        EXPECT_EQ(result.exitCode, 0);
        // Text streams on Windows: lines end in CR LF.
        EXPECT_EQ(result.standardOutput, std::string(kEmptyDocument) + "\r\n");
        EXPECT_EQ(result.standardError, "application_path " + WindowsDirectory() +
                                            "\r\nlog_file_path " + WindowsDirectory() + "\r\n");
        EXPECT_EQ(ReadFileBytes(directory.Path() / (test.backend + ".json")), kEmptyDocument);
        const auto log = ReadFileBytes(directory.Path() / ("lensprobe_ " + test.backend + ".log"));
        ASSERT_TRUE(log);
        EXPECT_EQ(SplitLines(*log, "\r\n"), testing::RunLog({"Get Devices", "device_list: "}));
    }
    EXPECT_EQ(DirectoryEntries(directory.Path()),
              (std::vector<std::string>{"CAP_ANY.json", "CAP_DSHOW.json", "lensprobe.exe",
                                        "lensprobe_ CAP_ANY.log", "lensprobe_ CAP_DSHOW.log"}));
}

TEST_F(WineTest, OtherBackendNamesWriteTheFirstLineOnly) {
    const std::vector<std::string> names = {"..\\x",
                                            "a/b",
                                            "",
                                            "cap_dshow",
                                            "CAP_ANY\\..\\x",
                                            "C:\\Windows\\x",
                                            std::string(1000, 'A')};
    for (const std::string& name : names) {
        SCOPED_TRACE("backend name '" + name.substr(0, 20) + "'");
        const ProcessResult result = RunExe({name});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardOutput, "");
        const std::vector<std::string> lines = SplitLines(result.standardError, "\r\n");
        ASSERT_EQ(lines.size(), 2u) << result.standardError;
        EXPECT_EQ(lines[0], "application_path " + WindowsDirectory());
        EXPECT_EQ(lines[1], "lensprobe: unsupported backend name (supported: CAP_ANY, CAP_DSHOW)");
        EXPECT_EQ(DirectoryEntries(directory.Path()), std::vector<std::string>{"lensprobe.exe"});
    }
}

}  // namespace
}  // namespace lensprobe
