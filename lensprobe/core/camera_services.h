#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The platform services that list cameras, in the shapes the tool relies on. Each platform
// backend implements one of them; the tests implement all of them with fakes. Every operation
// reports a failure by throwing (CameraServiceError or any other std::exception).

namespace lensprobe {

class CameraServiceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A device enumeration module with two operations, the shape of the Media Foundation module
// (Windows, backend CAP_ANY) and of the V4L2 module (Linux).
class EnumerationModule {
  public:
    virtual ~EnumerationModule() = default;
    // Names of the video capture devices, in device order.
    virtual std::vector<std::string> ListDevices() = 0;
    // Frame sizes of the device at this index as "<width> <height>" strings; empty or missing
    // when the device offers none.
    virtual std::optional<std::vector<std::string>> ListResolutions(int deviceIndex) = 0;
};

// One format of a capture pin: a map that may hold the keys "width" and "height".
struct FormatRecord {
    std::optional<long long> width;
    std::optional<long long> height;
};

// A filter graph of the DirectShow component (Windows, backend CAP_DSHOW).
class FilterGraph {
  public:
    virtual ~FilterGraph() = default;
    // Names of the video input devices, in device order.
    virtual std::vector<std::string> ListVideoInputDevices() = 0;
    // Adds the video input device with this index to the graph; it becomes the graph's input.
    // Returns the device's name as the device list reports it now, which tells whether it is
    // still the device listed earlier at this index.
    virtual std::string AddVideoInputDevice(int deviceIndex) = 0;
    // Formats of the capture pin of the graph's input device.
    virtual std::vector<FormatRecord> ReadInputDeviceFormats() = 0;
    virtual void RemoveAllFilters() = 0;
};

// The DirectShow component: creates filter graphs.
class FilterGraphComponent {
  public:
    virtual ~FilterGraphComponent() = default;
    virtual std::unique_ptr<FilterGraph> CreateGraph() = 0;
};

struct FrameDimensions {
    long long width = 0;
    long long height = 0;
};

// A video capture device as the macOS device list reports it: its localized name and the
// dimensions of each of its formats, in the device's order.
struct CaptureDevice {
    std::string localizedName;
    std::vector<FrameDimensions> formatDimensions;
};

// The AVFoundation device list (macOS): all capture devices of media type "vide".
class CaptureDeviceList {
  public:
    virtual ~CaptureDeviceList() = default;
    virtual std::vector<CaptureDevice> ListVideoDevices() = 0;
};

// The services bound for one run: the one that the platform and the backend name call for.
struct BoundServices {
    std::unique_ptr<EnumerationModule> enumerationModule;
    std::unique_ptr<FilterGraphComponent> filterGraphs;
    std::unique_ptr<CaptureDeviceList> captureDevices;
};

}  // namespace lensprobe
