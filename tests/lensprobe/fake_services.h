#pragma once

// Fakes of the platform's camera services and of the host platform, for running the whole tool
// in a test. What the fakes report and what they were asked live in state structs that the test
// owns, since the services themselves belong to the run.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/camera_services.h"
#include "core/host_platform.h"

namespace lensprobe::testing {

struct FakeModuleState {
    std::vector<std::string> devices;
    bool failListing = false;
    std::map<int, std::optional<std::vector<std::string>>> resolutions;  // absent: nullopt
    std::set<int> failingResolutions;
};

class FakeModule final : public EnumerationModule {
  public:
    explicit FakeModule(FakeModuleState& state) : state(state) {}
    std::vector<std::string> ListDevices() override {
        if (state.failListing) throw CameraServiceError("fake device list failed");
        return state.devices;
    }
    std::optional<std::vector<std::string>> ListResolutions(int deviceIndex) override {
        if (state.failingResolutions.contains(deviceIndex)) {
            throw CameraServiceError("fake resolution list failed");
        }
        const auto found = state.resolutions.find(deviceIndex);
        return found == state.resolutions.end() ? std::nullopt : found->second;
    }

  private:
    FakeModuleState& state;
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
    std::vector<std::string> calls;  // "create", "list", "add <i>", "formats", "remove"
};

class FakeGraph final : public FilterGraph {
  public:
    explicit FakeGraph(FakeGraphState& state) : state(state) {}
    std::vector<std::string> ListVideoInputDevices() override {
        state.calls.push_back("list");
        if (state.failListing) throw CameraServiceError("fake enumerator failed");
        std::vector<std::string> names;
        for (const FakeGraphCamera& camera : state.cameras) names.push_back(camera.name);
        return names;
    }
    void AddVideoInputDevice(int deviceIndex) override {
        state.calls.push_back("add " + std::to_string(deviceIndex));
        if (state.cameras.at(deviceIndex).failAdd) throw CameraServiceError("fake add failed");
        input = deviceIndex;
    }
    std::vector<FormatRecord> ReadInputDeviceFormats() override {
        state.calls.push_back("formats");
        return state.cameras.at(input.value()).formats;
    }
    void RemoveAllFilters() override {
        state.calls.push_back("remove");
        if (state.failRemove) throw CameraServiceError("fake remove failed");
        input.reset();
    }

  private:
    FakeGraphState& state;
    std::optional<int> input;
};

class FakeGraphComponent final : public FilterGraphComponent {
  public:
    explicit FakeGraphComponent(FakeGraphState& state) : state(state) {}
    std::unique_ptr<FilterGraph> CreateGraph() override {
        state.calls.push_back("create");
        if (++state.graphsCreated == state.failingGraph)
            throw CameraServiceError("fake graph failed");
        return std::make_unique<FakeGraph>(state);
    }

  private:
    FakeGraphState& state;
};

struct FakeDeviceListState {
    std::vector<CaptureDevice> devices;
    bool failListing = false;
};

class FakeDeviceList final : public CaptureDeviceList {
  public:
    explicit FakeDeviceList(FakeDeviceListState& state) : state(state) {}
    std::vector<CaptureDevice> ListVideoDevices() override {
        if (state.failListing) throw CameraServiceError("fake AVFoundation failure");
        return state.devices;
    }

  private:
    FakeDeviceListState& state;
};

enum class FakeOs { kWindows, kMacOs, kLinux };

// A platform whose application directory is <root>/app; the log directory is the application
// directory (Windows) or <root>/data/Vantorel (macOS, Linux), as the real hosts make them.
class FakePlatform final : public HostPlatform {
  public:
    FakePlatform(FakeOs os, std::filesystem::path root) : root(std::move(root)) {
        switch (os) {
            case FakeOs::kWindows:
                traits = {CameraFlow::kWindows, {kDefaultBackend, kDirectShowBackend}, true, false};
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
    std::filesystem::path ApplicationDirectory() override { return root / "app"; }
    std::filesystem::path LogDirectory(const std::filesystem::path& applicationDirectory) override {
        return traits.createsLogDirectory ? root / "data" / "Vantorel" : applicationDirectory;
    }
    BoundServices Bind(const std::string& backendName) override {
        boundNames.push_back(backendName);
        if (failBinding) throw CameraServiceError("fake service missing");
        BoundServices services;
        if (traits.flow == CameraFlow::kMacOs) {
            services.captureDevices = std::make_unique<FakeDeviceList>(deviceList);
        } else if (backendName == kDirectShowBackend) {
            services.filterGraphs = std::make_unique<FakeGraphComponent>(graphs);
        } else {
            services.enumerationModule = std::make_unique<FakeModule>(module);
        }
        return services;
    }

    FakeModuleState module;
    FakeGraphState graphs;
    FakeDeviceListState deviceList;
    bool failBinding = false;
    std::vector<std::string> boundNames;

  private:
    std::filesystem::path root;
    PlatformTraits traits;
};

}  // namespace lensprobe::testing
