// jobcore-run lipsync --live: lip-sync of what a microphone hears now, the way the application
// runs it: audio arrives from the sound server one hop at a time, the ring fills, the job runs
// once per hop and the phoneme is printed while the person is still speaking.
#pragma once

#include <string>

#include "app/lipsync_analyzer.h"

namespace tools {

struct LiveOptions {
    std::string device;  // a source name; empty: the server's default input
    double seconds = 0;  // how much to capture; 0: until interrupted
    bool csv = false;
};

// Captures from the PulseAudio server (PipeWire's PulseAudio service serves the same) at the
// source's own rate, analyses with the settings resolved for that rate, and prints each hop as
// file analysis does, or as a one-line meter when standard output is a terminal. SIGINT ends the
// capture; the lines are complete and the latency figures follow on standard error. Throws
// WorkError with one line when there is no server, no such input, or the input goes away.
// profiles: null for the built-in ones.
int RunLiveLipSync(const app::RequestedSettings& requested, const app::PhonemeProfiles* profiles,
                   const LiveOptions& options);

}  // namespace tools
