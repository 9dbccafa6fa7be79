// lensprobe: lists the connected cameras and the frame sizes each offers, as one JSON document on
// standard output and in a file beside the tool's log. Usage: lensprobe [CAP_ANY|CAP_DSHOW]
#include <iostream>
#include <string>
#include <vector>

#include "core/host_platform.h"
#include "core/run_lensprobe.h"
#include "platform/standard_descriptors.h"

int main(int argc, char** argv) {
    const lensprobe::ClosedStandardDescriptors closed =
        lensprobe::OccupyClosedStandardDescriptors();
    // A standard output that was closed at start cannot take the document: writing to it fails,
    // as on a full disk, instead of vanishing into the null device.
    std::ostream unwritable(nullptr);
    std::ostream& output = closed.output ? unwritable : std::cout;

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::unique_ptr<lensprobe::HostPlatform> platform = lensprobe::MakeHostPlatform();
    return lensprobe::RunLensprobe(*platform, arguments, output, std::cerr);
}
