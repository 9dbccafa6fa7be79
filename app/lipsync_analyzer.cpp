#include "app/lipsync_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/errors.h"
#include "engine/avatars/lipsync_job_buffers.h"
#include "engine/engine.h"
#include "lipsync/records.h"

namespace app {

namespace {

// How the mean of the voice is learned: until the voice has sounded this long, the speakers' mean
// the profiles were made around weighs as much as the hops heard; after that the mean follows the
// last kVoiceWindowSeconds of sound (an exponential moving average), so that a new speaker is
// followed within about that time.
constexpr double kVoicePriorSeconds = 2.0;
constexpr double kVoiceWindowSeconds = 30.0;
// Only hops within this many dB of the voice's recent peak count towards its mean: the vowels,
// which the profiles' speakers' means are made of, and not the quieter consonants and
// transitions between them. The peak falls by kPeakFallDbPerSecond, so that a voice that grows
// quieter is followed. (On recorded syllables, held out from the profiles: 71% of the vowel hops
// named right with every hop in the mean, 77% with the loud ones.)
constexpr double kVoiceLoudRangeDb = 10.0;
constexpr double kPeakFallDbPerSecond = 6.0;

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

}  // namespace

struct LipSyncAnalyzer::Job {
    engine::LipSyncJobBuffers buffers;
    jobcore::lipsync::LipSyncJob record{};
};

LipSyncAnalyzer::LipSyncAnalyzer(const LipSyncSettings& settings, int sampleRate,
                                 const PhonemeProfiles& profiles)
    : settings_(settings),
      sampleRate_(sampleRate),
      phonemes_(profiles.Phonemes()),
      phonemeOfProfile_(profiles.PhonemeOfProfile()),
      gateVolume_(static_cast<float>(std::pow(10.0, settings.gateDb / 20.0))),
      keptScoreWeight_(settings.smoothingSeconds > 0
                           ? static_cast<float>(std::exp(-settings.hopLength /
                                                         (sampleRate * settings.smoothingSeconds)))
                           : 0.0f),
      job_(std::make_unique<Job>()) {
    if (!profiles.names.empty() && profiles.coefficientCount() != settings.coefficientCount)
        throw WorkError("the profiles hold " + std::to_string(profiles.coefficientCount()) +
                        " coefficients, the analysis makes " +
                        std::to_string(settings.coefficientCount));
    engine::LipSyncJobBuffers& buffers = job_->buffers;
    buffers.samples.assign(settings.ringLength, 0.0f);
    buffers.coefficientMeans = profiles.means;
    buffers.coefficientStdDevs = profiles.stdDevs;
    buffers.phonemeProfiles = profiles.profiles;
    buffers.coefficients.resize(settings.coefficientCount);
    buffers.phonemeScores.resize(profiles.names.size());
    job_->record = buffers.Record(0, sampleRate, settings.analysisSampleRate,
                                  settings.melChannelCount, settings.scoreMethod);
    if (profiles.speakerMean && settings.followVoice) {
        givenProfiles_ = profiles.profiles;
        givenMeans_ = profiles.means;
        speakerMean_ = *profiles.speakerMean;
        voiceMean_.assign(speakerMean_.begin(), speakerMean_.end());
    }
}

LipSyncAnalyzer::~LipSyncAnalyzer() = default;

void LipSyncAnalyzer::Push(const float* samples, size_t count, const HopHandler& onHop) {
    std::vector<float>& ring = job_->buffers.samples;
    const size_t hop = static_cast<size_t>(settings_.hopLength);
    for (size_t i = 0; i < count; ++i) {
        ring[write_] = samples[i];
        write_ = write_ + 1 == ring.size() ? 0 : write_ + 1;
        ++consumed_;
        if (++pending_ == hop) RunHop(onHop);
    }
}

void LipSyncAnalyzer::Finish(const HopHandler& onHop) {
    if (pending_ > 0) RunHop(onHop);
}

void LipSyncAnalyzer::RunHop(const HopHandler& onHop) {
    pending_ = 0;
    const engine::LipSyncJobBuffers& buffers = job_->buffers;
    job_->record.ringStart = static_cast<int32_t>(write_);  // the oldest sample
    engine::Engine::Get().RunSingleJob(engine::ids::AnalyzeLipSync, job_->record);
    const jobcore::lipsync::LipSyncResult result = buffers.result[0];
    hop_.seconds = static_cast<double>(consumed_) / sampleRate_;
    hop_.volume = result.volume;
    if (!std::isfinite(result.volume))
        throw NonFiniteAnalysis("the hop ending at " + Seconds(hop_.seconds) +
                                " is too loud: the RMS of its samples is not a finite number in "
                                "single precision (full scale is 1)");
    hop_.coefficients = buffers.coefficients;
    hop_.gated = !(result.volume >= gateVolume_) ||
                 !std::all_of(hop_.coefficients.begin(), hop_.coefficients.end(),
                              [](float c) { return std::isfinite(c); });
    hop_.phonemeIndex = -1;
    hop_.scores.clear();
    if (!hop_.gated && !phonemes_.empty()) {
        hop_.scores.assign(phonemes_.size(), 0.0f);
        for (size_t p = 0; p < phonemeOfProfile_.size(); ++p)
            hop_.scores[phonemeOfProfile_[p]] += buffers.phonemeScores[p];
        if (!std::all_of(hop_.scores.begin(), hop_.scores.end(),
                         [](float score) { return std::isfinite(score); }))
            throw NonFiniteAnalysis("the phoneme scores of the hop ending at " +
                                    Seconds(hop_.seconds) +
                                    " are not finite numbers: the profiles' statistics do not "
                                    "apply to its coefficients");
        // The phoneme whose profiles together score highest: with several templates per phoneme
        // this is steadier across speakers than the single nearest template. When none scores
        // above 0 (the job then zeroes every score), the hop names none, whatever came before.
        if (*std::max_element(hop_.scores.begin(), hop_.scores.end()) > 0) {
            SmoothScores();
            const auto best = std::max_element(hop_.scores.begin(), hop_.scores.end());
            hop_.phonemeIndex = static_cast<int32_t>(best - hop_.scores.begin());
        } else {
            hop_.scores.clear();
        }
    }
    if (hop_.phonemeIndex < 0) smoothed_.clear();
    if (!hop_.gated && !voiceMean_.empty()) FollowVoice();
    onHop(hop_);
}

void LipSyncAnalyzer::FollowVoice() {
    // The profiles were made relative to their speakers' own means and moved to speakerMean_:
    // moved on by the difference between this voice's mean and that, they stand where this voice
    // would say each phoneme. The means move alike, which leaves every score method's
    // standardized differences those of the coefficients less the voice's offset.
    const double hopSeconds = static_cast<double>(settings_.hopLength) / sampleRate_;
    const double level = 20 * std::log10(hop_.volume);
    peakDb_ = std::max(peakDb_ - kPeakFallDbPerSecond * hopSeconds, level);
    if (level < peakDb_ - kVoiceLoudRangeDb) return;
    const double prior = kVoicePriorSeconds / hopSeconds;
    const double weight = std::min(voiceHops_ + prior, kVoiceWindowSeconds / hopSeconds);
    voiceHops_ += 1;
    const size_t count = voiceMean_.size();
    for (size_t i = 0; i < count; ++i)
        voiceMean_[i] += (hop_.coefficients[i] - voiceMean_[i]) / (weight + 1);
    engine::LipSyncJobBuffers& buffers = job_->buffers;
    for (size_t i = 0; i < count; ++i) {
        const float offset = static_cast<float>(voiceMean_[i]) - speakerMean_[i];
        buffers.coefficientMeans[i] = givenMeans_[i] + offset;
        for (size_t p = i; p < givenProfiles_.size(); p += count)
            buffers.phonemeProfiles[p] = givenProfiles_[p] + offset;
    }
}

void LipSyncAnalyzer::SmoothScores() {
    // An exponential moving average: after silence the first voiced hop starts from its own
    // scores, so a mouth opens on the vowel it hears.
    if (smoothed_.empty()) {
        smoothed_ = hop_.scores;
        return;
    }
    for (size_t p = 0; p < smoothed_.size(); ++p)
        smoothed_[p] = keptScoreWeight_ * smoothed_[p] + (1 - keptScoreWeight_) * hop_.scores[p];
    hop_.scores = smoothed_;
}

void AnalyzeFile(AudioReader& reader, LipSyncAnalyzer& analyzer, const HopHandler& onHop,
                 const std::function<void(uint64_t)>& progress) {
    std::vector<float> block;
    uint64_t read = 0;
    try {
        while (reader.Read(block)) {
            analyzer.Push(block.data(), block.size(), onHop);
            read += block.size();
            if (progress) progress(read);
        }
        analyzer.Finish(onHop);
    } catch (const NonFiniteAnalysis& error) {
        throw WorkError("cannot analyse " + reader.path() + ": " + error.what());
    }
}

}  // namespace app
