// The real lensprobe executable on this machine (V4L2 backend), with its home and data folders in
// a temporary directory. Whatever cameras the machine has, the outputs must agree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "expected_output.h"
#include "process_runner.h"

namespace lensprobe {
namespace {

using testing::ProcessResult;
using testing::ReadFileBytes;
using testing::SplitLines;

// "<width> <height>": two decimal numbers and one blank.
bool IsResolution(const std::string& text) {
    // Splits at the first blank only, so a second blank stays in the height part and fails the
    // digit check. Example: "640 480" splits into "640" and "480" and passes; "640x480" has no
    // blank and fails.
    const size_t blank = text.find(' ');
    // A part counts as a number only when it is nonempty and made of ASCII digits alone, so " 480"
    // or "-1 2" fail.
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return blank != std::string::npos && digits(std::string_view(text).substr(0, blank)) &&
           digits(std::string_view(text).substr(blank + 1));
}

// Runs the built executable as a child process. Each test gets a fresh temporary directory, which
// is removed with its contents when the fixture is destroyed.
class LinuxBinaryTest : public ::testing::Test {
  protected:
    // The environment map is taken by value so HOME can be added without changing the caller's
    // map; closedDescriptors names standard descriptors that the child starts without.
    ProcessResult RunTool(const std::vector<std::string>& arguments,
                          std::map<std::string, std::optional<std::string>> environment,
                          std::vector<int> closedDescriptors = {}) {
        // The program path comes first, followed by the arguments, and together they form the
        // child's argv.
        std::vector<std::string> command = {LENSPROBE_EXE};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // emplace does not replace an existing entry. Without a HOME from the caller, the child's
        // home is inside the temporary directory, so no run writes to the real home folder.
        environment.emplace("HOME", (directory.Path() / "home").string());
        return testing::RunProcess({.command = command,
                                    .environment = environment,
                                    .closedDescriptors = std::move(closedDescriptors)});
    }

    // The tool prints the directory of its executable as application_path on the first line of
    // standard error; the tests build that expected line from here.
    static std::string ApplicationDirectory() {
        return std::filesystem::path(LENSPROBE_EXE).parent_path().string();
    }

    testing::TemporaryDirectory directory;
};

// With no argument the backend name is CAP_ANY, which also names both output files.
TEST_F(LinuxBinaryTest, PrintsTheDocumentItSavesAndLogsEachStep) {
    // With an absolute XDG_DATA_HOME, the log directory is expected directly under it.
    const std::filesystem::path logDirectory = directory.Path() / "data" / "Vantorel";
    const ProcessResult result =
        RunTool({}, {{"XDG_DATA_HOME", (directory.Path() / "data").string()}});

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // A successful run writes exactly two lines to standard error and nothing else.
    EXPECT_EQ(result.standardError, "application_path " + ApplicationDirectory() +
                                        "\nlog_file_path " + logDirectory.string() + "\n");
    ASSERT_TRUE(result.standardOutput.ends_with("\n"));
    // Without its single line end, the printed text must equal the saved file byte for byte and
    // contain no other line end.
    const std::string document = result.standardOutput.substr(0, result.standardOutput.size() - 1);
    EXPECT_EQ(ReadFileBytes(logDirectory / "CAP_ANY.json"), document);
    EXPECT_EQ(document.find('\n'), std::string::npos);

    // ordered_json keeps keys in document order, which is what allows the first key to be checked
    // below.
    const auto parsed = nlohmann::ordered_json::parse(document);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed.begin().key(), "connected_cameras");
    const auto& cameras = parsed.at("connected_cameras");
    const auto& resolutions = parsed.at("camera_supported_resolutions");
    EXPECT_EQ(cameras.size(), resolutions.size());
    // Each camera name maps to its index, and its sizes are stored under that index written as a
    // decimal string, e.g. index 0 under key "0".
    for (const auto& [name, index] : cameras.items()) {
        const auto& sizes = resolutions.at(std::to_string(index.get<int>()));
        EXPECT_FALSE(sizes.empty()) << name;
        long previousWidth = 0;
        for (const auto& size : sizes) {
            const std::string text = size.get<std::string>();
            EXPECT_TRUE(IsResolution(text)) << text;
            // std::stol stops at the blank, so "1280 720" yields the width 1280; widths must never
            // decrease from one entry to the next.
            EXPECT_GE(std::stol(text), previousWidth) << "sizes are ordered by width";
            previousWidth = std::stol(text);
        }
    }

    // A missing log file reads as empty text, which then fails the size check rather than
    // throwing.
    const std::vector<std::string> log =
        SplitLines(ReadFileBytes(logDirectory / "lensprobe_ CAP_ANY.log").value_or(""));
    // Seven lines is the least a run can log: three start lines, the device list and three end
    // lines.
    ASSERT_GE(log.size(), 7u);
    // A run: the start messages, the device list, each camera's messages, the end messages.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              testing::Logged({"Start Lensprobe", "Get Connected Cameras", "Get Devices"}));
    // The device list depends on the machine's cameras, so only the start of that line is fixed.
    EXPECT_TRUE(log[3].starts_with("log_message: INFO: b'device_list: ")) << log[3];
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              testing::Logged({"Save data", "Print data", "Done!"}));
}

TEST_F(LinuxBinaryTest, LogDirectoryFallsBackToLocalShare) {
    // Unset, empty or relative XDG_DATA_HOME: ~/.local/share.
    for (const std::optional<std::string>& dataHome :
         std::vector<std::optional<std::string>>{std::nullopt, "", "relative/data"}) {
        // A nullopt value removes the variable from the child's environment; an empty or relative
        // path is passed through as given.
        const ProcessResult result = RunTool({"CAP_ANY"}, {{"XDG_DATA_HOME", dataHome}});
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        const std::filesystem::path logDirectory =
            directory.Path() / "home" / ".local" / "share" / "Vantorel";
        // at(1) throws if fewer than two lines arrived, so the test fails instead of reading past
        // the end.
        EXPECT_EQ(SplitLines(result.standardError).at(1), "log_file_path " + logDirectory.string());
        EXPECT_TRUE(std::filesystem::exists(logDirectory / "CAP_ANY.json"));
    }
}

TEST_F(LinuxBinaryTest, StandardStreamsClosedAtStartReceiveNoFile) {
    // The log is the first file the tool opens: it would take a closed descriptor, and the lines
    // meant for that stream would go into it. A closed standard output fails like a full disk.
    for (int closed : {0, 1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        // Each descriptor gets its own data folder, so files left by one run cannot satisfy the
        // checks of the next.
        const std::filesystem::path dataHome = directory.Path() / ("data" + std::to_string(closed));
        const ProcessResult result = RunTool({}, {{"XDG_DATA_HOME", dataHome.string()}}, {closed});

        const std::filesystem::path logDirectory = dataHome / "Vantorel";
        const std::optional<std::string> document = ReadFileBytes(logDirectory / "CAP_ANY.json");
        ASSERT_TRUE(document);
        const std::vector<std::string> log =
            SplitLines(ReadFileBytes(logDirectory / "lensprobe_ CAP_ANY.log").value_or(""));
        ASSERT_FALSE(log.empty());
        // Every log line must be a log message; a line meant for the closed stream must not have
        // landed in the log file.
        for (const std::string& line : log)
            EXPECT_TRUE(line.starts_with("log_message: INFO: b")) << line;
        const std::string startLines = "application_path " + ApplicationDirectory() +
                                       "\nlog_file_path " + logDirectory.string() + "\n";
        // With standard output closed, the run logs everything up to printing and then fails with
        // status 1.
        if (closed == 1) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.standardError,
                      startLines + "lensprobe: cannot write the document to standard output\n");
            EXPECT_EQ(log.back(), "log_message: INFO: b'Print data'");
        } else {
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.standardOutput, *document + "\n");
            // With standard error closed, the start lines have nowhere to go, so nothing is
            // collected; with standard input closed, they arrive as usual.
            EXPECT_EQ(result.standardError, closed == 2 ? "" : startLines);
            EXPECT_EQ(log.back(), "log_message: INFO: b'Done!'");
        }
    }
}

TEST_F(LinuxBinaryTest, OtherBackendNamesStopAfterTheFirstLine) {
    // The cases are another known backend, a name containing path parts, and the empty name.
    for (const std::string& name : {"CAP_DSHOW", "../x", ""}) {
        const ProcessResult result =
            RunTool({name}, {{"XDG_DATA_HOME", (directory.Path() / "data").string()}});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError,
                  "application_path " + ApplicationDirectory() +
                      "\nlensprobe: unsupported backend name (supported: CAP_ANY)\n");
        // The name is refused before the data folder is created, so afterwards not even that
        // folder exists.
        EXPECT_FALSE(std::filesystem::exists(directory.Path() / "data"));
    }
}

}  // namespace
}  // namespace lensprobe
