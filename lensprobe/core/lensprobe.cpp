#include "lensprobe.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "utf8.h"

namespace lensprobe {

namespace {

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += items[i];
    }
    return text;
}

template <typename Service>
Service& Require(const std::unique_ptr<Service>& service) {
    if (!service) throw CameraServiceError("no camera service is bound for this backend");
    return *service;
}

// The integer value of the first blank-separated field of a resolution string.
long long ReadWidth(const std::string& resolution) {
    const std::string_view field = std::string_view(resolution).substr(0, resolution.find(' '));
    long long width = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), width);
    if (error != std::errc() || end != field.data() + field.size() || field.empty()) {
        throw CameraServiceError("resolution without an integer width: " + resolution);
    }
    return width;
}

// Resolution strings ordered by width, ascending; equal widths keep their order.
std::vector<std::string> OrderedByWidth(const std::vector<std::string>& resolutions) {
    std::vector<std::pair<long long, std::string>> keyed;
    for (const std::string& resolution : resolutions)
        keyed.emplace_back(ReadWidth(resolution), resolution);
    std::ranges::stable_sort(keyed, {}, &std::pair<long long, std::string>::first);
    std::vector<std::string> ordered;
    for (auto& entry : keyed) ordered.push_back(std::move(entry.second));
    return ordered;
}

// The distinct (width, height) pairs of the formats that hold both, by width (then height).
std::vector<std::string> DistinctSizesByWidth(const std::vector<FormatRecord>& formats) {
    std::set<std::pair<long long, long long>> sizes;
    for (const FormatRecord& format : formats) {
        if (format.width && format.height) sizes.emplace(*format.width, *format.height);
    }
    std::vector<std::string> resolutions;
    for (const auto& [width, height] : sizes)
        resolutions.push_back(ResolutionString(width, height));
    return resolutions;
}

// Unique names as the document writes them. A name with ill-formed UTF-8 is counted in its
// written form (U+FFFD for each damaged part), so two names that differ only in damaged bytes are
// numbered like any repeated name instead of ending up as one key of the document.
std::vector<std::string> UniqueCameraNames(const std::vector<std::string>& reported) {
    std::vector<std::string> names;
    names.reserve(reported.size());
    for (const std::string& name : reported) names.push_back(WellFormedUtf8(name));
    return Lensprobe::make_elements_unique(names);
}

}  // namespace

Lensprobe::Lensprobe(std::string backendName, CameraFlow flow, BoundServices& services,
                     Logger& logger, std::ostream& errorStream)
    : backendName(std::move(backendName)),
      flow(flow),
      services(services),
      logger(logger),
      errorStream(errorStream) {}

std::vector<std::string> Lensprobe::make_elements_unique(const std::vector<std::string>& names) {
    std::map<std::string, int> occurrences;
    std::vector<std::string> unique;
    unique.reserve(names.size());
    for (const std::string& name : names) {
        const int occurrence = ++occurrences[name];
        unique.push_back(occurrence == 1 ? name : name + " (" + std::to_string(occurrence) + ")");
    }
    return unique;
}

CameraMaps Lensprobe::get_connected_cameras() {
    return flow == CameraFlow::kMacOs ? GetCamerasFromDeviceList() : GetCamerasOneByOne();
}

CameraMaps Lensprobe::GetCamerasOneByOne() {
    logger.log_message("Get Devices");
    listedNames = ListDeviceNames();
    logger.log_message("device_list: " + Joined(listedNames));
    const std::vector<std::string> uniqueNames = UniqueCameraNames(listedNames);
    CameraMaps maps;
    for (int index = 0; index < static_cast<int>(uniqueNames.size()); ++index) {
        logger.log_message("Get Supported Resolution: " + std::to_string(index));
        std::vector<std::string> resolutions = get_camera_supported_resolutions(index);
        if (resolutions.empty()) continue;
        logger.log_message("supported_resolutions: " + Joined(resolutions));
        maps.connectedCameras.Set(uniqueNames[index], index);
        maps.cameraSupportedResolutions.Set(index, std::move(resolutions));
    }
    return maps;
}

CameraMaps Lensprobe::GetCamerasFromDeviceList() {
    // The device list holds the platform's objects only while it runs (inside its autorelease
    // pool); what comes back is a copy of the names and dimensions.
    const std::vector<CaptureDevice> devices = Require(services.captureDevices).ListVideoDevices();
    std::vector<std::string> names;
    for (const CaptureDevice& device : devices) names.push_back(device.localizedName);
    const std::vector<std::string> uniqueNames = UniqueCameraNames(names);
    CameraMaps maps;
    for (int index = 0; index < static_cast<int>(devices.size()); ++index) {
        std::vector<std::string> resolutions;
        for (const FrameDimensions& dimensions : devices[index].formatDimensions) {
            resolutions.push_back(ResolutionString(dimensions.width, dimensions.height));
        }
        const bool hasFormats = !resolutions.empty();
        maps.cameraSupportedResolutions.Set(index, std::move(resolutions));
        if (hasFormats) maps.connectedCameras.Set(uniqueNames[index], index);
    }
    return maps;
}

std::vector<std::string> Lensprobe::ListDeviceNames() {
    if (backendName == kDirectShowBackend) {
        return Require(services.filterGraphs).CreateGraph()->ListVideoInputDevices();
    }
    return Require(services.enumerationModule).ListDevices();
}

std::vector<std::string> Lensprobe::get_camera_supported_resolutions(int cameraIndex) {
    logger.log_message("Get Camera Support Resolution: " + backendName);
    // On a failure the result is what had been assigned before it: empty, or the complete list
    // when only the clean-up after reading failed.
    std::vector<std::string> result;
    try {
        if (backendName == kDirectShowBackend) {
            ReadFilterGraphResolutions(cameraIndex, result);
        } else {
            ReadModuleResolutions(cameraIndex, result);
        }
    } catch (const std::exception&) {
        logger.log_message("Get Camera Support Resolution: Failed");
    }
    return result;
}

void Lensprobe::ReadFilterGraphResolutions(int cameraIndex, std::vector<std::string>& result) {
    std::unique_ptr<FilterGraph> graph = Require(services.filterGraphs).CreateGraph();
    try {
        // The graph finds the device by its index in a new device list. A camera unplugged since
        // the names were listed moves the later ones down, and the device at this index is then
        // another camera, whose sizes must not be reported under this one's name.
        const std::string addedName = graph->AddVideoInputDevice(cameraIndex);
        if (cameraIndex < static_cast<int>(listedNames.size()) &&
            addedName != listedNames[cameraIndex]) {
            throw CameraServiceError("the device at index " + std::to_string(cameraIndex) +
                                     " is no longer the listed one");
        }
        result = DistinctSizesByWidth(graph->ReadInputDeviceFormats());
    } catch (const std::exception&) {
        errorStream << "Failed to get supported resolutions: " << cameraIndex << '\n';
    }
    graph->RemoveAllFilters();
}

void Lensprobe::ReadModuleResolutions(int cameraIndex, std::vector<std::string>& result) {
    const std::optional<std::vector<std::string>> answer =
        Require(services.enumerationModule).ListResolutions(cameraIndex);
    if (!answer || answer->empty()) return;
    logger.log_message("resolution_list: " + Joined(*answer));
    result = OrderedByWidth(*answer);
}

}  // namespace lensprobe
