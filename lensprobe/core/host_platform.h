#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "camera_services.h"
#include "replace_file.h"

namespace lensprobe {

inline constexpr char kDefaultBackend[] = "CAP_ANY";
inline constexpr char kDirectShowBackend[] = "CAP_DSHOW";

// How cameras and their frame sizes are gathered. kWindows: a device list, then one resolution
// query per camera with its log messages (Windows, and Linux, whose V4L2 module stands in for the
// Media Foundation module). kMacOs: one pass over the AVFoundation device list, without log
// messages.
enum class CameraFlow { kWindows, kMacOs };

struct PlatformTraits {
    CameraFlow flow = CameraFlow::kWindows;
    // The backend names this platform binds a service for. Any other name stops the tool before
    // a file is written, so no path is ever built from other text, unless
    // unknownBackendsBindNothing allows it.
    std::vector<std::string> backendNames;
    bool readsBackendArgument = false;  // else the backend is always kDefaultBackend
    bool createsLogDirectory = false;   // create the log directory and its parents if missing
    // An unknown backend name that is a plain file-name component goes on with no service bound
    // (its log is written, then the listing fails); only other names are refused (Windows).
    bool unknownBackendsBindNothing = false;
};

// What the tool needs from the platform it runs on.
class HostPlatform {
  public:
    virtual ~HostPlatform() = default;
    virtual const PlatformTraits& Traits() const = 0;
    // The directory that holds the tool's executable.
    virtual std::filesystem::path ApplicationDirectory() = 0;
    virtual std::filesystem::path LogDirectory(
        const std::filesystem::path& applicationDirectory) = 0;
    // Binds the camera service for one of Traits().backendNames (never called for others);
    // throws when it cannot be bound.
    virtual BoundServices Bind(const std::string& backendName) = 0;
    // The steps that write the JSON file: the real file system's, unless a test makes one fail.
    virtual const FileSteps& JsonFileSteps() const {
        static const FileSteps fileSystem;
        return fileSystem;
    }
};

// The platform this executable was built for (one definition per platform backend).
std::unique_ptr<HostPlatform> MakeHostPlatform();

}  // namespace lensprobe
