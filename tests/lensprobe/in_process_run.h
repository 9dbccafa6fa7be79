#pragma once

// The whole tool run inside the test process, on a given platform.

#include <sstream>
#include <string>
#include <vector>

#include "core/host_platform.h"
#include "core/run_lensprobe.h"

namespace lensprobe::testing {

struct RunOutcome {
    int exitCode;
    std::string standardOutput;
    std::string standardError;
};

inline RunOutcome RunInProcess(HostPlatform& platform, const std::vector<std::string>& arguments) {
    std::ostringstream output, error;
    const int exitCode = RunLensprobe(platform, arguments, output, error);
    return {exitCode, output.str(), error.str()};
}

}  // namespace lensprobe::testing
