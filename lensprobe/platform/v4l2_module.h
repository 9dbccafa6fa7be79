#pragma once

#include <linux/videodev2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/camera_services.h"

namespace lensprobe {

// The few system calls the V4L2 module makes, behind an interface so that tests can stand in for
// the kernel's video devices.
class V4l2System {
  public:
    virtual ~V4l2System() = default;
    // The entry names of a directory; throws when it cannot be read.
    virtual std::vector<std::string> ListDirectory(const std::string& directory) = 0;
    // A descriptor, or -1 when the node cannot be opened.
    virtual int Open(const std::string& path) = 0;
    // 0, or the errno value of the failed request.
    virtual int Ioctl(int descriptor, unsigned long request, void* argument) = 0;
    virtual void Close(int descriptor) = 0;
};

std::unique_ptr<V4l2System> MakeKernelV4l2System();

// Linux cameras through V4L2, in the shape of the Media Foundation module: the capture devices
// among /dev/video<N> (by N) with their card names, and for one device the distinct frame sizes of
// all its pixel formats in the order the driver lists them. Nodes that cannot be opened or that
// cannot capture (e.g. metadata nodes) are not cameras and are left out.
class V4l2Module final : public EnumerationModule {
  public:
    explicit V4l2Module(std::unique_ptr<V4l2System> system, std::string deviceDirectory = "/dev");
    std::vector<std::string> ListDevices() override;
    std::optional<std::vector<std::string>> ListResolutions(int deviceIndex) override;

  private:
    struct CaptureNode {
        std::string path;
        uint32_t bufferType;
    };
    std::unique_ptr<V4l2System> system;
    std::string deviceDirectory;
    std::vector<CaptureNode> nodes;  // of the last ListDevices, by device index
};

// Frame sizes offered by a stepwise or continuous range, by width: its smallest size, the common
// sizes in between and its largest size, each only when it lies on the step grid (a whole number
// of steps from the smallest size in both directions), so a largest size off the grid is left
// out.
std::vector<FrameDimensions> StepwiseFrameSizes(const v4l2_frmsize_stepwise& range);

}  // namespace lensprobe
