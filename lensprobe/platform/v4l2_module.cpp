/*
 * Lists V4L2 capture devices and their frame sizes through the V4l2System interface, whose kernel
 * implementation wraps opendir, open, ioctl and close. ListDevices scans deviceDirectory for
 * video<N> nodes in numeric order. It keeps in nodes those that report a capture capability and
 * returns their card names under the same indices. ListResolutions reopens the node of an index
 * from that last listing and walks each format and that format's frame sizes. It expands ranges
 * through StepwiseFrameSizes and gathers the distinct sizes.
 */
#include "v4l2_module.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/frame_size_list.h"

namespace lensprobe {

namespace {

// Upper bound on the entries read from one driver list, in case a driver never ends it.
constexpr uint32_t kMaxListEntries = 1024;

class KernelV4l2System final : public V4l2System {
  public:
    // Returns every entry, "." and ".." included; callers filter the names.
    std::vector<std::string> ListDirectory(const std::string& directory) override {
        DIR* stream = opendir(directory.c_str());
        if (stream == nullptr) {
            throw CameraServiceError("cannot read " + directory + ": " + std::strerror(errno));
        }
        std::vector<std::string> names;
        while (const dirent* entry = readdir(stream)) names.emplace_back(entry->d_name);
        closedir(stream);
        return names;
    }
    int Open(const std::string& path) override {
        // O_CLOEXEC keeps the descriptor out of any program this process executes.
        return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    // Retries calls interrupted by a signal and returns the errno value, or 0 on success, so
    // callers compare error codes directly instead of reading errno.
    int Ioctl(int descriptor, unsigned long request, void* argument) override {
        int result = 0;
        do {
            result = ioctl(descriptor, request, argument);
        } while (result == -1 && errno == EINTR);
        return result == -1 ? errno : 0;
    }
    void Close(int descriptor) override { close(descriptor); }
};

// Closes the node when the scope ends; a failed open leaves a negative descriptor that is never
// closed.
class OpenNode {
  public:
    OpenNode(V4l2System& system, const std::string& path)
        : system(system), descriptor(system.Open(path)) {}
    ~OpenNode() {
        if (descriptor >= 0) system.Close(descriptor);
    }
    OpenNode(const OpenNode&) = delete;
    OpenNode& operator=(const OpenNode&) = delete;
    bool IsOpen() const { return descriptor >= 0; }
    int Ioctl(unsigned long request, void* argument) {
        return system.Ioctl(descriptor, request, argument);
    }

  private:
    V4l2System& system;
    int descriptor;
};

// The N of a node named video<N>, or nothing for other names.
std::optional<unsigned long> VideoNodeNumber(const std::string& name) {
    const std::string_view prefix = "video";
    // At most nine digits are accepted, so the number always fits in unsigned long. "video12"
    // gives 12, while "video", "videoX1" and ten-digit suffixes give nothing.
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        name.size() > prefix.size() + 9) {
        return std::nullopt;
    }
    unsigned long number = 0;
    for (char digit : name.substr(prefix.size())) {
        if (digit < '0' || digit > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned long>(digit - '0');
    }
    return number;
}

}  // namespace

std::unique_ptr<V4l2System> MakeKernelV4l2System() {
    return std::make_unique<KernelV4l2System>();
}

V4l2Module::V4l2Module(std::unique_ptr<V4l2System> system, std::string deviceDirectory)
    : system(std::move(system)), deviceDirectory(std::move(deviceDirectory)) {}

std::vector<std::string> V4l2Module::ListDevices() {
    std::vector<std::pair<unsigned long, std::string>> videoNodes;
    for (const std::string& name : system->ListDirectory(deviceDirectory)) {
        if (const auto number = VideoNodeNumber(name)) videoNodes.emplace_back(*number, name);
    }
    // Sorting by number puts video2 before video10, which a plain name sort would reverse.
    std::ranges::sort(videoNodes);

    // nodes is rebuilt on every call, and only for nodes that are kept, so its indices match those
    // of names.
    nodes.clear();
    std::vector<std::string> names;
    for (const auto& videoNode : videoNodes) {
        const std::string path = deviceDirectory + "/" + videoNode.second;
        OpenNode node(*system, path);
        v4l2_capability capability{};
        // Nodes that cannot be opened or queried are skipped silently, as are the non-capture
        // nodes below.
        if (!node.IsOpen() || node.Ioctl(VIDIOC_QUERYCAP, &capability) != 0) continue;
        // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node itself rather than the
        // whole device.
        const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                  ? capability.device_caps
                                  : capability.capabilities;
        uint32_t bufferType = 0;
        // Single-plane capture is preferred when a node offers both buffer types.
        if ((caps & V4L2_CAP_VIDEO_CAPTURE) != 0) {
            bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        } else if ((caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0) {
            bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        } else {
            continue;
        }
        const char* card = reinterpret_cast<const char*>(capability.card);
        // card need not end in a NUL, so its length is bounded by the array size.
        names.emplace_back(card, strnlen(card, sizeof capability.card));
        nodes.push_back({path, bufferType});
    }
    return names;
}

std::optional<std::vector<std::string>> V4l2Module::ListResolutions(int deviceIndex) {
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(nodes.size())) {
        throw CameraServiceError("no video device with index " + std::to_string(deviceIndex));
    }
    const CaptureNode& captureNode = nodes[deviceIndex];
    OpenNode node(*system, captureNode.path);
    if (!node.IsOpen()) {
        // errno still holds the failure of the open performed by the OpenNode constructor.
        throw CameraServiceError("cannot open " + captureNode.path + ": " + std::strerror(errno));
    }
    FrameSizeList sizes;
    // Up to kMaxListEntries formats are read. EINVAL marks the end of the list, and any other
    // error makes the whole listing fail.
    for (uint32_t formatIndex = 0; formatIndex < kMaxListEntries; ++formatIndex) {
        v4l2_fmtdesc format{};
        format.index = formatIndex;
        format.type = captureNode.bufferType;
        const int error = node.Ioctl(VIDIOC_ENUM_FMT, &format);
        if (error == EINVAL) break;  // end of the list
        if (error != 0) {
            throw CameraServiceError("cannot list the formats of " + captureNode.path + ": " +
                                     std::strerror(error));
        }
        for (uint32_t sizeIndex = 0; sizeIndex < kMaxListEntries; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = format.pixelformat;
            // EINVAL ends the list (at index 0: the format offers no sizes). Any other error
            // leaves the list unknown, and a part of it would pass for all the camera offers.
            const int error = node.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size);
            if (error == EINVAL) break;
            if (error != 0) {
                throw CameraServiceError("cannot list the frame sizes of " + captureNode.path +
                                         ": " + std::strerror(error));
            }
            // A stepwise or continuous entry expands into the candidate sizes it admits.
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.Add({size.discrete.width, size.discrete.height});
                continue;
            }
            for (const FrameDimensions& stepped : StepwiseFrameSizes(size.stepwise))
                sizes.Add(stepped);
            break;  // a range is the only entry of its list
        }
    }
    return sizes.ResolutionStrings();
}

// Picks the sizes a range admits from its two corners and a fixed list of common sizes. For a
// width of 320..1280 in steps of 16 and a height of 240..720 in steps of 8, 352x288 and 640x480
// pass, while 1280x960 is too high and 176x144 too small.
std::vector<FrameDimensions> StepwiseFrameSizes(const v4l2_frmsize_stepwise& range) {
    static constexpr std::pair<uint32_t, uint32_t> kCommonSizes[] = {
        {160, 120},   {176, 144},   {320, 240},   {352, 288},   {640, 360},   {640, 480},
        {800, 600},   {960, 540},   {1024, 768},  {1280, 720},  {1280, 960},  {1280, 1024},
        {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {4096, 2160},
    };
    // Continuous ranges may report a step of 0; clamping to 1 avoids division by zero in the
    // modulo checks.
    const uint32_t stepWidth = std::max<uint32_t>(range.step_width, 1);
    const uint32_t stepHeight = std::max<uint32_t>(range.step_height, 1);
    const auto offered = [&](uint32_t width, uint32_t height) {
        return width >= range.min_width && width <= range.max_width && height >= range.min_height &&
               height <= range.max_height && (width - range.min_width) % stepWidth == 0 &&
               (height - range.min_height) % stepHeight == 0;
    };
    std::vector<std::pair<uint32_t, uint32_t>> candidates = {{range.min_width, range.min_height},
                                                             {range.max_width, range.max_height}};
    candidates.insert(candidates.end(), std::begin(kCommonSizes), std::end(kCommonSizes));
    // The result ascends by width, then height. Duplicates, such as a corner equal to a common
    // size, are dropped by FrameSizeList.
    std::ranges::sort(candidates);
    FrameSizeList sizes;
    for (const auto& [width, height] : candidates) {
        if (offered(width, height)) sizes.Add({width, height});
    }
    return sizes.Sizes();
}

}  // namespace lensprobe
