// The Linux platform: cameras through V4L2, in the place and shape of the Media Foundation module
// (the Windows flow with backend CAP_ANY, the only accepted name), and the log directory
// $XDG_DATA_HOME/Vantorel (by default ~/.local/share/Vantorel).
#include <cstdlib>

#include "core/host_platform.h"
#include "posix_home.h"
#include "v4l2_module.h"

namespace lensprobe {

namespace {

std::filesystem::path DataHomeDirectory() {
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr) {
        const std::filesystem::path path = dataHome;
        if (path.is_absolute()) return path;
    }
    return HomeDirectory() / ".local" / "share";
}

class LinuxHost final : public HostPlatform {
  public:
    const PlatformTraits& Traits() const override { return traits; }
    std::filesystem::path ApplicationDirectory() override {
        return std::filesystem::read_symlink("/proc/self/exe").parent_path();
    }
    std::filesystem::path LogDirectory(const std::filesystem::path&) override {
        return DataHomeDirectory() / "Vantorel";
    }
    BoundServices Bind(const std::string&) override {
        BoundServices services;
        services.enumerationModule = std::make_unique<V4l2Module>(MakeKernelV4l2System());
        return services;
    }

  private:
    PlatformTraits traits{.flow = CameraFlow::kWindows,
                          .backendNames = {kDefaultBackend},
                          .readsBackendArgument = true,
                          .createsLogDirectory = true};
};

}  // namespace

std::unique_ptr<HostPlatform> MakeHostPlatform() {
    return std::make_unique<LinuxHost>();
}

}  // namespace lensprobe
