// Lip-sync analysis the way the application runs it: audio arrives in blocks and is pushed into a
// ring buffer, and the analysis job runs on the ring every hop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/audio_file.h"
#include "app/errors.h"
#include "app/lipsync_settings.h"
#include "app/phoneme_profiles.h"

namespace app {

struct HopResult {
    double seconds = 0;  // time of the ring's newest sample
    float volume = 0;    // RMS of the ring
    // Below the gate, or coefficients that are not finite (a ring of digital silence): no
    // phoneme, no scores.
    bool gated = false;
    // Into PhonemeProfiles::Phonemes(); -1 when gated, without profiles, or when no profile
    // scores above 0 (a hop far from all of them): then there are no scores either.
    int32_t phonemeIndex = -1;
    // Per phoneme: the sum of its profiles' normalized scores, smoothed across the hops since the
    // last silent one (LipSyncSettings::smoothingSeconds); phonemeIndex is the highest of them.
    std::vector<float> scores;
    std::vector<float> coefficients;
};
using HopHandler = std::function<void(const HopResult&)>;

// A hop whose analysis gives values that are not finite numbers: samples too loud for their RMS
// to be summed in single precision, or phoneme scores that are not numbers. They are never passed
// on as results.
class NonFiniteAnalysis : public WorkError {
  public:
    using WorkError::WorkError;
};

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

    // Appends the samples; onHop hears every hop they complete, in order. Throws
    // NonFiniteAnalysis for a hop whose volume or scores are not finite.
    void Push(const float* samples, size_t count, const HopHandler& onHop);
    // Analyses the samples of an incomplete last hop, if there are any.
    void Finish(const HopHandler& onHop);

    const LipSyncSettings& settings() const { return settings_; }
    int sampleRate() const { return sampleRate_; }
    const std::vector<std::string>& phonemes() const { return phonemes_; }

  private:
    void RunHop(const HopHandler& onHop);
    void SmoothScores();
    void FollowVoice();

    LipSyncSettings settings_;
    int sampleRate_;
    std::vector<std::string> phonemes_;
    std::vector<int32_t> phonemeOfProfile_;
    float gateVolume_;
    struct Job;  // the job record and the arrays it points into
    std::unique_ptr<Job> job_;
    HopResult hop_;
    float keptScoreWeight_;        // of the smoothed scores before each hop
    std::vector<float> smoothed_;  // empty after a hop that names no phoneme
    // Following the voice (profiles with a speakerMean): the profiles and means as given, the
    // speakers' mean they were made around, and the mean of the voice's hops so far.
    std::vector<float> givenProfiles_, givenMeans_, speakerMean_;
    std::vector<double> voiceMean_;
    double voiceHops_ = 0;
    double peakDb_ = -1000;  // the recent loudest hop's level, dB
    size_t write_ = 0;       // next position in the ring
    size_t pending_ = 0;     // samples since the last hop
    uint64_t consumed_ = 0;
};

// Reads the whole file through the analyzer, block by block; progress, when given, hears the
// frames read so far. Throws WorkError naming the file for audio that cannot be read or analysed.
void AnalyzeFile(AudioReader& reader, LipSyncAnalyzer& analyzer, const HopHandler& onHop,
                 const std::function<void(uint64_t)>& progress = {});
}  // namespace app
