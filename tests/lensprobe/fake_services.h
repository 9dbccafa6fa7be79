#pragma once

// Fakes of the platform's camera services and of the host platform, for running the whole tool
// in a test. What the fakes report and what they were asked live in state structs that the test
// owns, since the services themselves belong to the run. Every call of the platform is recorded
// in one FakeCalls, which can make any one of them fail.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/camera_services.h"
#include "core/host_platform.h"
#include "core/replace_file.h"

namespace lensprobe::testing {

// The calls made to the fakes, in order, each named "<service>: <operation>", and the one call
// (by number, from 1) that is to fail.
struct FakeCalls {
    std::vector<std::string> made;
    size_t failing = 0;  // 0: none fails

    // Records a call; true when it is the one to fail.
    bool Fails(std::string call) {
        made.push_back(std::move(call));
        return made.size() == failing;
    }
    // Records a call of a platform service, which fails by throwing.
    void Enter(std::string call) {
        if (Fails(std::move(call))) throw CameraServiceError("injected fault: " + made.back());
    }
    // The operations called on one service, in order.
    std::vector<std::string> Of(const std::string& service) const {
        std::vector<std::string> operations;
        for (const std::string& call : made) {
            if (call.starts_with(service + ": "))
                operations.push_back(call.substr(service.size() + 2));
        }
        return operations;
    }
};

struct FakeModuleState {
    std::vector<std::string> devices;
    bool failListing = false;
    std::map<int, std::optional<std::vector<std::string>>> resolutions;  // absent: nullopt
    std::set<int> failingResolutions;
};

class FakeModule final : public EnumerationModule {
  public:
    FakeModule(FakeModuleState& state, FakeCalls& calls) : state(state), calls(calls) {}
    std::vector<std::string> ListDevices() override {
        calls.Enter("module: list devices");
        if (state.failListing) throw CameraServiceError("fake device list failed");
        return state.devices;
    }
    std::optional<std::vector<std::string>> ListResolutions(int deviceIndex) override {
        calls.Enter("module: list resolutions " + std::to_string(deviceIndex));
        if (state.failingResolutions.contains(deviceIndex)) {
            throw CameraServiceError("fake resolution list failed");
        }
        const auto found = state.resolutions.find(deviceIndex);
        return found == state.resolutions.end() ? std::nullopt : found->second;
    }

  private:
    FakeModuleState& state;
    FakeCalls& calls;
};

struct FakeGraphCamera {
    std::string name;
    std::vector<FormatRecord> formats;
    bool failAdd = false;
};

struct FakeGraphState {
    std::vector<FakeGraphCamera> cameras;
    bool failListing = false;
    int failingGraph = -1;  // number (from 1) of the CreateGraph call that fails
    bool failRemove = false;
    int graphsCreated = 0;
    int unpluggedAfterListing = -1;  // index of a camera that is gone once the devices are listed
};

class FakeGraph final : public FilterGraph {
  public:
    FakeGraph(FakeGraphState& state, FakeCalls& calls) : state(state), calls(calls) {}
    std::vector<std::string> ListVideoInputDevices() override {
        calls.Enter("graph: list devices");
        if (state.failListing) throw CameraServiceError("fake enumerator failed");
        std::vector<std::string> names;
        for (const FakeGraphCamera& camera : state.cameras) names.push_back(camera.name);
        if (state.unpluggedAfterListing >= 0) {
            state.cameras.erase(state.cameras.begin() + state.unpluggedAfterListing);
            state.unpluggedAfterListing = -1;
        }
        return names;
    }
    std::string AddVideoInputDevice(int deviceIndex) override {
        calls.Enter("graph: add device " + std::to_string(deviceIndex));
        if (deviceIndex >= static_cast<int>(state.cameras.size()))
            throw CameraServiceError("fake device gone");
        if (state.cameras[deviceIndex].failAdd) throw CameraServiceError("fake add failed");
        input = deviceIndex;
        return state.cameras[deviceIndex].name;
    }
    std::vector<FormatRecord> ReadInputDeviceFormats() override {
        calls.Enter("graph: read formats");
        return state.cameras.at(input.value()).formats;
    }
    void RemoveAllFilters() override {
        calls.Enter("graph: remove filters");
        if (state.failRemove) throw CameraServiceError("fake remove failed");
        input.reset();
    }

  private:
    FakeGraphState& state;
    FakeCalls& calls;
    std::optional<int> input;
};

class FakeGraphComponent final : public FilterGraphComponent {
  public:
    FakeGraphComponent(FakeGraphState& state, FakeCalls& calls) : state(state), calls(calls) {}
    std::unique_ptr<FilterGraph> CreateGraph() override {
        calls.Enter("graph: create");
        if (++state.graphsCreated == state.failingGraph)
            throw CameraServiceError("fake graph failed");
        return std::make_unique<FakeGraph>(state, calls);
    }

  private:
    FakeGraphState& state;
    FakeCalls& calls;
};

struct FakeDeviceListState {
    std::vector<CaptureDevice> devices;
    bool failListing = false;
};

class FakeDeviceList final : public CaptureDeviceList {
  public:
    FakeDeviceList(FakeDeviceListState& state, FakeCalls& calls) : state(state), calls(calls) {}
    std::vector<CaptureDevice> ListVideoDevices() override {
        calls.Enter("devices: list video devices");
        if (state.failListing) throw CameraServiceError("fake AVFoundation failure");
        return state.devices;
    }

  private:
    FakeDeviceListState& state;
    FakeCalls& calls;
};

// The real file steps, each recorded; the one to fail writes half of the bytes, or renames
// nothing. A temporary file's random suffix is recorded as "*".
class FakeFileSteps final : public FileSteps {
  public:
    explicit FakeFileSteps(FakeCalls& calls) : calls(calls) {}
    bool Write(const std::filesystem::path& path, std::string_view contents) const override {
        if (calls.Fails("file: write " + WithoutSuffix(path))) {
            FileSteps::Write(path, contents.substr(0, contents.size() / 2));
            return false;
        }
        return FileSteps::Write(path, contents);
    }
    bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) const override {
        if (calls.Fails("file: rename " + WithoutSuffix(from) + " to " + to.filename().string()))
            return false;
        return FileSteps::Rename(from, to);
    }

  private:
    static std::string WithoutSuffix(const std::filesystem::path& path) {
        const std::string name = path.filename().string();
        const size_t suffix = name.find(".tmp-");
        return suffix == std::string::npos ? name : name.substr(0, suffix) + ".tmp-*";
    }
    FakeCalls& calls;
};

enum class FakeOs { kWindows, kMacOs, kLinux };

// A platform whose application directory is <root>/app; the log directory is the application
// directory (Windows) or <root>/data/Vantorel (macOS, Linux), as the real hosts make them.
class FakePlatform final : public HostPlatform {
  public:
    FakePlatform(FakeOs os, std::filesystem::path root) : root(std::move(root)) {
        switch (os) {
            case FakeOs::kWindows:
                traits = {
                    CameraFlow::kWindows, {kDefaultBackend, kDirectShowBackend}, true, false, true};
                break;
            case FakeOs::kMacOs:
                traits = {CameraFlow::kMacOs, {kDefaultBackend}, false, true};
                break;
            case FakeOs::kLinux:
                traits = {CameraFlow::kWindows, {kDefaultBackend}, true, true};
                break;
        }
        std::filesystem::create_directories(this->root / "app");
    }

    const PlatformTraits& Traits() const override { return traits; }
    std::filesystem::path ApplicationDirectory() override {
        calls.Enter("host: application directory");
        return ApplicationPath();
    }
    std::filesystem::path LogDirectory(const std::filesystem::path&) override {
        calls.Enter("host: log directory");
        return LogPath();
    }
    BoundServices Bind(const std::string& backendName) override {
        calls.Enter("host: bind " + backendName);
        boundNames.push_back(backendName);
        if (failBinding) throw CameraServiceError("fake service missing");
        BoundServices services;
        if (traits.flow == CameraFlow::kMacOs) {
            services.captureDevices = std::make_unique<FakeDeviceList>(deviceList, calls);
        } else if (backendName == kDirectShowBackend) {
            services.filterGraphs = std::make_unique<FakeGraphComponent>(graphs, calls);
        } else {
            services.enumerationModule = std::make_unique<FakeModule>(module, calls);
        }
        return services;
    }
    const FileSteps& JsonFileSteps() const override { return fileSteps; }

    // The directories the run is given, for the test to look into (not recorded as calls).
    std::filesystem::path ApplicationPath() const { return root / "app"; }
    std::filesystem::path LogPath() const {
        return traits.createsLogDirectory ? root / "data" / "Vantorel" : ApplicationPath();
    }

    FakeModuleState module;
    FakeGraphState graphs;
    FakeDeviceListState deviceList;
    bool failBinding = false;
    std::vector<std::string> boundNames;
    FakeCalls calls;

  private:
    std::filesystem::path root;
    PlatformTraits traits;
    FakeFileSteps fileSteps{calls};
};

}  // namespace lensprobe::testing
