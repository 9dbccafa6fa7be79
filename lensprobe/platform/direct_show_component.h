#pragma once

#include <windows.h>
// clang-format off
#include <dshow.h>
#include <dvdmedia.h>
// clang-format on

#include <memory>
#include <vector>

#include "core/camera_services.h"
#include "windows_com.h"

namespace lensprobe {

// A DirectShow filter graph: the system device enumerator's video input category supplies the
// devices, a device joins the graph as its capture filter, and the capture pin's stream
// capabilities give the formats.
class DirectShowGraph final : public FilterGraph {
  public:
    DirectShowGraph();  // throws CameraServiceError when the filter graph cannot be created
    std::vector<std::string> ListVideoInputDevices() override;
    std::string AddVideoInputDevice(int deviceIndex) override;
    std::vector<FormatRecord> ReadInputDeviceFormats() override;
    void RemoveAllFilters() override;

  private:
    ComRef<IGraphBuilder> graph;
    ComRef<IBaseFilter> inputDevice;
};

// The DirectShow component (backend CAP_DSHOW); COM stays initialised while it exists.
class DirectShowComponent final : public FilterGraphComponent {
  public:
    std::unique_ptr<FilterGraph> CreateGraph() override;

  private:
    ComApartment apartment;
};

}  // namespace lensprobe
