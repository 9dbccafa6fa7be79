#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host_platform.h"

namespace lensprobe {

// The whole run of the tool: the two lines on standard error, the log, the camera listing, the
// JSON file and the document on standard output. arguments excludes the program name. Returns the
// exit status: 0, or 1 when the tool stopped (unknown backend, service not bound, log directory
// not created, device list failed, standard output not written), with the reason on errorStream.
int RunLensprobe(HostPlatform& platform, const std::vector<std::string>& arguments,
                 std::ostream& outputStream, std::ostream& errorStream);

}  // namespace lensprobe
