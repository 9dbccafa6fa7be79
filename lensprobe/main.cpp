// lensprobe: lists the connected cameras and the frame sizes each offers, as one JSON document on
// standard output and in a file beside the tool's log. Usage: lensprobe [CAP_ANY|CAP_DSHOW]
#include <iostream>
#include <string>
#include <vector>

#include "core/host_platform.h"
#include "core/run_lensprobe.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::unique_ptr<lensprobe::HostPlatform> platform = lensprobe::MakeHostPlatform();
    return lensprobe::RunLensprobe(*platform, arguments, std::cout, std::cerr);
}
