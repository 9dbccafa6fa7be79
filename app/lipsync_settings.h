// The settings a lip-sync analysis runs with, resolved from what the user asked for, the audio's
// sample rate and the settings recorded in the profiles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/phoneme_profiles.h"

namespace app {

// Hops quieter than this (RMS of the ring in dB relative to full scale) are silence: speech sits
// far above it, 16-bit dither and the noise floor of a quiet room below it.
inline constexpr double kDefaultGateDb = -50;

// The time constant of the smoothing of phoneme scores across hops: each hop's scores are mixed
// with those before it, so that a mouth does not switch vowels on every hop where one vowel glides
// into the next or a consonant interrupts it. 0 gives every hop's own scores. (On recorded
// prompts: 19.8 changes of vowel per second of sound hop by hop, 11.8 at 30 ms, 8.0 at 80 ms; the
// vowel hops named right fall by 1 and by 10 points.)
inline constexpr double kDefaultSmoothingSeconds = 0.03;
inline constexpr double kLongestSmoothingSeconds = 1.0;

// The values a setting may take, the same whether the command line asks for it or a profile file
// records it. Outside them the analysis would allocate or loop beyond any use (a ring of 2^31
// samples, a bank of 2^31 mel channels). Each names the option that sets it, for messages.
struct SettingRange {
    const char* option;
    int32_t minimum, maximum;
};
inline constexpr SettingRange kRingRange{"--ring", 1, 1 << 20};    // samples at the audio's rate
inline constexpr SettingRange kHopRange{"--hop", 1, 1 << 20};      // samples
inline constexpr SettingRange kRateRange{"--rate", 1000, 768000};  // analysis rate, Hz
inline constexpr SettingRange kMelChannelRange{"--mel", 2, 256};
inline constexpr SettingRange kCoefficientRange{"--coefficients", 1, 255};
// A frame is at most its ring: the job never raises a rate.
inline constexpr SettingRange kFrameRange{"--ring", 1, 1 << 20};

// Everything an analysis runs with, resolved for one sample rate.
struct LipSyncSettings {
    int32_t ringLength = 1536;  // samples at the audio's rate
    int32_t hopLength = 512;    // samples between two analyses
    int32_t analysisSampleRate = 16000;
    int32_t melChannelCount = 30;
    int32_t coefficientCount = 16;
    int32_t scoreMethod = 1;  // L2 norm
    double gateDb = kDefaultGateDb;
    double smoothingSeconds = kDefaultSmoothingSeconds;
    bool followVoice = true;  // move profiles that record a speakerMean to the voice's own
};

// What the user asked for; whatever is left open is derived from the audio's rate and from the
// settings recorded in the profiles.
struct RequestedSettings {
    std::optional<int32_t> ringLength, hopLength, analysisSampleRate, melChannelCount,
        coefficientCount;
    int32_t scoreMethod = 1;  // L2 norm
    double gateDb = kDefaultGateDb;
    double smoothingSeconds = kDefaultSmoothingSeconds;
    bool followVoice = true;
};

// The frame length the job converts a ring of ringLength samples to (its rate conversion rule).
int32_t FrameLength(int32_t ringLength, int32_t sampleRate, int32_t analysisSampleRate);

// The 1-based mel channels that get no spectrum bin of positive weight from a frame of
// frameLength samples at the analysis rate: their filter outputs are 0, and every coefficient
// is then not finite. Follows the filter bank's own bin arithmetic.
std::vector<int32_t> ChannelsWithoutBins(int32_t frameLength, int32_t analysisSampleRate,
                                         int32_t melChannelCount);

// Resolves the settings for audio at sampleRate: the analysis rate is at most the audio's (the
// job does not raise a rate) and 16000 Hz by default; the ring makes a frame of the power-of-two
// length nearest 32 ms at the analysis rate (512 at 16000 Hz), longer when the mel channels need
// it; the hop is 10.7 ms (512 samples at 48000 Hz). Settings recorded in
// profiles are adopted where nothing was asked. Throws UsageError with the reason for asked
// settings that cannot give finite coefficients or contradict the profiles, and WorkError for
// audio the profiles cannot be used with.
LipSyncSettings ResolveSettings(const RequestedSettings& requested, int sampleRate,
                                const PhonemeProfiles* profiles = nullptr);

// Why analysis settings recorded in profiles of coefficientCount coefficients cannot give finite
// coefficients at any audio rate, by the rules ResolveSettings applies to the settings asked for
// (the ranges above, the anti-aliasing filter's pass band, fewer coefficients than mel channels,
// a spectrum bin for every mel channel); empty when they can.
std::string UnusableAnalysis(const ProfileAnalysis& analysis, int32_t coefficientCount);
}  // namespace app
