// Arbitrary bytes as the camera names a platform reports (ill-formed UTF-8 included), through
// unique naming, the JSON document and the log, on both ways of listing cameras: the device list
// with one resolution query per camera (Windows, Linux) and the macOS device list. The document
// must parse with a real JSON parser back to the names (ill-formed UTF-8 replaced), numbered as
// repeated names are, and the log must be printable ASCII holding each message's cp932 bytes.
//
// Input: the names one after the other, each ended by a backslash and one more character (a
// doubled backslash stands for one backslash), as FuzzedDataProvider reads strings.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "core/json_text.h"
#include "core/lensprobe.h"
#include "fuzz_checks.h"
#include "lensprobe/fake_services.h"

namespace lensprobe::fuzzing {
namespace {

constexpr size_t kMaxCameras = 16;
constexpr size_t kMaxNameLength = 128;

// The connected cameras the document must list: each name as a parser reads it back, its k-th
// occurrence (k >= 2) with " (k)" appended; a key that comes up again keeps its first place and
// takes the later index. Only cameras with frame sizes are listed.
std::vector<std::pair<std::string, int>> ExpectedCameras(const std::vector<std::string>& names,
                                                         const std::vector<bool>& listed) {
    std::map<std::string, int> occurrences;
    std::vector<std::pair<std::string, int>> cameras;
    for (int index = 0; index < static_cast<int>(names.size()); ++index) {
        const std::string name = WithReplacement(names[index]);
        const int occurrence = ++occurrences[name];
        if (!listed[index]) continue;
        const std::string key =
            occurrence == 1 ? name : name + " (" + std::to_string(occurrence) + ")";
        auto known = std::ranges::find(cameras, key, &std::pair<std::string, int>::first);
        if (known == cameras.end()) {
            cameras.emplace_back(key, index);
        } else {
            known->second = index;
        }
    }
    return cameras;
}

void CheckDocument(const CameraMaps& maps, const std::vector<std::string>& names,
                   const std::vector<bool>& listed, bool listsEveryIndex) {
    const ParsedDocument parsed = ParseDocument(JsonDocument(maps));
    Check(parsed.connectedCameras == ExpectedCameras(names, listed),
          "connected_cameras does not read back as the unique names");
    decltype(parsed.cameraSupportedResolutions) expectedResolutions;
    for (size_t index = 0; index < names.size(); ++index) {
        if (listed[index]) {
            expectedResolutions.emplace_back(std::to_string(index),
                                             std::vector<std::string>{"640 480"});
        } else if (listsEveryIndex) {
            expectedResolutions.emplace_back(std::to_string(index), std::vector<std::string>{});
        }
    }
    Check(parsed.cameraSupportedResolutions == expectedResolutions,
          "camera_supported_resolutions does not read back as written");
}

// Every camera has one frame size; each is queried in turn and every step is logged.
void ListOneByOne(const std::vector<std::string>& names, const ScratchLog& log) {
    testing::FakeModuleState module;
    module.devices = names;
    for (int index = 0; index < static_cast<int>(names.size()); ++index) {
        module.resolutions[index] = std::vector<std::string>{"640 480"};
    }
    testing::FakeCalls calls;
    BoundServices services;
    services.enumerationModule = std::make_unique<testing::FakeModule>(module, calls);
    Logger logger;
    logger.create_file(log.Path());
    std::ostringstream errors;
    Lensprobe probe(kDefaultBackend, CameraFlow::kWindows, services, logger, errors);
    const CameraMaps maps = probe.get_connected_cameras();

    CheckDocument(maps, names, std::vector<bool>(names.size(), true), false);
    std::vector<std::string> messages = {"Get Devices", "device_list: " + Joined(names)};
    for (size_t index = 0; index < names.size(); ++index) {
        messages.insert(messages.end(),
                        {"Get Supported Resolution: " + std::to_string(index),
                         "Get Camera Support Resolution: CAP_ANY", "resolution_list: 640 480",
                         "supported_resolutions: 640 480"});
    }
    log.CheckLines(messages);
    Check(errors.str().empty(), "the listing wrote to standard error", errors.str());
}

// Every third device has no formats: it is in the resolution map only.
void ListDeviceList(const std::vector<std::string>& names) {
    testing::FakeDeviceListState deviceList;
    std::vector<bool> listed;
    for (size_t index = 0; index < names.size(); ++index) {
        listed.push_back(index % 3 != 2);
        deviceList.devices.push_back({names[index], listed.back()
                                                        ? std::vector<FrameDimensions>{{640, 480}}
                                                        : std::vector<FrameDimensions>{}});
    }
    testing::FakeCalls calls;
    BoundServices services;
    services.captureDevices = std::make_unique<testing::FakeDeviceList>(deviceList, calls);
    Logger logger;  // macOS logs nothing while it lists
    std::ostringstream errors;
    Lensprobe probe(kDefaultBackend, CameraFlow::kMacOs, services, logger, errors);
    CheckDocument(probe.get_connected_cameras(), names, listed, true);
}

}  // namespace
}  // namespace lensprobe::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lensprobe::fuzzing;
    static const ScratchLog log;
    FuzzedDataProvider input(data, size);
    std::vector<std::string> names;
    while (input.remaining_bytes() > 0 && names.size() < kMaxCameras) {
        names.push_back(input.ConsumeRandomLengthString(kMaxNameLength));
    }
    ListOneByOne(names, log);
    ListDeviceList(names);
    return 0;
}
