// Lip-sync analysis the way the application runs it: audio arrives in blocks and is pushed into a
// ring buffer, and the analysis job runs on the ring every hop; phoneme profiles are calibrated
// from labelled audio and kept as JSON together with the settings they were made with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/audio_file.h"
#include "tools/formant_synthesizer.h"

namespace tools {

// Hops quieter than this (RMS of the ring in dB relative to full scale) are silence: speech sits
// far above it, 16-bit dither and the noise floor of a quiet room below it.
inline constexpr double kDefaultGateDb = -50;

// Everything an analysis runs with, resolved for one sample rate.
struct LipSyncSettings {
    int32_t ringLength = 1536;  // samples at the audio's rate
    int32_t hopLength = 512;    // samples between two analyses
    int32_t analysisSampleRate = 16000;
    int32_t melChannelCount = 30;
    int32_t coefficientCount = 16;
    int32_t scoreMethod = 1;  // L2 norm
    double gateDb = kDefaultGateDb;
};

// What the user asked for; whatever is left open is derived from the audio's rate and from the
// settings recorded in the profiles.
struct RequestedSettings {
    std::optional<int32_t> ringLength, hopLength, analysisSampleRate, melChannelCount,
        coefficientCount;
    int32_t scoreMethod = 1;  // L2 norm
    double gateDb = kDefaultGateDb;
};

// The settings that coefficients depend on, recorded with the profiles made from them.
struct ProfileAnalysis {
    int32_t analysisSampleRate = 0;
    int32_t melChannelCount = 0;
    int32_t frameLength = 0;  // samples the mel bank sees, at the analysis rate
};

// What the scores are compared against: per-coefficient statistics and profiles; a phoneme may
// have several profiles (templates), which then share its name.
struct PhonemeProfiles {
    std::vector<std::string> names;           // one per profile
    std::vector<float> means;                 // coefficientCount values
    std::vector<float> stdDevs;               // coefficientCount values
    std::vector<float> profiles;              // names.size() × coefficientCount, profile-major
    std::optional<ProfileAnalysis> analysis;  // absent in files from before it was recorded
    int32_t coefficientCount() const { return static_cast<int32_t>(means.size()); }
    // The distinct names, in the order of their first profile.
    std::vector<std::string> Phonemes() const;
};

struct HopResult {
    double seconds = 0;  // time of the ring's newest sample
    float volume = 0;    // RMS of the ring
    // Below the gate, or coefficients that are not finite: no phoneme, no scores.
    bool gated = false;
    int32_t phonemeIndex = -1;  // into PhonemeProfiles::Phonemes(); -1 gated or unscored
    std::vector<float> scores;  // per phoneme: the sum of its profiles' normalized scores
    std::vector<float> coefficients;
};
using HopHandler = std::function<void(const HopResult&)>;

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

// Runs the analysis job hop by hop over audio pushed in blocks of any size, as the application
// does with a microphone: every hopLength samples the job runs on the ring of the newest
// ringLength samples. Memory stays the same whatever the length of the audio.
class LipSyncAnalyzer {
  public:
    // Throws WorkError when the profiles do not fit the settings.
    LipSyncAnalyzer(const LipSyncSettings& settings, int sampleRate,
                    const PhonemeProfiles& profiles);
    ~LipSyncAnalyzer();
    LipSyncAnalyzer(const LipSyncAnalyzer&) = delete;
    LipSyncAnalyzer& operator=(const LipSyncAnalyzer&) = delete;

    // Appends the samples; onHop hears every hop they complete, in order.
    void Push(const float* samples, size_t count, const HopHandler& onHop);
    // Analyses the samples of an incomplete last hop, if there are any.
    void Finish(const HopHandler& onHop);

    const LipSyncSettings& settings() const { return settings_; }
    int sampleRate() const { return sampleRate_; }
    const std::vector<std::string>& phonemes() const { return phonemes_; }

  private:
    void RunHop(const HopHandler& onHop);

    LipSyncSettings settings_;
    int sampleRate_;
    std::vector<std::string> phonemes_;
    std::vector<int32_t> phonemeOfProfile_;
    float gateVolume_;
    struct Job;  // the job record and the arrays it points into
    std::unique_ptr<Job> job_;
    HopResult hop_;
    size_t write_ = 0;    // next position in the ring
    size_t pending_ = 0;  // samples since the last hop
    uint64_t consumed_ = 0;
};

// Reads the whole file through the analyzer, block by block; progress, when given, hears the
// frames read so far.
void AnalyzeFile(AudioReader& reader, LipSyncAnalyzer& analyzer, const HopHandler& onHop,
                 const std::function<void(uint64_t)>& progress = {});

// Profiles from labelled recordings (PHONEME, FILE): of each recording, the hops above the gate
// and within 20 dB of its loudest hop count; they give the statistics, and a phoneme's profile
// is the mean of its own. Recordings of one name make one profile. The analysis settings are
// resolved for the lowest sample rate among the files and recorded with the profiles.
PhonemeProfiles CalibrateFiles(const std::vector<std::pair<std::string, std::string>>& labelled,
                               const RequestedSettings& requested);

// The built-in profiles for audio at sampleRate: vowels a, i, u, e, o from the formant
// synthesizer, several templates per vowel across pitch and vocal-tract length, so that they do
// not depend on one speaker.
PhonemeProfiles BuiltInProfiles(const LipSyncSettings& settings, int sampleRate);

// The self-check of the analysis: a sequence of the five vowels from the formant synthesizer, by
// default in a voice between the built-in templates, analysed with the default settings and the
// built-in profiles. Counts the voiced hops whose ring lies inside one vowel and how many of them
// name that vowel.
struct RecognitionCheck {
    int voicedHops = 0;
    int recognized = 0;
    std::vector<HopResult> hops;  // every hop of the sequence
};
RecognitionCheck CheckVowelRecognition(int sampleRate = 44100,
                                       const Voice& voice = {135.0, 1.12, 250.0});

void WriteProfiles(const std::string& path, const PhonemeProfiles& profiles);
// Throws WorkError naming the file for a missing file or malformed content.
PhonemeProfiles ReadProfiles(const std::string& path);

}  // namespace tools
