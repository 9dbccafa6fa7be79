// The whole run of the tool on fake platforms: outputs and their order, the log's lines, the
// orderings of each camera service, and every failure path with what stays written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "fake_services.h"
#include "in_process_run.h"
#include "process_runner.h"
#include "run_fixture.h"

namespace lensprobe {
namespace {

using testing::DirectoryEntries;
using testing::FakeOs;
using testing::FakePlatform;
using testing::kEmptyDocument;
using testing::Logged;
using testing::ReadFileBytes;
using testing::RunInProcess;
using testing::RunLog;
using testing::RunOutcome;
using testing::RunTest;
using testing::SplitLines;

// Each case runs on a fresh fake platform with no cameras. The backend used in file names is the
// argument when one is given and CAP_ANY otherwise, except on macOS, where the argument is not
// read.
TEST_F(RunTest, NoCamerasGiveTheEmptyDocumentOnEveryPlatform) {
    // Windows and Linux both log the device listing, here with an empty list; RunLog places these
    // lines between the start and end lines of a run.
    const std::vector<std::string> windowsFlowLog = RunLog({"Get Devices", "device_list: "});
    struct Case {
        FakeOs os;
        std::vector<std::string> arguments;
        std::string backend;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {FakeOs::kWindows, {}, "CAP_ANY", windowsFlowLog},
        {FakeOs::kWindows, {"CAP_ANY", "ignored"}, "CAP_ANY", windowsFlowLog},
        {FakeOs::kWindows, {"CAP_DSHOW"}, "CAP_DSHOW", windowsFlowLog},
        {FakeOs::kLinux, {}, "CAP_ANY", windowsFlowLog},
        // macOS ignores the argument and logs nothing while it lists cameras.
        {FakeOs::kMacOs, {"CAP_DSHOW"}, "CAP_ANY", RunLog({})},
    };
    for (const Case& test : cases) {
        // The platform appears in the trace as the integer value of its enum.
        SCOPED_TRACE(test.backend + " on platform " + std::to_string(static_cast<int>(test.os)));
        FakePlatform& platform = Platform(test.os);
        const RunOutcome outcome = RunInProcess(platform, test.arguments);
        ExpectDocument(platform, outcome, kEmptyDocument, test.backend);
        EXPECT_EQ(LogLines(platform, test.backend), test.log);
        // Exactly one camera service is bound per run, and it is bound under the backend name.
        EXPECT_EQ(platform.boundNames, std::vector<std::string>{test.backend});
        // Only the two run files may be in the log directory, with no temporary or extra file
        // beside them.
        EXPECT_EQ(DirectoryEntries(platform.LogPath()),
                  (std::vector<std::string>{test.backend + ".json",
                                            "lensprobe_ " + test.backend + ".log"}));
    }
}

TEST_F(RunTest, ModuleResolutionsAreOrderedByWidthAndEveryStepIsLogged) {
    FakePlatform& platform = Platform(FakeOs::kWindows);
    // Camera 1 gets no resolutions entry, so it is left out of both maps; the repeated name is
    // therefore never numbered.
    platform.module.devices = {"Desk Cam", "Desk Cam", "カメラ"};
    // The module reports widths out of order, and the document sorts them: "1280 720", "640 480",
    // "1280 960" becomes "640 480", "1280 720", "1280 960".
    platform.module.resolutions[0] = std::vector<std::string>{"1280 720", "640 480", "1280 960"};
    platform.module.resolutions[2] = std::vector<std::string>{"1920 1080"};  // camera 1: none

    const RunOutcome outcome = RunInProcess(platform, {});

    ExpectDocument(platform, outcome,
                   R"({"connected_cameras": {"Desk Cam": 0, "\u30ab\u30e1\u30e9": 2}, )"
                   R"("camera_supported_resolutions": {"0": ["640 480", "1280 720", "1280 960"], )"
                   R"("2": ["1920 1080"]}})");
    // resolution_list keeps the module's own order and supported_resolutions shows the sorted
    // result; camera 1, which has no list, logs only its two query lines.
    EXPECT_EQ(LogLines(platform), RunLog({
                                      "Get Devices",
                                      R"(device_list: Desk Cam, Desk Cam, \x83J\x83\x81\x83\x89)",
                                      "Get Supported Resolution: 0",
                                      "Get Camera Support Resolution: CAP_ANY",
                                      "resolution_list: 1280 720, 640 480, 1280 960",
                                      "supported_resolutions: 640 480, 1280 720, 1280 960",
                                      "Get Supported Resolution: 1",
                                      "Get Camera Support Resolution: CAP_ANY",
                                      "Get Supported Resolution: 2",
                                      "Get Camera Support Resolution: CAP_ANY",
                                      "resolution_list: 1920 1080",
                                      "supported_resolutions: 1920 1080",
                                  }));
}

// Camera 0 fails in three different ways. Each time only camera 1 appears in the document, and the
// log after camera 0's query shows how it failed.
TEST_F(RunTest, ModuleResolutionFailuresLeaveTheCameraOut) {
    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> resolutions;
        bool moduleFails;
        std::vector<std::string> logAfterQuery;
    };
    // The empty list logs nothing after the query, yet it drops the camera just as a failure does.
    const std::vector<Case> cases = {
        {"module call fails", std::nullopt, true,
         Logged({"Get Camera Support Resolution: Failed"})},
        {"width not a number", std::vector<std::string>{"640 480", "wide 480"}, false,
         Logged({"resolution_list: 640 480, wide 480", "Get Camera Support Resolution: Failed"})},
        {"empty list", std::vector<std::string>{}, false, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakePlatform& platform = Platform(FakeOs::kWindows);
        platform.module.devices = {"Desk Cam", "Spare Cam"};
        platform.module.resolutions[0] = test.resolutions;
        if (test.moduleFails) platform.module.failingResolutions = {0};
        platform.module.resolutions[1] = std::vector<std::string>{"320 240"};

        const RunOutcome outcome = RunInProcess(platform, {});

        ExpectDocument(
            platform, outcome,
            R"({"connected_cameras": {"Spare Cam": 1}, "camera_supported_resolutions": {"1": ["320 240"]}})");
        const std::vector<std::string> log = LogLines(platform);
        // Six lines come before camera 0's own messages: three start lines, the device list and
        // camera 0's two query lines.
        ASSERT_GE(log.size(), 6 + test.logAfterQuery.size());
        EXPECT_EQ(
            std::vector<std::string>(log.begin() + 6, log.begin() + 6 + test.logAfterQuery.size()),
            test.logAfterQuery);
        // The very next line must be camera 1's query, which proves camera 0 logged nothing beyond
        // logAfterQuery.
        EXPECT_EQ(log[6 + test.logAfterQuery.size()],
                  "log_message: INFO: b'Get Supported Resolution: 1'");
    }
}

TEST_F(RunTest, RepeatedNamesAreNumberedAndACollidingRealNameKeepsTheFirstKey) {
    FakePlatform& platform = Platform(FakeOs::kWindows);
    // The fourth camera's real name is identical to the numbered name that the second camera
    // receives.
    platform.module.devices = {"Desk Cam", "Desk Cam", "Desk Cam", "Desk Cam (2)"};
    for (int i = 0; i < 4; ++i)
        platform.module.resolutions[i] = std::vector<std::string>{"640 480"};

    const RunOutcome outcome = RunInProcess(platform, {});

    // Trace: camera 0 gets "Desk Cam", camera 1 "Desk Cam (2)", camera 2 "Desk Cam (3)" and camera
    // 3 its real "Desk Cam (2)". The key keeps its first position but takes the later index 3, so
    // camera 1 drops out of connected_cameras while its sizes stay under "1".
    ExpectDocument(
        platform, outcome,
        R"json({"connected_cameras": {"Desk Cam": 0, "Desk Cam (2)": 3, "Desk Cam (3)": 2}, )json"
        R"("camera_supported_resolutions": {"0": ["640 480"], "1": ["640 480"], )"
        R"("2": ["640 480"], "3": ["640 480"]}})");
}

TEST_F(RunTest, NamesThatDifferOnlyInIllFormedBytesAreNumberedAsRepeats) {
    // All three names are written "Cam \ufffd"; counted by their reported bytes they met as one
    // key of the document, and a parser kept only one of the cameras.
    const std::vector<std::string> names = {"Cam \xff", "Cam \xfe", "Cam \xe3\x81"};
    const std::string document =
        R"json({"connected_cameras": {"Cam \ufffd": 0, "Cam \ufffd (2)": 1, "Cam \ufffd (3)": 2}, )json"
        R"("camera_supported_resolutions": {"0": ["640 480"], "1": ["640 480"], "2": ["640 480"]}})";
    FakePlatform& windows = Platform(FakeOs::kWindows);
    windows.module.devices = names;
    for (int i = 0; i < 3; ++i) windows.module.resolutions[i] = std::vector<std::string>{"640 480"};
    ExpectDocument(windows, RunInProcess(windows, {}), document);
    // In the log, each ill-formed ending shows up as '?'.
    EXPECT_EQ(LogLines(windows).at(3), "log_message: INFO: b'device_list: Cam ?, Cam ?, Cam ?'");

    // macOS builds the same names from its device list and must produce the identical document.
    FakePlatform& macOs = Platform(FakeOs::kMacOs);
    for (const std::string& name : names) macOs.deviceList.devices.push_back({name, {{640, 480}}});
    ExpectDocument(macOs, RunInProcess(macOs, {}), document);
}

TEST_F(RunTest, FilterGraphFormatsBecomeDistinctSizesByWidth) {
    FakePlatform& platform = Platform(FakeOs::kWindows);
    // Formats lacking a width or a height are dropped and the duplicate 640 by 480 is kept once,
    // leaving 320 240 and 640 480 after sorting. Broken Cam cannot be added and is reported on
    // standard error; Formatless Cam has no sizes and is left out silently.
    platform.graphs.cameras = {
        {"USB Cam",
         {{640, 480}, {640, 480}, {320, 240}, {1280, std::nullopt}, {}, {std::nullopt, 720}}},
        {"Broken Cam", {{640, 480}}, /*failAdd=*/true},
        {"Formatless Cam", {}},
    };

    const RunOutcome outcome = RunInProcess(platform, {"CAP_DSHOW"});

    ExpectDocument(
        platform, outcome,
        R"({"connected_cameras": {"USB Cam": 0}, "camera_supported_resolutions": {"0": ["320 240", "640 480"]}})",
        "CAP_DSHOW", "Failed to get supported resolutions: 1\n");
    // The device list comes from a new graph; each camera gets a graph of its own whose filters
    // are removed, whether or not its formats could be read.
    EXPECT_EQ(platform.calls.Of("graph"),
              (std::vector<std::string>{"create", "list devices", "create", "add device 0",
                                        "read formats", "remove filters", "create", "add device 1",
                                        "remove filters", "create", "add device 2", "read formats",
                                        "remove filters"}));
    // This path logs no resolution_list line, only the sorted supported_resolutions.
    EXPECT_EQ(LogLines(platform, "CAP_DSHOW"),
              RunLog({"Get Devices", "device_list: USB Cam, Broken Cam, Formatless Cam",
                      "Get Supported Resolution: 0", "Get Camera Support Resolution: CAP_DSHOW",
                      "supported_resolutions: 320 240, 640 480", "Get Supported Resolution: 1",
                      "Get Camera Support Resolution: CAP_DSHOW", "Get Supported Resolution: 2",
                      "Get Camera Support Resolution: CAP_DSHOW"}));
}

TEST_F(RunTest, CameraUnpluggedAfterTheListingIsNotReportedWithAnotherCamerasSizes) {
    FakePlatform& platform = Platform(FakeOs::kWindows);
    platform.graphs.cameras = {
        {"USB Cam", {{640, 480}}}, {"Desk Cam", {{1280, 720}}}, {"Side Cam", {{320, 240}}}};
    // The graph calls below show device 1 being added without its formats being read, and both
    // later cameras end as failures on standard error.
    platform.graphs.unpluggedAfterListing = 1;

    const RunOutcome outcome = RunInProcess(platform, {"CAP_DSHOW"});

    // Index 1 is Side Cam by the time Desk Cam's sizes are read, and index 2 holds nothing.
    ExpectDocument(
        platform, outcome,
        R"({"connected_cameras": {"USB Cam": 0}, "camera_supported_resolutions": {"0": ["640 480"]}})",
        "CAP_DSHOW",
        "Failed to get supported resolutions: 1\nFailed to get supported resolutions: 2\n");
    EXPECT_EQ(
        platform.calls.Of("graph"),
        (std::vector<std::string>{"create", "list devices", "create", "add device 0",
                                  "read formats", "remove filters", "create", "add device 1",
                                  "remove filters", "create", "add device 2", "remove filters"}));
}

TEST_F(RunTest, FilterGraphFailuresOutsideTheReadingAreLogged) {
    struct Case {
        std::string name;
        int failingGraph;
        bool failRemove;
        std::string expectedDocument;
    };
    const std::vector<Case> cases = {
        // The camera's own graph cannot be created: no sizes.
        {"graph creation", 2, false,
         R"({"connected_cameras": {}, "camera_supported_resolutions": {}})"},
        // Removing the filters fails after the sizes were read: they are complete and kept.
        {"filter removal", -1, true,
         R"({"connected_cameras": {"USB Cam": 0}, "camera_supported_resolutions": {"0": ["640 480"]}})"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakePlatform& platform = Platform(FakeOs::kWindows);
        platform.graphs.cameras = {{"USB Cam", {{640, 480}}}};
        // -1 makes no graph creation fail, so only the removal of filters can fail.
        platform.graphs.failingGraph = test.failingGraph;
        platform.graphs.failRemove = test.failRemove;

        const RunOutcome outcome = RunInProcess(platform, {"CAP_DSHOW"});

        ExpectDocument(platform, outcome, test.expectedDocument, "CAP_DSHOW");
        const std::vector<std::string> log = LogLines(platform, "CAP_DSHOW");
        ASSERT_GE(log.size(), 7u);
        // The failed query is logged even when the sizes read before the failed removal are kept.
        EXPECT_EQ(log[6], "log_message: INFO: b'Get Camera Support Resolution: Failed'");
    }
}

TEST_F(RunTest, MacOsListsFormatsAsTheDeviceReportsThem) {
    FakePlatform& platform = Platform(FakeOs::kMacOs);
    // The second camera has no formats. Its empty list is still written under "1", but it gets no
    // entry in connected_cameras, so its repeated name is not numbered.
    platform.deviceList.devices = {
        {"FaceTime HD Camera", {{1280, 720}, {640, 480}, {1280, 720}}},
        {"FaceTime HD Camera", {}},
        {"Caméra \"Pro\"", {{1920, 1080}}},
    };

    const RunOutcome outcome = RunInProcess(platform, {});

    // No sorting, no removal of duplicates; a camera without formats keeps its empty list.
    ExpectDocument(platform, outcome,
                   R"({"connected_cameras": {"FaceTime HD Camera": 0, "Cam\u00e9ra \"Pro\"": 2}, )"
                   R"("camera_supported_resolutions": {"0": ["1280 720", "640 480", "1280 720"], )"
                   R"("1": [], "2": ["1920 1080"]}})");
    // macOS logs nothing while listing, so only the start and end lines of a run appear.
    EXPECT_EQ(LogLines(platform), RunLog({}));
}

// Names that are no plain file-name component on Windows: empty or dots only, drives and path
// separators, characters Windows forbids in file names, device names before the first dot.
const std::vector<std::string> kNotPlainComponents = {
    "",         ".",   "..",   "..\\x", "a/b",     "C:x",    "a<b",     "a>b",
    "a\"b",     "a|b", "a?b",  "a*b",   "tab\tx",  "NUL",    "nul.txt", "Con .x",
    "AUX.json", "PRN", "COM1", "lpt9",  "COM\xb9", "CONIN$", "CONOUT$"};

// Other unknown names, which Windows lets through to the listing.
const std::vector<std::string> kPlainComponents = {
    "FOO",   "cap_any", "CAP_ANY ", "CAP_ANY.json", "CAP_MSMF",
    "COM10", "NULL",    "CONSOLE",  ".hidden",      "Caméra"};

TEST_F(RunTest, UnsupportedBackendNamesStopBeforeAnyFileIsWritten) {
    // Linux binds only CAP_ANY and refuses every other name; Windows refuses the names that are
    // no plain file-name component.
    std::vector<std::pair<FakeOs, std::string>> cases = {{FakeOs::kLinux, "CAP_DSHOW"}};
    for (const std::string& name : kNotPlainComponents) {
        cases.emplace_back(FakeOs::kWindows, name);
        cases.emplace_back(FakeOs::kLinux, name);
    }
    for (const std::string& name : kPlainComponents) cases.emplace_back(FakeOs::kLinux, name);
    for (const auto& [os, name] : cases) {
        SCOPED_TRACE("backend name '" + name.substr(0, 20) + "' on platform " +
                     std::to_string(static_cast<int>(os)));
        FakePlatform& platform = Platform(os);
        // A second, valid argument shows that only the first argument is taken as the backend
        // name.
        const RunOutcome outcome = RunInProcess(platform, {name, "CAP_ANY"});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.standardOutput, "");
        const std::vector<std::string> errors = SplitLines(outcome.standardError);
        // No log_file_path line appears: the refusal comes before the log directory is set up.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0], "application_path " + platform.ApplicationPath().string());
        EXPECT_TRUE(errors[1].starts_with("lensprobe: unsupported backend name")) << errors[1];
        // The name is refused before any camera service is bound.
        EXPECT_TRUE(platform.boundNames.empty());
        ExpectNothingWritten(platform);
    }
}

TEST_F(RunTest, PlainUnknownBackendNamesOnWindowsBindNothingAndFailToList) {
    for (const std::string& name : kPlainComponents) {
        SCOPED_TRACE("backend name '" + name + "'");
        FakePlatform& platform = Platform(FakeOs::kWindows);
        // These names pass the file-name check, so the run creates a log file under that name and
        // then finds no camera service bound.
        const RunOutcome outcome = RunInProcess(platform, {name});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.standardOutput, "");
        EXPECT_EQ(outcome.standardError,
                  StartLines(platform) +
                      "lensprobe: cannot list the cameras: no camera service is bound for this "
                      "backend\n");
        EXPECT_TRUE(platform.boundNames.empty());
        // The log stops at "Get Devices", because the listing fails right after it.
        EXPECT_EQ(LogLines(platform, name),
                  Logged({"Start Lensprobe", "Get Connected Cameras", "Get Devices"}));
        EXPECT_EQ(DirectoryEntries(platform.LogPath()),
                  std::vector<std::string>{"lensprobe_ " + name + ".log"});
    }
}

TEST_F(RunTest, ServiceThatCannotBeBoundStopsAfterTheFirstLine) {
    struct Case {
        FakeOs os;
        std::vector<std::string> arguments;
    };
    for (const Case& test : std::vector<Case>{{FakeOs::kWindows, {}},
                                              {FakeOs::kWindows, {"CAP_DSHOW"}},
                                              {FakeOs::kMacOs, {}},
                                              {FakeOs::kLinux, {}}}) {
        FakePlatform& platform = Platform(test.os);
        // Binding fails before the log path is printed, so standard error holds only the
        // application path line and the error message.
        platform.failBinding = true;
        const RunOutcome outcome = RunInProcess(platform, test.arguments);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.standardOutput, "");
        const std::vector<std::string> errors = SplitLines(outcome.standardError);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_TRUE(errors[0].starts_with("application_path "));
        EXPECT_TRUE(errors[1].starts_with("lensprobe: cannot use the camera service")) << errors[1];
        ExpectNothingWritten(platform);
    }
}

TEST_F(RunTest, LogDirectoryThatCannotBeCreatedStopsAfterTheFirstLine) {
    for (FakeOs os : {FakeOs::kMacOs, FakeOs::kLinux}) {
        // Only macOS and Linux create their log directory, under a parent folder that a file now
        // occupies.
        FakePlatform& platform = Platform(os);
        // A file where a parent folder of the log directory belongs.
        std::ofstream(platform.LogPath().parent_path()) << "in the way";
        const RunOutcome outcome = RunInProcess(platform, {});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.standardOutput, "");
        const std::vector<std::string> errors = SplitLines(outcome.standardError);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_TRUE(errors[0].starts_with("application_path "));
        EXPECT_TRUE(errors[1].starts_with("lensprobe: cannot create the log directory"))
            << errors[1];
    }
}

TEST_F(RunTest, ListingFailureStopsWithTheLogLinesSoFar) {
    struct Case {
        FakeOs os;
        std::vector<std::string> arguments;
        std::vector<std::string> log;
    };
    const std::vector<std::string> windowsFlowLog =
        Logged({"Start Lensprobe", "Get Connected Cameras", "Get Devices"});
    // macOS logs nothing while listing, so its log ends before "Get Devices".
    for (const Case& test : std::vector<Case>{
             {FakeOs::kWindows, {}, windowsFlowLog},
             {FakeOs::kWindows, {"CAP_DSHOW"}, windowsFlowLog},
             {FakeOs::kLinux, {}, windowsFlowLog},
             {FakeOs::kMacOs, {}, Logged({"Start Lensprobe", "Get Connected Cameras"})}}) {
        FakePlatform& platform = Platform(test.os);
        // The listing fails in all three fake camera services, so whichever one the platform uses
        // fails.
        platform.module.failListing = platform.graphs.failListing =
            platform.deviceList.failListing = true;
        // Files are named after the argument when one is given, otherwise after CAP_ANY.
        const std::string backend = test.arguments.empty() ? "CAP_ANY" : test.arguments.front();

        const RunOutcome outcome = RunInProcess(platform, test.arguments);

        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.standardOutput, "");
        // The error line begins with the fixed prefix followed by the fake's own text.
        EXPECT_TRUE(outcome.standardError.starts_with(StartLines(platform) +
                                                      "lensprobe: cannot list the cameras: fake"))
            << outcome.standardError;
        EXPECT_EQ(LogLines(platform, backend), test.log);
        // After a failed listing no document file is written; only the log is there.
        EXPECT_EQ(DirectoryEntries(platform.LogPath()),
                  std::vector<std::string>{"lensprobe_ " + backend + ".log"});
    }
}

TEST_F(RunTest, LogFileThatCannotBeCreatedIsDoneWithout) {
    FakePlatform& platform = Platform(FakeOs::kWindows);
    // A directory under the log's name keeps the log file from being opened; the run still prints
    // and saves the document.
    std::filesystem::create_directory(platform.ApplicationPath() / "lensprobe_ CAP_ANY.log");
    platform.module.devices = {"Desk Cam"};
    platform.module.resolutions[0] = std::vector<std::string>{"640 480"};

    const RunOutcome outcome = RunInProcess(platform, {});

    ExpectDocument(
        platform, outcome,
        R"({"connected_cameras": {"Desk Cam": 0}, "camera_supported_resolutions": {"0": ["640 480"]}})");
}

TEST_F(RunTest, JsonFileThatCannotBeWrittenIsIgnored) {
    FakePlatform& platform = Platform(FakeOs::kLinux);
    const std::filesystem::path logDirectory = platform.LogPath();
    // A non-empty directory in place of the document file keeps the file from being written, yet
    // the run still exits 0 and logs "Done!".
    std::filesystem::create_directories(logDirectory / "CAP_ANY.json" / "occupied");

    const RunOutcome outcome = RunInProcess(platform, {});

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardOutput, std::string(kEmptyDocument) + "\n");
    EXPECT_EQ(outcome.standardError, StartLines(platform));
    EXPECT_EQ(LogLines(platform).back(), "log_message: INFO: b'Done!'");
    // No temporary file is left beside it.
    EXPECT_EQ(DirectoryEntries(logDirectory),
              (std::vector<std::string>{"CAP_ANY.json", "lensprobe_ CAP_ANY.log"}));
}

TEST_F(RunTest, FilesOfAnEarlierRunAreReplaced) {
    FakePlatform& platform = Platform(FakeOs::kWindows);
    const std::filesystem::path applicationDirectory = platform.ApplicationPath();
    // The old files are larger than the new ones, so the full-file comparison in ExpectDocument
    // also checks that no old bytes remain after the new content.
    std::ofstream(applicationDirectory / "CAP_ANY.json") << std::string(500, 'x');
    std::ofstream(applicationDirectory / "lensprobe_ CAP_ANY.log") << "old line\n";

    const RunOutcome outcome = RunInProcess(platform, {});

    ExpectDocument(platform, outcome, kEmptyDocument);
    // The old log line is gone: each run starts the log afresh instead of appending to it.
    EXPECT_EQ(LogLines(platform).front(), "log_message: INFO: b'Start Lensprobe'");
    EXPECT_EQ(DirectoryEntries(applicationDirectory),
              (std::vector<std::string>{"CAP_ANY.json", "lensprobe_ CAP_ANY.log"}));
}

TEST_F(RunTest, StandardOutputThatCannotBeWrittenIsAnError) {
    FakePlatform& platform = Platform(FakeOs::kWindows);
    std::ostringstream error;
    // An ostream with no buffer sets badbit on every write, so printing the document fails.
    std::ostream closedOutput(nullptr);  // no buffer: every write fails

    EXPECT_EQ(RunLensprobe(platform, {}, closedOutput, error), 1);

    EXPECT_TRUE(error.str().ends_with("lensprobe: cannot write the document to standard output\n"));
    // The log reaches "Print data" but never "Done!".
    EXPECT_EQ(LogLines(platform).back(), "log_message: INFO: b'Print data'");
}

}  // namespace
}  // namespace lensprobe
