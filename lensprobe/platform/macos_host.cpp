// The macOS platform: cameras through AVFoundation (backend CAP_ANY only; the command-line
// argument is not read) and the log in ~/Library/Application Support/Vantorel.
#include <stdexcept>

#include "av_foundation_devices.h"
#include "core/host_platform.h"
#include "posix_home.h"

namespace lensprobe {

namespace {

// Presents ListAvCaptureDevices through the CaptureDeviceList interface, turning its false result
// into a CameraServiceError that carries the failure text.
class AvFoundationDeviceList final : public CaptureDeviceList {
  public:
    std::vector<CaptureDevice> ListVideoDevices() override {
        std::vector<CaptureDevice> devices;
        std::string failure;
        if (!ListAvCaptureDevices(devices, failure)) throw CameraServiceError(failure);
        return devices;
    }
};

class MacOsHost final : public HostPlatform {
  public:
    const PlatformTraits& Traits() const override { return traits; }

    std::filesystem::path ApplicationDirectory() override {
        const std::string directory = BundleExecutableDirectory();
        // A bundle that reports no directory produces an error, never an empty path.
        if (directory.empty())
            throw std::runtime_error("cannot determine the application directory");
        return directory;
    }

    // The argument is ignored; the path depends only on HomeDirectory, which throws when no home
    // is known.
    std::filesystem::path LogDirectory(const std::filesystem::path&) override {
        return HomeDirectory() / "Library" / "Application Support" / "Vantorel";
    }

    // The backend name is ignored. Only captureDevices is filled, and no enumeration module, which
    // matches the kMacOs flow in the traits below.
    BoundServices Bind(const std::string&) override {
        if (!AvFoundationAvailable()) throw CameraServiceError("AVFoundation is not available");
        BoundServices services;
        services.captureDevices = std::make_unique<AvFoundationDeviceList>();
        return services;
    }

  private:
    PlatformTraits traits{.flow = CameraFlow::kMacOs,
                          .backendNames = {kDefaultBackend},
                          .readsBackendArgument = false,
                          .createsLogDirectory = true};
};

}  // namespace

std::unique_ptr<HostPlatform> MakeHostPlatform() {
    return std::make_unique<MacOsHost>();
}

}  // namespace lensprobe
