// Arbitrary text where a camera service reports frame sizes. The Media Foundation module's
// strings are ordered by the integer value of their first blank-separated field; a string whose
// field is no integer takes the failure path ("Get Camera Support Resolution: Failed", the camera
// left out). The DirectShow formats may lack "width" or "height"; their distinct sizes come out
// ordered by width. Whatever the text, the tool must not crash, and the document and the log must
// say exactly what the listing found.
//
// Input: a first byte 'M' (Media Foundation) or 'D' (DirectShow), then strings as
// FuzzedDataProvider reads them (each ended by a backslash and one more character). A string "#"
// starts the next camera. A DirectShow format is written "<width> <height>", a field that is no
// integer standing for a missing key.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "core/json_text.h"
#include "core/lensprobe.h"
#include "fuzz_checks.h"
#include "lensprobe/fake_services.h"

namespace lensprobe::fuzzing {
namespace {

constexpr size_t kMaxCameras = 4;
constexpr size_t kMaxStrings = 64;
constexpr size_t kMaxStringLength = 48;

using Size = std::pair<long long, long long>;

std::optional<long long> ParseInteger(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    return value;
}

// The width of a module string: its first blank-separated field as a decimal integer (an optional
// minus, then digits) within the range of long long. Worked out digit by digit, apart from the
// parsing the tool does.
std::optional<long long> ModuleWidth(const std::string& resolution) {
    const std::string_view field = std::string_view(resolution).substr(0, resolution.find(' '));
    const bool negative = field.starts_with('-');
    const std::string_view digits = field.substr(negative ? 1 : 0);
    if (digits.empty()) return {};
    __int128 value = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') return {};
        value = value * 10 + (digit - '0');
        if (value > (__int128{1} << 63)) return {};
    }
    if (negative) value = -value;
    if (value > static_cast<__int128>(std::numeric_limits<long long>::max())) return {};
    return static_cast<long long>(value);
}

// A stable sort by width: widths never decrease, and the strings of each width come in the
// module's order.
void CheckOrderedByWidth(const std::vector<std::string>& answer,
                         const std::vector<std::string>& ordered) {
    Check(ordered.size() == answer.size(), "the ordered list has another length");
    std::set<long long> widths;
    for (const std::string& resolution : answer) widths.insert(*ModuleWidth(resolution));
    for (long long width : widths) {
        const auto ofWidth = [&](const std::vector<std::string>& list) {
            std::vector<std::string> strings;
            for (const std::string& item : list) {
                if (ModuleWidth(item) == width) strings.push_back(item);
            }
            return strings;
        };
        Check(ofWidth(ordered) == ofWidth(answer),
              "the strings of one width are not the module's, in its order");
    }
    // Every string of the ordered list is one of the module's now, so each has a width.
    for (size_t i = 1; i < ordered.size(); ++i) {
        Check(*ModuleWidth(ordered[i - 1]) <= *ModuleWidth(ordered[i]),
              "frame sizes are not ordered by width", ordered[i]);
    }
}

// The distinct sizes of the formats that hold both keys, each once, ordered by width and then
// height, written "<width> <height>".
void CheckDistinctSizes(const std::vector<FormatRecord>& formats,
                        const std::vector<std::string>& resolutions) {
    std::set<Size> expected;
    for (const FormatRecord& format : formats) {
        if (format.width && format.height) expected.emplace(*format.width, *format.height);
    }
    std::vector<Size> sizes;
    for (const std::string& resolution : resolutions) {
        const size_t blank = resolution.find(' ');
        const auto width = ParseInteger(std::string_view(resolution).substr(0, blank));
        const auto height = blank == std::string::npos
                                ? std::nullopt
                                : ParseInteger(std::string_view(resolution).substr(blank + 1));
        Check(width && height && ResolutionString(*width, *height) == resolution,
              "a frame size is not written as <width> <height>", resolution);
        Check(sizes.empty() || sizes.back() < Size(*width, *height),
              "frame sizes are not distinct and ordered by width, then height", resolution);
        sizes.emplace_back(*width, *height);
    }
    Check(std::set<Size>(sizes.begin(), sizes.end()) == expected,
          "the frame sizes are not those of the formats");
}

// The frame sizes the listing gives the camera, or nullptr when it is left out.
const std::vector<std::string>* Listed(const CameraMaps& maps, int index) {
    for (const auto& [listedIndex, resolutions] : maps.cameraSupportedResolutions.Entries()) {
        if (listedIndex == index) return &resolutions;
    }
    return nullptr;
}

// Checks one camera of the listing against the module's answer and adds the log messages that
// its query must have written.
void CheckModuleCamera(int index, const std::vector<std::string>& answer, const CameraMaps& maps,
                       std::vector<std::string>& messages) {
    const std::vector<std::string>* listed = Listed(maps, index);
    messages.insert(messages.end(), {"Get Supported Resolution: " + std::to_string(index),
                                     "Get Camera Support Resolution: CAP_ANY"});
    if (answer.empty()) {
        Check(listed == nullptr, "a camera without frame sizes is listed");
        return;
    }
    messages.push_back("resolution_list: " + Joined(answer));
    if (!std::ranges::all_of(answer,
                             [](const auto& item) { return ModuleWidth(item).has_value(); })) {
        Check(listed == nullptr, "a camera with a malformed frame size is listed", Joined(answer));
        messages.push_back("Get Camera Support Resolution: Failed");
        return;
    }
    Check(listed != nullptr, "a camera with frame sizes is left out", Joined(answer));
    CheckOrderedByWidth(answer, *listed);
    messages.push_back("supported_resolutions: " + Joined(*listed));
}

void CheckGraphCamera(int index, const std::vector<FormatRecord>& formats, const CameraMaps& maps,
                      std::vector<std::string>& messages) {
    const std::vector<std::string>* listed = Listed(maps, index);
    messages.insert(messages.end(), {"Get Supported Resolution: " + std::to_string(index),
                                     "Get Camera Support Resolution: CAP_DSHOW"});
    CheckDistinctSizes(formats, listed != nullptr ? *listed : std::vector<std::string>{});
    if (listed != nullptr) messages.push_back("supported_resolutions: " + Joined(*listed));
}

std::vector<std::vector<std::string>> ReadCameras(FuzzedDataProvider& input) {
    std::vector<std::vector<std::string>> cameras(1);
    for (size_t count = 0; input.remaining_bytes() > 0 && count < kMaxStrings; ++count) {
        std::string text = input.ConsumeRandomLengthString(kMaxStringLength);
        if (text != "#") {
            cameras.back().push_back(std::move(text));
        } else if (cameras.size() < kMaxCameras) {
            cameras.emplace_back();
        }
    }
    return cameras;
}

FormatRecord ReadFormat(const std::string& text) {
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) return {ParseInteger(text), std::nullopt};
    return {ParseInteger(std::string_view(text).substr(0, blank)),
            ParseInteger(std::string_view(text).substr(blank + 1))};
}

}  // namespace
}  // namespace lensprobe::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lensprobe;
    using namespace lensprobe::fuzzing;
    static const ScratchLog log;
    if (size == 0 || (data[0] != 'M' && data[0] != 'D')) return -1;  // not kept in the corpus
    const bool directShow = data[0] == 'D';
    FuzzedDataProvider input(data + 1, size - 1);
    const std::vector<std::vector<std::string>> cameras = ReadCameras(input);

    std::vector<std::string> names;
    for (size_t index = 0; index < cameras.size(); ++index) {
        names.push_back("Camera " + std::to_string(index));
    }
    testing::FakeModuleState module;
    testing::FakeGraphState graphs;
    testing::FakeCalls calls;
    std::vector<std::vector<FormatRecord>> formats(cameras.size());
    BoundServices services;
    if (directShow) {
        for (size_t index = 0; index < cameras.size(); ++index) {
            for (const std::string& text : cameras[index])
                formats[index].push_back(ReadFormat(text));
            graphs.cameras.push_back({names[index], formats[index]});
        }
        services.filterGraphs = std::make_unique<testing::FakeGraphComponent>(graphs, calls);
    } else {
        module.devices = names;
        for (size_t index = 0; index < cameras.size(); ++index) {
            // No frame sizes: an empty answer for even cameras, a missing one for odd cameras.
            if (!cameras[index].empty() || index % 2 == 0) {
                module.resolutions[static_cast<int>(index)] = cameras[index];
            }
        }
        services.enumerationModule = std::make_unique<testing::FakeModule>(module, calls);
    }
    const std::string backend = directShow ? kDirectShowBackend : kDefaultBackend;
    Logger logger;
    logger.create_file(log.Path());
    std::ostringstream errors;
    Lensprobe probe(backend, CameraFlow::kWindows, services, logger, errors);
    const CameraMaps maps = probe.get_connected_cameras();

    std::vector<std::string> messages = {"Get Devices", "device_list: " + Joined(names)};
    for (int index = 0; index < static_cast<int>(cameras.size()); ++index) {
        if (directShow) {
            CheckGraphCamera(index, formats[index], maps, messages);
        } else {
            CheckModuleCamera(index, cameras[index], maps, messages);
        }
    }
    log.CheckLines(messages);
    Check(errors.str().empty(), "the listing wrote to standard error", errors.str());

    // The document holds the listed cameras under their names and their sizes as strings, read
    // back by a JSON parser (a module string may hold any bytes).
    std::vector<std::pair<std::string, int>> expectedCameras;
    std::vector<std::pair<std::string, std::vector<std::string>>> expectedResolutions;
    for (const auto& [index, resolutions] : maps.cameraSupportedResolutions.Entries()) {
        expectedCameras.emplace_back(names[index], index);
        std::vector<std::string> strings;
        for (const std::string& resolution : resolutions)
            strings.push_back(WithReplacement(resolution));
        expectedResolutions.emplace_back(std::to_string(index), strings);
    }
    const ParsedDocument parsed = ParseDocument(JsonDocument(maps));
    Check(parsed.connectedCameras == expectedCameras &&
              parsed.cameraSupportedResolutions == expectedResolutions,
          "the document does not read back as the listing");
    return 0;
}
