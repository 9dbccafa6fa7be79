// The V4L2 module against a fake of the kernel's video device interface.
#include "platform/v4l2_module.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lensprobe {
namespace {

// When range is set, frame sizes are reported as a single stepwise entry at index 0 and
// discreteSizes is ignored. Otherwise there is one discrete size per index.
struct FakeFormat {
    uint32_t pixelFormat;
    std::vector<std::pair<uint32_t, uint32_t>> discreteSizes;
    std::optional<v4l2_frmsize_stepwise> range;
};

// Defaults describe an openable, single-planar, streaming capture node, so each test sets only
// what differs.
struct FakeNode {
    bool opens = true;
    uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    uint32_t deviceCaps = 0;  // used when capabilities has V4L2_CAP_DEVICE_CAPS
    std::string card;
    std::vector<FakeFormat> formats;
    int formatError = 0;  // errno of VIDIOC_ENUM_FMT, if it fails
    // errno of VIDIOC_ENUM_FRAMESIZES from this index on, if it fails there
    std::optional<std::pair<uint32_t, int>> frameSizeError;
};

// State shared by a test and its fake: tests arrange it before calling the module and inspect it
// afterwards. openDescriptors counts opens minus closes, so zero after a call means every node it
// opened was closed. bufferTypesAsked records the buffer type of each VIDIOC_ENUM_FMT call.
struct FakeKernel {
    std::vector<std::string> entries = {".", ".."};
    std::map<std::string, FakeNode> nodes;  // by path
    bool directoryFails = false;
    int openDescriptors = 0;
    std::vector<uint32_t> bufferTypesAsked;
};

// Holds a reference to the FakeKernel, which each test creates before the module and keeps alive
// for the module's whole life.
class FakeV4l2System final : public V4l2System {
  public:
    explicit FakeV4l2System(FakeKernel& kernel) : kernel(kernel) {}

    // Only "/dev" is served; any other directory, or directoryFails, throws like an unreadable
    // directory.
    std::vector<std::string> ListDirectory(const std::string& directory) override {
        if (kernel.directoryFails || directory != "/dev")
            throw CameraServiceError("cannot read " + directory);
        return kernel.entries;
    }
    // An unknown or unopenable path sets errno to EACCES and returns -1. Otherwise the descriptor
    // is 100 plus the number of opens so far, so the first is 101. paths only grows, so no
    // descriptor is ever reused.
    int Open(const std::string& path) override {
        const auto found = kernel.nodes.find(path);
        if (found == kernel.nodes.end() || !found->second.opens) {
            errno = EACCES;
            return -1;
        }
        paths.push_back(path);
        ++kernel.openDescriptors;
        return static_cast<int>(paths.size()) + 100;
    }
    // Only the count changes, so a double close would drive openDescriptors below zero.
    void Close(int) override { --kernel.openDescriptors; }
    // Success returns 0 and failure returns the errno value itself, not -1; requests the fake does
    // not know get ENOTTY.
    int Ioctl(int descriptor, unsigned long request, void* argument) override {
        // paths.at throws for any descriptor Open did not hand out.
        FakeNode& node = kernel.nodes.at(paths.at(descriptor - 101));
        if (request == VIDIOC_QUERYCAP) {
            auto* capability = static_cast<v4l2_capability*>(argument);
            capability->capabilities = node.capabilities;
            capability->device_caps = node.deviceCaps;
            // A card of sizeof card bytes or longer fills the field with no terminating NUL, as
            // video2 in the first test relies on.
            std::memcpy(capability->card, node.card.data(),
                        std::min(node.card.size(), sizeof capability->card));
            return 0;
        }
        if (request == VIDIOC_ENUM_FMT) {
            auto* format = static_cast<v4l2_fmtdesc*>(argument);
            // Recorded before any error, so a failing node still shows which buffer type was
            // asked.
            kernel.bufferTypesAsked.push_back(format->type);
            if (node.formatError != 0) return node.formatError;
            // EINVAL past the last index is how enumeration signals the end of the list.
            if (format->index >= node.formats.size()) return EINVAL;
            format->pixelformat = node.formats[format->index].pixelFormat;
            return 0;
        }
        if (request == VIDIOC_ENUM_FRAMESIZES) {
            auto* size = static_cast<v4l2_frmsizeenum*>(argument);
            // The injected error applies to every format from that index on, before the pixel
            // format is even looked up.
            if (node.frameSizeError && size->index >= node.frameSizeError->first)
                return node.frameSizeError->second;
            for (const FakeFormat& format : node.formats) {
                if (format.pixelFormat != size->pixel_format) continue;
                if (format.range) {
                    // A stepwise entry exists only at index 0; index 1 gets EINVAL, ending the
                    // list after one entry.
                    if (size->index > 0) return EINVAL;
                    size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                    size->stepwise = *format.range;
                    return 0;
                }
                if (size->index >= format.discreteSizes.size()) return EINVAL;
                size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size->discrete = {format.discreteSizes[size->index].first,
                                  format.discreteSizes[size->index].second};
                return 0;
            }
            // A pixel format the node never listed gets EINVAL.
            return EINVAL;
        }
        return ENOTTY;
    }

  private:
    FakeKernel& kernel;
    std::vector<std::string> paths;  // by descriptor
};

V4l2Module ModuleOn(FakeKernel& kernel) {
    return V4l2Module(std::make_unique<FakeV4l2System>(kernel));
}

// Entries arrive unordered, yet video2 comes before video10, so ordering is by number rather than
// by text. vbi0, videoX, video and null are not video nodes with a number. The nodes that cannot
// open, capture only metadata per their device caps, or only output are left out without failing
// the list.
TEST(V4l2ModuleTest, ListsCaptureNodesInNumericOrderWithTheirCardNames) {
    FakeKernel kernel;
    kernel.entries.insert(kernel.entries.end(), {"video10", "video2", "video3", "video4", "video5",
                                                 "vbi0", "videoX", "video", "null"});
    kernel.nodes["/dev/video10"] = {.card = "Second Cam"};
    kernel.nodes["/dev/video2"] = {.card = std::string(32, 'C')};  // a full card field has no NUL
    // The metadata node of a UVC camera: the driver can capture, this node cannot.
    kernel.nodes["/dev/video3"] = {
        .capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS,
        .deviceCaps = V4L2_CAP_META_CAPTURE,
        .card = "Meta"};
    kernel.nodes["/dev/video4"] = {.opens = false, .card = "Locked"};
    kernel.nodes["/dev/video5"] = {.capabilities = V4L2_CAP_VIDEO_OUTPUT, .card = "Output"};
    kernel.nodes["/dev/videoX"] = {.card = "Not a node"};

    V4l2Module module = ModuleOn(kernel);
    EXPECT_EQ(module.ListDevices(), (std::vector<std::string>{std::string(32, 'C'), "Second Cam"}));
    EXPECT_EQ(kernel.openDescriptors, 0);

    // A directory that cannot be read makes the whole listing throw instead of returning an empty
    // list.
    kernel.directoryFails = true;
    EXPECT_THROW(module.ListDevices(), CameraServiceError);
}

// Sizes of all formats merge in first-seen order: MJPEG gives 1280 720 and 640 480, YUYV adds only
// 320 240, and H264 adds nothing. The multi-planar node's formats are enumerated with the
// multi-planar buffer type. Its stepwise range yields the range ends plus the common sizes on its
// grid.
TEST(V4l2ModuleTest, ResolutionsAreTheDistinctSizesOfAllFormatsInDriverOrder) {
    FakeKernel kernel;
    kernel.entries.insert(kernel.entries.end(), {"video0", "video1", "video2"});
    kernel.nodes["/dev/video0"] = {
        .card = "USB Cam",
        .formats = {{V4L2_PIX_FMT_MJPEG, {{1280, 720}, {640, 480}}, std::nullopt},
                    {V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}, std::nullopt},
                    {V4L2_PIX_FMT_H264, {}, std::nullopt}}};
    kernel.nodes["/dev/video1"] = {
        .capabilities = V4L2_CAP_VIDEO_CAPTURE_MPLANE,
        .card = "Sensor",
        .formats = {{V4L2_PIX_FMT_NV12, {}, v4l2_frmsize_stepwise{160, 640, 16, 120, 480, 8}}}};
    kernel.nodes["/dev/video2"] = {.card = "Flaky", .formatError = EIO};

    V4l2Module module = ModuleOn(kernel);
    // The indexes given to ListResolutions below are positions in this list; 3 and -1 fall outside
    // it.
    ASSERT_EQ(module.ListDevices().size(), 3u);
    EXPECT_EQ(module.ListResolutions(0),
              (std::vector<std::string>{"1280 720", "640 480", "320 240"}));
    EXPECT_EQ(module.ListResolutions(1),
              (std::vector<std::string>{"160 120", "176 144", "320 240", "352 288", "640 360",
                                        "640 480"}));
    EXPECT_EQ(kernel.bufferTypesAsked.back(), V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    EXPECT_THROW(module.ListResolutions(2), CameraServiceError);
    EXPECT_THROW(module.ListResolutions(3), CameraServiceError);
    EXPECT_THROW(module.ListResolutions(-1), CameraServiceError);
    EXPECT_EQ(kernel.openDescriptors, 0);

    // ListResolutions opens the node again on each call, so a node that stopped opening after the
    // listing throws.
    kernel.nodes["/dev/video0"].opens = false;  // unplugged or taken since the list
    EXPECT_THROW(module.ListResolutions(0), CameraServiceError);
}

// Only EINVAL ends a listing cleanly: ENOTTY at index 0, or EIO after one size, fails the camera.
// EINVAL after one size keeps just that first size.
TEST(V4l2ModuleTest, FrameSizeErrorsOtherThanTheEndOfTheListFailTheCamera) {
    struct Case {
        std::string name;
        std::pair<uint32_t, int> error;  // from this index on, this errno
        bool fails;
    };
    const std::vector<Case> cases = {
        {"no size listing at all", {0, ENOTTY}, true},
        {"an error after the first size", {1, EIO}, true},
        {"the end of the list after the first size", {1, EINVAL}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeKernel kernel;
        kernel.entries.push_back("video0");
        kernel.nodes["/dev/video0"] = {
            .card = "USB Cam",
            .formats = {{V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}, std::nullopt}},
            .frameSizeError = test.error};
        V4l2Module module = ModuleOn(kernel);
        ASSERT_EQ(module.ListDevices().size(), 1u);
        if (test.fails) {
            EXPECT_THROW(module.ListResolutions(0), CameraServiceError);
        } else {
            EXPECT_EQ(module.ListResolutions(0), std::vector<std::string>{"640 480"});
        }
        EXPECT_EQ(kernel.openDescriptors, 0);
    }
}

// Results are the range's smallest and largest size plus each common size inside it whose width
// and height are whole steps from the minimum. They come in ascending order of width, then height.
// In the first case 160 120 fits (100 + 3×20, 100 + 20), but 176 144 does not, since 76 is not a
// multiple of 20. When minimum equals maximum, one size is offered, not two.
TEST(V4l2ModuleTest, StepwiseRangesOfferTheirEndsAndTheCommonSizesTheStepAllows) {
    struct Case {
        v4l2_frmsize_stepwise range;
        std::vector<std::pair<int, int>> expected;
    };
    const std::vector<Case> cases = {
        {{100, 1920, 20, 100, 1080, 20},
         {{100, 100},
          {160, 120},
          {320, 240},
          {640, 360},
          {640, 480},
          {800, 600},
          {960, 540},
          {1280, 720},
          {1280, 960},
          {1920, 1080}}},
        {{2, 8, 0, 2, 8, 0}, {{2, 2}, {8, 8}}},  // a zero step is read as 1
        {{640, 640, 1, 480, 480, 1}, {{640, 480}}},
        // The largest size is 490 wide, not a whole number of 16-wide steps from 160: left out.
        {{160, 650, 16, 120, 480, 8},
         {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 360}, {640, 480}}},
    };
    for (const Case& test : cases) {
        std::vector<std::pair<int, int>> sizes;
        // FrameDimensions are turned into pairs so the whole list compares in one assertion.
        for (const FrameDimensions& size : StepwiseFrameSizes(test.range))
            sizes.emplace_back(size.width, size.height);
        EXPECT_EQ(sizes, test.expected);
    }
}

}  // namespace
}  // namespace lensprobe
