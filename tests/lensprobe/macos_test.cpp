// The macOS backend (av_foundation_devices.mm, macos_host.cpp), compiled against our declarations
// of AVFoundation and CoreMedia and run with GNUstep's Foundation and fake devices written in
// Objective-C: the whole run of the tool as on macOS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/host_platform.h"
#include "expected_output.h"
#include "in_process_run.h"
#include "macos/fake_av_foundation.h"
#include "process_runner.h"

// In the sanitizer build: GCC's Objective-C runtime keeps its class tables (and what Foundation
// sets up through it) until the process ends, and LeakSanitizer is not to count them. Full stacks
// show which allocations come through the runtime; a leak of this code's has none of its frames.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libobjc.so\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace lensprobe {
namespace {

using testing::DirectoryEntries;
using testing::ReadFileBytes;
using testing::RunInProcess;
using testing::RunLog;
using testing::RunOutcome;
using testing::SplitLines;

class MacOsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeAvReset();
        const char* home = std::getenv("HOME");
        if (home != nullptr) savedHome = home;
        setenv("HOME", directory.Path().c_str(), 1);
    }
    void TearDown() override {
        if (savedHome) {
            setenv("HOME", savedHome->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

    std::filesystem::path LogDirectory() const {
        return directory.Path() / "Library" / "Application Support" / "Vantorel";
    }

    testing::TemporaryDirectory directory;
    std::optional<std::string> savedHome;
};

TEST_F(MacOsTest, ListsEveryDeviceWithItsFormatsInsideOnePool) {
    FakeAvAddDevice("FaceTime HD Camera");
    FakeAvAddFormat(1280, 720);
    FakeAvAddFormat(640, 480);
    FakeAvAddFormat(1280, 720);
    FakeAvAddDevice("FaceTime HD Camera");  // no formats
    FakeAvAddDevice("カメラ");
    FakeAvAddFormat(1920, 1080);

    const RunOutcome outcome =
        RunInProcess(*MakeHostPlatform(), {"CAP_DSHOW"});  // the argument is not read on macOS

    const std::string document =
        R"json({"connected_cameras": {"FaceTime HD Camera": 0, "\u30ab\u30e1\u30e9": 2}, )json"
        R"json("camera_supported_resolutions": {"0": ["1280 720", "640 480", "1280 720"], "1": [], )json"
        R"json("2": ["1920 1080"]}})json";
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardOutput, document + "\n");
    EXPECT_EQ(outcome.standardError,
              "application_path " +
                  std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
                  "\nlog_file_path " + LogDirectory().string() + "\n");
    EXPECT_EQ(ReadFileBytes(LogDirectory() / "CAP_ANY.json"), document);
    EXPECT_EQ(SplitLines(ReadFileBytes(LogDirectory() / "lensprobe_ CAP_ANY.log").value_or("")),
              RunLog({}));
    EXPECT_STREQ(FakeAvRequestedMediaType(), "vide");
    // Every device and format was autoreleased into the pool, and the pool was drained.
    EXPECT_EQ(FakeAvLiveObjects(), 0);
}

TEST_F(MacOsTest, AnExceptionWhileListingStopsTheToolAndDrainsThePool) {
    FakeAvAddDevice("Desk Cam");
    FakeAvAddFormat(640, 480);
    FakeAvAddDevice("Unplugged Cam");
    FakeAvRaiseOnFormats(1);

    const RunOutcome outcome = RunInProcess(*MakeHostPlatform(), {});

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.standardOutput, "");
    const std::vector<std::string> errors = SplitLines(outcome.standardError);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[2],
              "lensprobe: cannot list the cameras: AVFoundation raised FakeDeviceGone: device 1 "
              "was unplugged");
    EXPECT_EQ(DirectoryEntries(LogDirectory()), std::vector<std::string>{"lensprobe_ CAP_ANY.log"});
    EXPECT_EQ(FakeAvLiveObjects(), 0);
}

}  // namespace
}  // namespace lensprobe
