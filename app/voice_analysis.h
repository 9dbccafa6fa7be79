// A sound file's lip-sync analysis as the lipsync command runs it: the settings resolved for the
// file's rate, the profiles given or the built-in vowels, every hop in order. The avatar command
// drives a mouth with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/lipsync_analyzer.h"

namespace app {

// The analyzer for audio at sampleRate: the settings resolved from what was asked
// (ResolveSettings, which adopts the settings recorded in the profiles), with the profiles given
// or, when there are none, the built-in vowels made for those settings. Throws as
// ResolveSettings and the analyzer do.
std::unique_ptr<LipSyncAnalyzer> AnalyzerFor(const RequestedSettings& requested, int sampleRate,
                                             const PhonemeProfiles* profiles);

// Every hop of a whole sound file: its time, volume, gate and phoneme (the coefficients and the
// scores are not kept).
struct VoiceAnalysis {
    LipSyncSettings settings;
    int sampleRate = 0;
    std::vector<std::string> phonemes;  // what HopResult::phonemeIndex counts
    std::vector<HopResult> hops;
    double hopSeconds() const { return static_cast<double>(settings.hopLength) / sampleRate; }
};

// Reads the file (any format AudioReader takes) through AnalyzerFor's analyzer. Throws WorkError
// for a file that cannot be read, as AudioReader does.
VoiceAnalysis AnalyzeVoiceFile(const std::string& path, const RequestedSettings& requested,
                               const PhonemeProfiles* profiles);

}  // namespace app
