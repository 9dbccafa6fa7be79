// Every call of the platform made to fail in turn, for each platform and camera service: the host
// (application directory, binding, log directory), the camera service (device list, resolutions,
// graph creation, adding a device, reading formats, filter removal), and the JSON file's write and
// rename. Then the log file and the log directory refused by the file system. Each run's exit
// status, standard error, standard output, log and files are those of its failure path, and the
// JSON file holds the new document or what it held before the run (nothing, or an earlier
// document), never a part of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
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
using testing::Logged;
using testing::ReadFileBytes;
using testing::RunInProcess;
using testing::RunLog;
using testing::RunOutcome;
using testing::SplitLines;

constexpr char kEarlierDocument[] =
    R"({"connected_cameras": {"Old Cam": 0}, "camera_supported_resolutions": {"0": ["320 240"]}})";

// Where a run stops, if it does.
enum class Stop { kNone, kBeforeFirstLine, kAfterFirstLine, kAfterListing };

// What a run writes.
struct Outcome {
    Stop stop = Stop::kNone;
    std::string reason;                // the stop line after "lensprobe: "
    bool reasonGoesOn = false;         // the line goes on with the system's description
    std::vector<std::string> listing;  // log messages of the listing (up to a failure that stops)
    std::string document;              // the document of a run that does not stop
    std::string listingErrors;         // lines that the listing writes to standard error
    bool saved = true;                 // the document reaches the JSON file
};

Outcome Stopped(Stop stop, std::string reason, std::vector<std::string> listing = {}) {
    return {.stop = stop, .reason = std::move(reason), .listing = std::move(listing)};
}

Outcome Listed(std::vector<std::string> listing, std::string document,
               std::string listingErrors = "") {
    return {.listing = std::move(listing),
            .document = std::move(document),
            .listingErrors = std::move(listingErrors)};
}

Outcome NotSaved(Outcome outcome) {
    outcome.saved = false;
    return outcome;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

struct FaultCase {
    std::string call;
    Outcome outcome;  // of the run in which this call fails
};

struct Scenario {
    std::string name;
    FakeOs os;
    std::vector<std::string> arguments;
    std::string backend;
    std::function<void(FakePlatform&)> cameras;
    Outcome clean;                 // of the run without faults
    std::vector<FaultCase> calls;  // every call of the run without faults, in order
};

// The host's calls that come before any camera service is asked.
std::vector<FaultCase> HostCalls(const std::string& backend) {
    return {{"host: application directory",
             Stopped(Stop::kBeforeFirstLine, "injected fault: host: application directory")},
            {"host: bind " + backend,
             Stopped(Stop::kAfterFirstLine, "cannot use the camera service of " + backend +
                                                ": injected fault: host: bind " + backend)},
            {"host: log directory",
             Stopped(Stop::kAfterFirstLine, "injected fault: host: log directory")}};
}

// The JSON file's steps: when either fails, the run goes on as without faults but the file keeps
// what it held.
std::vector<FaultCase> JsonFileCalls(const std::string& backend, const Outcome& clean) {
    const std::string temporary = backend + ".json.tmp-*";
    return {{"file: write " + temporary, NotSaved(clean)},
            {"file: rename " + temporary + " to " + backend + ".json", NotSaved(clean)}};
}

constexpr char kFailed[] = "Get Camera Support Resolution: Failed";

// The log messages of one camera's resolution query: the two that start it, then these.
std::vector<std::string> CameraQuery(int index, const std::string& backend,
                                     std::vector<std::string> then) {
    std::vector<std::string> messages = {"Get Supported Resolution: " + std::to_string(index),
                                         "Get Camera Support Resolution: " + backend};
    messages.insert(messages.end(), then.begin(), then.end());
    return messages;
}

// The documents that list both of two cameras, only the first, only the second; each camera
// given as its member of "connected_cameras" and its member of "camera_supported_resolutions".
struct TwoCameraDocuments {
    TwoCameraDocuments(const std::string& camera0, const std::string& sizes0,
                       const std::string& camera1, const std::string& sizes1)
        : both(Document(camera0 + ", " + camera1, sizes0 + ", " + sizes1)),
          only0(Document(camera0, sizes0)),
          only1(Document(camera1, sizes1)) {}
    static std::string Document(const std::string& cameras, const std::string& sizes) {
        return R"({"connected_cameras": {)" + cameras + R"(}, "camera_supported_resolutions": {)" +
               sizes + "}}";
    }
    std::string both, only0, only1;
};

Outcome ListingStops(const std::string& call) {
    return Stopped(Stop::kAfterListing, "cannot list the cameras: injected fault: " + call,
                   {"Get Devices"});
}

// Two cameras through the device list and one resolution query each: the Media Foundation
// module on Windows, the V4L2 module in its place on Linux.
Scenario ModuleScenario(FakeOs os) {
    const std::vector<std::string> devices = {"Get Devices",
                                              R"(device_list: Desk Cam, \x83J\x83\x81\x83\x89)"};
    const auto camera0 = CameraQuery(
        0, "CAP_ANY",
        {"resolution_list: 1280 720, 640 480", "supported_resolutions: 640 480, 1280 720"});
    const auto camera1 = CameraQuery(
        1, "CAP_ANY", {"resolution_list: 1920 1080", "supported_resolutions: 1920 1080"});
    const TwoCameraDocuments documents(R"("Desk Cam": 0)", R"("0": ["640 480", "1280 720"])",
                                       R"("\u30ab\u30e1\u30e9": 1)", R"("1": ["1920 1080"])");

    Scenario scenario{
        .name = os == FakeOs::kWindows ? "Media Foundation" : "V4L2",
        .os = os,
        .arguments = {},
        .backend = "CAP_ANY",
        .cameras =
            [](FakePlatform& platform) {
                platform.module.devices = {"Desk Cam", "カメラ"};
                platform.module.resolutions[0] = std::vector<std::string>{"1280 720", "640 480"};
                platform.module.resolutions[1] = std::vector<std::string>{"1920 1080"};
            },
        .clean = Listed(Concat({devices, camera0, camera1}), documents.both),
        .calls = HostCalls("CAP_ANY")};
    scenario.calls.insert(scenario.calls.end(),
                          {{"module: list devices", ListingStops("module: list devices")},
                           {"module: list resolutions 0",
                            Listed(Concat({devices, CameraQuery(0, "CAP_ANY", {kFailed}), camera1}),
                                   documents.only1)},
                           {"module: list resolutions 1",
                            Listed(Concat({devices, camera0, CameraQuery(1, "CAP_ANY", {kFailed})}),
                                   documents.only0)}});
    std::ranges::copy(JsonFileCalls("CAP_ANY", scenario.clean), std::back_inserter(scenario.calls));
    return scenario;
}

// Two cameras through DirectShow: a graph for the device list, then a graph for each camera
// whose filters are removed after its formats were read.
Scenario FilterGraphScenario() {
    const std::vector<std::string> devices = {"Get Devices",
                                              R"(device_list: USB Cam, \x83J\x83\x81\x83\x89)"};
    const std::string sizes[] = {"supported_resolutions: 320 240, 640 480",
                                 "supported_resolutions: 1920 1080"};
    const auto camera0 = CameraQuery(0, "CAP_DSHOW", {sizes[0]});
    const auto camera1 = CameraQuery(1, "CAP_DSHOW", {sizes[1]});
    const TwoCameraDocuments documents(R"("USB Cam": 0)", R"("0": ["320 240", "640 480"])",
                                       R"("\u30ab\u30e1\u30e9": 1)", R"("1": ["1920 1080"])");

    Scenario scenario{.name = "DirectShow",
                      .os = FakeOs::kWindows,
                      .arguments = {"CAP_DSHOW"},
                      .backend = "CAP_DSHOW",
                      .cameras =
                          [](FakePlatform& platform) {
                              platform.graphs.cameras = {
                                  {"USB Cam", {{640, 480}, {320, 240}, {640, 480}}},
                                  {"カメラ", {{1920, 1080}}}};
                          },
                      .clean = Listed(Concat({devices, camera0, camera1}), documents.both),
                      .calls = HostCalls("CAP_DSHOW")};
    scenario.calls.insert(scenario.calls.end(),
                          {{"graph: create", ListingStops("graph: create")},
                           {"graph: list devices", ListingStops("graph: list devices")}});
    // The calls of one camera's query; the other camera is listed as without faults.
    for (int index : {0, 1}) {
        const auto withOther = [&](const std::vector<std::string>& messages) {
            return index == 0 ? Concat({devices, messages, camera1})
                              : Concat({devices, camera0, messages});
        };
        const std::string& onlyOther = index == 0 ? documents.only1 : documents.only0;
        // Adding the device or reading its formats failed: no sizes, a line on standard error.
        const Outcome unread =
            Listed(withOther(CameraQuery(index, "CAP_DSHOW", {})), onlyOther,
                   "Failed to get supported resolutions: " + std::to_string(index) + "\n");
        scenario.calls.insert(
            scenario.calls.end(),
            {{"graph: create",
              Listed(withOther(CameraQuery(index, "CAP_DSHOW", {kFailed})), onlyOther)},
             {"graph: add device " + std::to_string(index), unread},
             {"graph: read formats", unread},
             // The sizes were read before the removal failed: they are complete and kept.
             {"graph: remove filters",
              Listed(withOther(CameraQuery(index, "CAP_DSHOW", {kFailed, sizes[index]})),
                     documents.both)}});
    }
    std::ranges::copy(JsonFileCalls("CAP_DSHOW", scenario.clean),
                      std::back_inserter(scenario.calls));
    return scenario;
}

// Two cameras through the macOS device list, one without formats; nothing is logged while it runs.
Scenario DeviceListScenario() {
    Scenario scenario{
        .name = "AVFoundation",
        .os = FakeOs::kMacOs,
        .arguments = {},
        .backend = "CAP_ANY",
        .cameras =
            [](FakePlatform& platform) {
                platform.deviceList.devices = {{"FaceTime HD Camera", {{1280, 720}, {640, 480}}},
                                               {"Caméra", {}}};
            },
        .clean = Listed(
            {}, R"({"connected_cameras": {"FaceTime HD Camera": 0}, )"
                R"("camera_supported_resolutions": {"0": ["1280 720", "640 480"], "1": []}})"),
        .calls = HostCalls("CAP_ANY")};
    scenario.calls.push_back(
        {"devices: list video devices",
         Stopped(Stop::kAfterListing,
                 "cannot list the cameras: injected fault: devices: list video devices")});
    std::ranges::copy(JsonFileCalls("CAP_ANY", scenario.clean), std::back_inserter(scenario.calls));
    return scenario;
}

std::vector<Scenario> Scenarios() {
    return {ModuleScenario(FakeOs::kWindows), FilterGraphScenario(), ModuleScenario(FakeOs::kLinux),
            DeviceListScenario()};
}

class FaultInjectionTest : public testing::RunTest {
  protected:
    // A platform with the scenario's cameras, and the JSON file of an earlier run if asked.
    FakePlatform& Prepare(const Scenario& scenario, bool earlierDocument) {
        FakePlatform& platform = Platform(scenario.os);
        scenario.cameras(platform);
        if (earlierDocument) {
            std::filesystem::create_directories(platform.LogPath());
            std::ofstream(platform.LogPath() / (scenario.backend + ".json"), std::ios::binary)
                << kEarlierDocument;
        }
        return platform;
    }

    static void ExpectOutcome(FakePlatform& platform, const Scenario& scenario,
                              const RunOutcome& run, const Outcome& expected, bool earlierDocument,
                              bool logFileRefused = false) {
        const bool stopped = expected.stop != Stop::kNone;
        EXPECT_EQ(run.exitCode, stopped ? 1 : 0);
        EXPECT_EQ(run.standardOutput, stopped ? "" : expected.document + "\n");

        const std::string firstLine =
            "application_path " + platform.ApplicationPath().string() + "\n";
        const std::string stopLine = "lensprobe: " + expected.reason;
        std::string standardError;
        switch (expected.stop) {
            case Stop::kNone:
                standardError = StartLines(platform) + expected.listingErrors;
                break;
            case Stop::kBeforeFirstLine:
                standardError = stopLine + "\n";
                break;
            case Stop::kAfterFirstLine:
                standardError = firstLine + stopLine + "\n";
                break;
            case Stop::kAfterListing:
                standardError = StartLines(platform) + stopLine + "\n";
                break;
        }
        if (expected.reasonGoesOn) {
            standardError.pop_back();
            EXPECT_TRUE(run.standardError.starts_with(standardError)) << run.standardError;
            EXPECT_EQ(SplitLines(run.standardError).size(), SplitLines(standardError).size());
        } else {
            EXPECT_EQ(run.standardError, standardError);
        }

        // The log exists once the run got past the log directory, unless its file was refused.
        const std::string logName = "lensprobe_ " + scenario.backend + ".log";
        const bool logged = !logFileRefused &&
                            (expected.stop == Stop::kNone || expected.stop == Stop::kAfterListing);
        if (logged) {
            const std::vector<std::string> log =
                stopped ? Logged(Concat(
                              {{"Start Lensprobe", "Get Connected Cameras"}, expected.listing}))
                        : RunLog(expected.listing);
            EXPECT_EQ(SplitLines(ReadFileBytes(platform.LogPath() / logName).value_or("<none>")),
                      log);
        }

        // The JSON file: the new document when it was saved, otherwise what it held before.
        const std::string jsonName = scenario.backend + ".json";
        std::optional<std::string> json;
        if (!stopped && expected.saved) {
            json = expected.document;
        } else if (earlierDocument) {
            json = kEarlierDocument;
        }
        EXPECT_EQ(ReadFileBytes(platform.LogPath() / jsonName), json);

        // Nothing else: no temporary file, no log before the run got to it.
        std::vector<std::string> entries;
        if (json) entries.push_back(jsonName);
        if (logged || logFileRefused) entries.push_back(logName);
        std::ranges::sort(entries);
        EXPECT_EQ(std::filesystem::exists(platform.LogPath()) ? DirectoryEntries(platform.LogPath())
                                                              : std::vector<std::string>{},
                  entries);
        if (platform.LogPath() != platform.ApplicationPath()) {
            EXPECT_TRUE(DirectoryEntries(platform.ApplicationPath()).empty());
        }
    }
};

std::vector<std::string> CallNames(const std::vector<FaultCase>& calls) {
    std::vector<std::string> names;
    for (const FaultCase& fault : calls) names.push_back(fault.call);
    return names;
}

TEST_F(FaultInjectionTest, EachPlatformCallFailingInTurnTakesItsFailurePath) {
    for (const Scenario& scenario : Scenarios()) {
        SCOPED_TRACE(scenario.name);
        const std::vector<std::string> callNames = CallNames(scenario.calls);
        for (bool earlierDocument : {false, true}) {
            SCOPED_TRACE(earlierDocument ? "over an earlier document" : "no earlier document");
            FakePlatform& clean = Prepare(scenario, earlierDocument);
            ExpectOutcome(clean, scenario, RunInProcess(clean, scenario.arguments), scenario.clean,
                          earlierDocument);
            // The table names every call of the platform, in order.
            ASSERT_EQ(clean.calls.made, callNames);

            for (size_t failing = 1; failing <= scenario.calls.size(); ++failing) {
                const FaultCase& fault = scenario.calls[failing - 1];
                SCOPED_TRACE("call " + std::to_string(failing) + " fails: " + fault.call);
                FakePlatform& platform = Prepare(scenario, earlierDocument);
                platform.calls.failing = failing;
                const RunOutcome run = RunInProcess(platform, scenario.arguments);
                ExpectOutcome(platform, scenario, run, fault.outcome, earlierDocument);
                ASSERT_GE(platform.calls.made.size(), failing);
                EXPECT_EQ(std::vector<std::string>(platform.calls.made.begin(),
                                                   platform.calls.made.begin() + failing),
                          std::vector<std::string>(callNames.begin(), callNames.begin() + failing));
            }
        }
    }
}

TEST_F(FaultInjectionTest, RefusedLogFileOrLogDirectoryTakesItsFailurePath) {
    for (const Scenario& scenario : Scenarios()) {
        SCOPED_TRACE(scenario.name);
        // A directory where the log file belongs: the run goes on without a log.
        for (bool earlierDocument : {false, true}) {
            FakePlatform& platform = Prepare(scenario, earlierDocument);
            std::filesystem::create_directories(platform.LogPath() /
                                                ("lensprobe_ " + scenario.backend + ".log"));
            ExpectOutcome(platform, scenario, RunInProcess(platform, scenario.arguments),
                          scenario.clean, earlierDocument, /*logFileRefused=*/true);
        }
        // A file where a parent of the log directory belongs: the run stops after line 1. (On
        // Windows the log directory is the application's, which is there.)
        FakePlatform& platform = Prepare(scenario, false);
        if (!platform.Traits().createsLogDirectory) continue;
        std::ofstream(platform.LogPath().parent_path()) << "in the way";
        Outcome refused = Stopped(Stop::kAfterFirstLine, "cannot create the log directory: ");
        refused.reasonGoesOn = true;
        ExpectOutcome(platform, scenario, RunInProcess(platform, scenario.arguments), refused,
                      false);
    }
}

}  // namespace
}  // namespace lensprobe
