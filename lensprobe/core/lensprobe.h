#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "camera_maps.h"
#include "camera_services.h"
#include "host_platform.h"
#include "logger.h"

namespace lensprobe {

// Lists the connected cameras and their frame sizes through the bound platform service.
class Lensprobe {
  public:
    // errorStream receives the per-camera failure lines of the DirectShow backend.
    Lensprobe(std::string backendName, CameraFlow flow, BoundServices& services, Logger& logger,
              std::ostream& errorStream);

    // Same length and order; the k-th occurrence (k >= 2) of a name becomes "name (k)". Counting
    // uses the names as given, never the generated ones.
    static std::vector<std::string> make_elements_unique(const std::vector<std::string>& names);

    // The connected-camera map and the resolution map. Throws when the device list cannot be had.
    CameraMaps get_connected_cameras();

    // Frame sizes of one camera ordered by width (Windows flow); empty when they cannot be read.
    std::vector<std::string> get_camera_supported_resolutions(int cameraIndex);

  private:
    CameraMaps GetCamerasOneByOne();
    CameraMaps GetCamerasFromDeviceList();
    std::vector<std::string> ListDeviceNames();
    // Both assign the complete list to result, or throw.
    void ReadFilterGraphResolutions(int cameraIndex, std::vector<std::string>& result);
    void ReadModuleResolutions(int cameraIndex, std::vector<std::string>& result);

    std::string backendName;
    CameraFlow flow;
    BoundServices& services;
    Logger& logger;
    std::ostream& errorStream;
    // The names of the last device list, as reported, by index.
    std::vector<std::string> listedNames;
};

}  // namespace lensprobe
