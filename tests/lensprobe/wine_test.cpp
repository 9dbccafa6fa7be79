// The Windows executable under Wine. Wine's DirectShow finds the cameras of emulated V4L2 nodes
// (emulated_v4l2.c, loaded into every run, so the machine's own cameras never show) and goes
// through its real device enumerator, filter graph and capture filter; Wine 8's Media Foundation
// lists no device, so CAP_ANY finds no camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "process_runner.h"

namespace lensprobe {
namespace {

using testing::DirectoryEntries;
using testing::kEmptyDocument;
using testing::Logged;
using testing::ProcessResult;
using testing::ReadFileBytes;
using testing::RunLog;
using testing::SplitLines;

// Cameras as Wine shows them: repeated names and one really named like a generated one, a
// Japanese name, repeated sizes, equal widths, a camera without BGR24 sizes (Wine offers no other
// format, so adding it to a graph fails), and a gap in the node numbers.
constexpr char kCameras[] = R"(camera 0
name Desk Cam
format BGR3 640x480 320x240 640x480
camera 1
name Desk Cam
format BGR3 1280x960 640x360 1280x720
camera 2
name Desk Cam (2)
format BGR3 800x600
camera 3
name Webカメラ
format BGR3 1920x1080 640x480
camera 4
name No BGR Cam
format YUYV 640x480
camera 6
name Last Cam
format YUYV 1280x720
format BGR3 352x288
)";

// Lines as a Windows text stream writes them.
std::string CrLfLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

class WineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(LENSPROBE_WINDOWS_EXE, directory.Path() / "lensprobe.exe");
    }

    void TearDown() override {
        if (!HasFailure()) return;
        std::cout << "Calls on the emulated camera nodes:\n"
                  << ReadFileBytes(emulation.Path() / "trace").value_or("(none)\n");
    }

    // Runs the tool over the emulated cameras of this description (empty: none).
    ProcessResult RunExe(const std::vector<std::string>& arguments,
                         const std::string& cameras = "") {
        std::ofstream(emulation.Path() / "cameras") << cameras;
        std::vector<std::string> command = {LENSPROBE_WINE,
                                            (directory.Path() / "lensprobe.exe").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return testing::RunProcess(
            {.command = command,
             .environment = {{"WINEPREFIX", LENSPROBE_WINE_PREFIX},
                             {"WINEDEBUG", "-all"},
                             // Wine reads the camera names in the locale's character set.
                             {"LC_ALL", "C.UTF-8"},
                             {"LD_PRELOAD", LENSPROBE_EMULATED_V4L2},
                             {"LENSPROBE_EMULATED_CAMERAS",
                              (emulation.Path() / "cameras").string()},
                             {"LENSPROBE_EMULATED_CAMERAS_TRACE",
                              (emulation.Path() / "trace").string()}},
             .workingDirectory = directory.Path()});
    }

    // How Wine shows this folder to a Windows program: on drive Z:, with backslashes.
    std::string WindowsDirectory() const {
        std::string path = "Z:" + directory.Path().string();
        std::ranges::replace(path, '/', '\\');
        return path;
    }

    std::string StartLines() const {
        return CrLfLines(
            {"application_path " + WindowsDirectory(), "log_file_path " + WindowsDirectory()});
    }

    // A run that printed and saved the document, logging these messages while listing.
    void ExpectDocument(const ProcessResult& result, const std::string& backend,
                        const std::string& document, const std::vector<std::string>& listing,
                        const std::vector<std::string>& listingErrors = {}) {
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardOutput, document + "\r\n");
        EXPECT_EQ(result.standardError, StartLines() + CrLfLines(listingErrors));
        EXPECT_EQ(ReadFileBytes(directory.Path() / (backend + ".json")), document);
        EXPECT_EQ(ReadFileBytes(directory.Path() / ("lensprobe_ " + backend + ".log")),
                  CrLfLines(RunLog(listing)));
    }

    testing::TemporaryDirectory directory;  // the application directory
    testing::TemporaryDirectory emulation;  // the camera description and the calls on the nodes
};

TEST_F(WineTest, DirectShowListsTheCamerasWithTheirBgr24Sizes) {
    const ProcessResult result = RunExe({"CAP_DSHOW"}, kCameras);

    ExpectDocument(
        result, "CAP_DSHOW",
        R"json({"connected_cameras": {"Desk Cam": 0, "Desk Cam (2)": 2, "Web\u30ab\u30e1\u30e9": 3, )json"
        R"("Last Cam": 5}, "camera_supported_resolutions": {"0": ["320 240", "640 480"], )"
        R"("1": ["640 360", "1280 720", "1280 960"], "2": ["800 600"], )"
        R"("3": ["640 480", "1920 1080"], "5": ["352 288"]}})",
        {"Get Devices",
         R"(device_list: Desk Cam, Desk Cam, Desk Cam (2), Web\x83J\x83\x81\x83\x89, No BGR Cam, )"
         "Last Cam",
         "Get Supported Resolution: 0", "Get Camera Support Resolution: CAP_DSHOW",
         "supported_resolutions: 320 240, 640 480", "Get Supported Resolution: 1",
         "Get Camera Support Resolution: CAP_DSHOW",
         "supported_resolutions: 640 360, 1280 720, 1280 960", "Get Supported Resolution: 2",
         "Get Camera Support Resolution: CAP_DSHOW", "supported_resolutions: 800 600",
         "Get Supported Resolution: 3", "Get Camera Support Resolution: CAP_DSHOW",
         "supported_resolutions: 640 480, 1920 1080", "Get Supported Resolution: 4",
         "Get Camera Support Resolution: CAP_DSHOW", "Get Supported Resolution: 5",
         "Get Camera Support Resolution: CAP_DSHOW", "supported_resolutions: 352 288"},
        {"Failed to get supported resolutions: 4"});
    EXPECT_EQ(
        DirectoryEntries(directory.Path()),
        (std::vector<std::string>{"CAP_DSHOW.json", "lensprobe.exe", "lensprobe_ CAP_DSHOW.log"}));
}

TEST_F(WineTest, CameraUnpluggedBetweenTheListingsIsNotReportedWithAnotherCamerasSizes) {
    // Desk Cam is gone after the listing opened it: when its sizes are read, index 1 of the new
    // device list is Side Cam, and index 2 holds nothing.
    const ProcessResult result = RunExe({"CAP_DSHOW"}, R"(camera 0
name USB Cam
format BGR3 640x480
camera 1
name Desk Cam
format BGR3 1280x720
opens 1
camera 2
name Side Cam
format BGR3 320x240
)");

    ExpectDocument(
        result, "CAP_DSHOW",
        R"({"connected_cameras": {"USB Cam": 0}, "camera_supported_resolutions": {"0": ["640 480"]}})",
        {"Get Devices", "device_list: USB Cam, Desk Cam, Side Cam", "Get Supported Resolution: 0",
         "Get Camera Support Resolution: CAP_DSHOW", "supported_resolutions: 640 480",
         "Get Supported Resolution: 1", "Get Camera Support Resolution: CAP_DSHOW",
         "Get Supported Resolution: 2", "Get Camera Support Resolution: CAP_DSHOW"},
        {"Failed to get supported resolutions: 1", "Failed to get supported resolutions: 2"});
}

TEST_F(WineTest, NoCameraFoundPrintsTheEmptyDocument) {
    struct Case {
        std::vector<std::string> arguments;
        std::string backend;
        std::string cameras;
    };
    // A stale document of an earlier run is replaced.
    std::ofstream(directory.Path() / "CAP_ANY.json") << "{\"stale\": true}";
    for (const Case& test : std::vector<Case>{{{}, "CAP_ANY", kCameras},
                                              {{"CAP_ANY"}, "CAP_ANY", kCameras},
                                              {{"CAP_DSHOW"}, "CAP_DSHOW", ""}}) {
        SCOPED_TRACE(test.backend + (test.arguments.empty() ? " (default)" : ""));
        ExpectDocument(RunExe(test.arguments, test.cameras), test.backend, kEmptyDocument,
                       {"Get Devices", "device_list: "});
    }
    EXPECT_EQ(DirectoryEntries(directory.Path()),
              (std::vector<std::string>{"CAP_ANY.json", "CAP_DSHOW.json", "lensprobe.exe",
                                        "lensprobe_ CAP_ANY.log", "lensprobe_ CAP_DSHOW.log"}));
}

TEST_F(WineTest, UnknownBackendNamesThatArePlainFileNamesFailToListWithTheirLog) {
    for (const std::string& name : {"FOO", "cap_dshow", "COM10"}) {
        SCOPED_TRACE("backend name '" + name + "'");
        const ProcessResult result = RunExe({name}, kCameras);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError,
                  StartLines() + CrLfLines({"lensprobe: cannot list the cameras: no camera "
                                            "service is bound for this backend"}));
        const std::filesystem::path log = directory.Path() / ("lensprobe_ " + name + ".log");
        EXPECT_EQ(ReadFileBytes(log),
                  CrLfLines(Logged({"Start Lensprobe", "Get Connected Cameras", "Get Devices"})));
        EXPECT_EQ(DirectoryEntries(directory.Path()),
                  (std::vector<std::string>{"lensprobe.exe", log.filename().string()}));
        std::filesystem::remove(log);
    }
}

TEST_F(WineTest, OtherBackendNamesWriteTheFirstLineOnly) {
    const std::vector<std::string> names = {"..\\x",          "a/b", "",       "CAP_ANY\\..\\x",
                                            "C:\\Windows\\x", "NUL", "com1.x", "a*b"};
    for (const std::string& name : names) {
        SCOPED_TRACE("backend name '" + name + "'");
        const ProcessResult result = RunExe({name});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(
            result.standardError,
            CrLfLines({"application_path " + WindowsDirectory(),
                       "lensprobe: unsupported backend name (supported: CAP_ANY, CAP_DSHOW)"}));
        EXPECT_EQ(DirectoryEntries(directory.Path()), std::vector<std::string>{"lensprobe.exe"});
    }
}

}  // namespace
}  // namespace lensprobe
