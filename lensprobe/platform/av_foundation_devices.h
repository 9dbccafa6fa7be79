#pragma once

// The macOS camera services, implemented in Objective-C++ (av_foundation_devices.mm) with manual
// memory management. None of these functions throws: Objective-C exceptions are caught inside,
// and no C++ exception is to cross their Objective-C frames.

#include <string>
#include <vector>

#include "core/camera_services.h"

namespace lensprobe {

// Whether the AVFoundation capture device class can be used.
bool AvFoundationAvailable();

// The directory of the running executable, as the main bundle reports it; empty if unknown.
std::string BundleExecutableDirectory();

// All capture devices of media type "vide", each with its localized name and the dimensions of
// its formats in the device's order, read inside one autorelease pool. Returns false with a
// description in failure when AVFoundation raised an exception.
bool ListAvCaptureDevices(std::vector<CaptureDevice>& devices, std::string& failure);

}  // namespace lensprobe
