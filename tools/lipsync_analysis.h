// Lip-sync analysis the way the application runs it: audio is pushed into a ring buffer and the
// analysis job runs on the ring every hop; phoneme profiles are calibrated from labelled audio and
// kept as JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/audio_file.h"

namespace tools {

struct LipSyncSettings {
    int32_t ringLength = 1024;
    int32_t analysisSampleRate = 16000;
    int32_t melChannelCount = 30;
    int32_t coefficientCount = 12;
    int32_t scoreMethod = 0;  // L1 norm
    int32_t hopLength = 512;  // samples between two analyses
};

// What the scores are compared against: per-coefficient statistics and one profile per phoneme.
struct PhonemeProfiles {
    std::vector<std::string> names;
    std::vector<float> means;     // coefficientCount values
    std::vector<float> stdDevs;   // coefficientCount values
    std::vector<float> profiles;  // names.size() × coefficientCount, phoneme-major
    int32_t coefficientCount() const { return static_cast<int32_t>(means.size()); }
};

struct HopResult {
    double seconds = 0;  // time of the ring's newest sample
    float volume = 0;
    int32_t phonemeIndex = -1;
    std::vector<float> scores;
    std::vector<float> coefficients;
};

// Runs the analysis job over the audio, one hop at a time, with the given profiles (none: scores
// stay empty and the phoneme index is -1); progress, when given, hears the samples consumed so far.
// Throws WorkError for settings the job cannot run with.
std::vector<HopResult> AnalyzeAudio(const MonoAudio& audio, const LipSyncSettings& settings,
                                    const PhonemeProfiles& profiles,
                                    const std::function<void(size_t)>& progress = {});

// Hops loud enough to carry a vowel: volume at least a tenth of the loudest hop's.
std::vector<bool> VoicedHops(const std::vector<HopResult>& hops);

// Profiles from labelled recordings: the coefficients of every voiced hop give the statistics; a
// phoneme's profile is the mean of its own voiced hops.
PhonemeProfiles Calibrate(const std::vector<std::pair<std::string, MonoAudio>>& labelled,
                          const LipSyncSettings& settings);

// Profiles of the five synthesized vowels a, i, u, e, o (one second each at 48000 Hz).
PhonemeProfiles BuiltInProfiles(const LipSyncSettings& settings);

// The self-check of the analysis: a sequence of the five vowels, synthesized at a pitch other than
// the built-in profiles', analysed with those profiles. Counts the voiced hops whose ring lies
// inside one vowel and how many of them name that vowel.
struct RecognitionCheck {
    int voicedHops = 0;
    int recognized = 0;
    std::vector<HopResult> hops;  // every hop of the sequence
};
RecognitionCheck CheckVowelRecognition(const LipSyncSettings& settings, int sampleRate = 44100);

void WriteProfiles(const std::string& path, const PhonemeProfiles& profiles);
// Throws WorkError naming the file for a missing file or malformed content.
PhonemeProfiles ReadProfiles(const std::string& path);

}  // namespace tools
