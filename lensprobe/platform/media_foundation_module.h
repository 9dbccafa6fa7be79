#pragma once

#include <windows.h>
// clang-format off
#include <mfapi.h>
#include <mfidl.h>
// clang-format on

#include <vector>

#include "core/camera_services.h"
#include "windows_com.h"

namespace lensprobe {

// The Media Foundation enumeration module (backend CAP_ANY): video capture devices from
// MFEnumDeviceSources with their friendly names, and for one device the distinct frame sizes of
// its media types. The Media Foundation functions are loaded at run time from the system
// directory, so the tool starts (and CAP_DSHOW works) where Media Foundation is missing; there,
// creating the module fails.
class MediaFoundationModule final : public EnumerationModule {
  public:
    MediaFoundationModule();  // throws CameraServiceError when Media Foundation cannot be used
    ~MediaFoundationModule() override;
    MediaFoundationModule(const MediaFoundationModule&) = delete;
    MediaFoundationModule& operator=(const MediaFoundationModule&) = delete;

    std::vector<std::string> ListDevices() override;
    std::optional<std::vector<std::string>> ListResolutions(int deviceIndex) override;

  private:
    ComApartment apartment;
    HMODULE platformLibrary = nullptr;  // mfplat.dll
    HMODULE sourceLibrary = nullptr;    // mf.dll
    decltype(&MFStartup) startup = nullptr;
    decltype(&MFShutdown) shutdown = nullptr;
    decltype(&MFCreateAttributes) createAttributes = nullptr;
    decltype(&MFEnumDeviceSources) enumDeviceSources = nullptr;
    bool started = false;
    std::vector<ComRef<IMFActivate>> devices;  // of the last ListDevices, by device index
};

}  // namespace lensprobe
