// The Windows platform: Media Foundation (CAP_ANY) or DirectShow (CAP_DSHOW), and the log beside
// the executable. Standard output, standard error and the log are text streams, so their lines
// end in CR LF.
#include <windows.h>

#include <string>

#include "core/host_platform.h"
#include "direct_show_component.h"
#include "media_foundation_module.h"

namespace lensprobe {

namespace {

class WindowsHost final : public HostPlatform {
  public:
    const PlatformTraits& Traits() const override { return traits; }

    std::filesystem::path ApplicationDirectory() override {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) throw std::runtime_error("cannot determine the application directory");
            if (length < path.size()) {
                path.resize(length);
                return std::filesystem::path(path).parent_path();
            }
            path.resize(path.size() * 2);  // truncated: try a larger buffer
        }
    }

    std::filesystem::path LogDirectory(const std::filesystem::path& applicationDirectory) override {
        return applicationDirectory;
    }

    BoundServices Bind(const std::string& backendName) override {
        BoundServices services;
        if (backendName == kDirectShowBackend) {
            services.filterGraphs = std::make_unique<DirectShowComponent>();
        } else {
            services.enumerationModule = std::make_unique<MediaFoundationModule>();
        }
        return services;
    }

  private:
    PlatformTraits traits{.flow = CameraFlow::kWindows,
                          .backendNames = {kDefaultBackend, kDirectShowBackend},
                          .readsBackendArgument = true,
                          .createsLogDirectory = false,
                          .unknownBackendsBindNothing = true};
};

}  // namespace

std::unique_ptr<HostPlatform> MakeHostPlatform() {
    return std::make_unique<WindowsHost>();
}

}  // namespace lensprobe
