/*
 * Turns audio into per-hop lip-sync results by running the engine's AnalyzeLipSync job over a ring
 * of samples, and builds, writes and reads the phoneme profiles the job scores against.
 * ResolveSettings settles rates, mel channels, coefficients, ring and hop from the request, any
 * profiles' recorded analysis and the audio rate, and proves them with one trial run.
 * LipSyncAnalyzer takes samples through Push, runs a hop every hopLength samples and once more on
 * Finish, and hands each HopResult to a handler. Calibration and the built-in templates feed those
 * results to ProfileBuilder, which needs each recording's hops and then EndRecording before the
 * next recording starts.
 */
#include "tools/lipsync_analysis.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/avatars/lipsync_job_buffers.h"
#include "engine/engine.h"
#include "lipsync/records.h"
#include "tools/band_limited_resampler.h"
#include "tools/command_line.h"
#include "tools/formant_synthesizer.h"
#include "tools/output_file.h"

namespace tools {

namespace {

constexpr int32_t kDefaultAnalysisSampleRate = 16000;
constexpr int32_t kDefaultMelChannelCount = 30;
constexpr int32_t kDefaultCoefficientCount = 16;
// The frame the mel bank sees lasts about 32 ms, and a hop is a third of it (512 samples at
// 48000 Hz), at any rate.
constexpr double kDefaultFrameSeconds = 0.032;
// The default hop is lround(rate × 512/48000) samples, never below 1: 512 at 48000 Hz, 171 at
// 16000 Hz (170.67 rounded).
constexpr double kDefaultHopSeconds = 512.0 / 48000.0;
constexpr int32_t kLongestRing = 1 << 20;
// ResolveSettings needs analysisRate / 2, in integer division, above this, so 1002 Hz is the
// lowest rate accepted and 1001 Hz is refused.
constexpr int32_t kTransitionWidth = 500;  // of the job's anti-aliasing filter, in Hz
// Calibration takes the hops of a recording within this many dB of its loudest.
constexpr int kCalibrationRangeDb = 20;

// Whether mel channel i (0-based) of the filter bank gets a spectrum bin of positive weight, in
// the bank's own single-precision arithmetic.
bool ChannelHasBin(int32_t i, float melStep, float binWidth) {
    // Channel i is a triangle over mel points i, i + 1 and i + 2, turned back into Hz by 700 ×
    // (e^(mel/1127) − 1).
    const auto corner = [&](int32_t point) {
        return (std::exp((static_cast<float>(point) * melStep) / 1127.0f) - 1.0f) * 700.0f;
    };
    const float fLeft = corner(i), fCenter = corner(i + 1), fRight = corner(i + 2);
    // Corner frequencies become bin indices: the left one rounded up, the centre to nearest, the
    // right one down.
    const int64_t left = static_cast<int64_t>(std::ceil(fLeft / binWidth));
    const int64_t center = static_cast<int64_t>(std::nearbyint(fCenter / binWidth));
    const int64_t right = static_cast<int64_t>(std::floor(fRight / binWidth));
    // Bins left + 1 to right are weighed, rising towards the centre bin and falling from it on;
    // the first positive weight decides. At 16000 Hz with a 64-sample frame the bins are 250 Hz
    // wide, and channel 0 of 30 (0 to about 124 Hz) has left, center and right all 0, so no bin is
    // tried and it gets none.
    for (int64_t j = left + 1; j <= right; ++j) {
        const float f = static_cast<float>(j) * binWidth;
        const float weight =
            j < center ? (f - fLeft) / (fCenter - fLeft) : (fRight - f) / (fRight - fCenter);
        if (weight > 0) return true;
    }
    return false;
}

// Calls visit(i) for every channel without a bin until it returns false.
template <class Visit>
void ForEachChannelWithoutBin(int32_t frameLength, int32_t analysisSampleRate,
                              int32_t melChannelCount, Visit visit) {
    // Mel points 0 to melChannelCount + 1 are spread evenly from 0 Hz to the Nyquist frequency, so
    // the last channel's right corner sits at Nyquist. At 16000 Hz with 30 channels, melMax is
    // about 2840 and a step about 91.6 mel, putting channel 0's corners at 0, 59 and 124 Hz.
    const float nyquist = static_cast<float>(analysisSampleRate) * 0.5f;
    const float melMax = std::log(nyquist / 700.0f + 1.0f) * 1127.0f;
    const float melStep = melMax / static_cast<float>(melChannelCount + 1);
    // A frame of n samples has n / 2 bins, each nyquist / bins wide (31.25 Hz for 512 samples at
    // 16000 Hz); a frame below 2 samples has none, and every channel is visited.
    const int32_t bins = frameLength / 2;
    for (int32_t i = 0; i < melChannelCount; ++i)
        if ((bins < 1 || !ChannelHasBin(i, melStep, nyquist / static_cast<float>(bins))) &&
            !visit(i))
            return;
}

bool EveryChannelHasBin(int32_t frameLength, int32_t analysisSampleRate, int32_t melChannelCount) {
    bool every = true;
    // Returning false stops the walk at the first channel without a bin, so a failing frame is
    // found without visiting the rest.
    ForEachChannelWithoutBin(frameLength, analysisSampleRate, melChannelCount, [&](int32_t) {
        every = false;
        return false;
    });
    return every;
}

// The ring whose frame at this rate has the given length, when one has.
int32_t RingForFrame(int32_t frameLength, int sampleRate, int32_t analysisSampleRate) {
    // FrameLength truncates or rounds, so the ring is searched from 8 below the proportional
    // estimate to 8 above and the shortest match is returned. Frame 512 at 44100 Hz over 16000 Hz
    // estimates 1411 and returns 1410, since 1410 / 2.75625 ≈ 511.57 rounds to 512 while 1409
    // gives 511.
    const auto estimate = static_cast<int32_t>(
        std::lround(static_cast<double>(frameLength) * sampleRate / analysisSampleRate));
    for (int32_t ring = std::max(1, estimate - 8); ring <= estimate + 8; ++ring)
        if (FrameLength(ring, sampleRate, analysisSampleRate) == frameLength) return ring;
    return 0;
}

// The default ring: its frame at the analysis rate has the power-of-two length nearest 32 ms (the
// job's radix-2 transform computes the true spectrum only for such lengths; others lose samples at
// every odd level), doubled until every mel channel gets a bin. 0 when no ring up to the longest
// does.
int32_t DefaultRing(int sampleRate, int32_t analysisSampleRate, int32_t melChannelCount) {
    int32_t frame = 1;
    while (frame * 2 <= analysisSampleRate * kDefaultFrameSeconds * std::sqrt(2.0)) frame *= 2;
    // A frame is passed over when no ring near its estimate makes it or some channel lacks a bin;
    // the next power of two is then tried.
    for (; frame <= kLongestRing; frame *= 2) {
        const int32_t ring = RingForFrame(frame, sampleRate, analysisSampleRate);
        if (ring != 0 && ring <= kLongestRing &&
            EveryChannelHasBin(frame, analysisSampleRate, melChannelCount))
            return ring;
    }
    return 0;
}

// The shortest ring from `from` on whose frame gives every channel a bin; 0 when none up to the
// longest ring does.
int32_t FirstWorkingRing(int32_t from, int sampleRate, int32_t analysisSampleRate,
                         int32_t melChannelCount) {
    // FrameLength never falls as the ring grows, so rings sharing a frame are adjacent and only
    // the first of each run is checked.
    int32_t checkedFrame = -1;
    for (int32_t ring = std::max(from, 1); ring <= kLongestRing; ++ring) {
        const int32_t frame = FrameLength(ring, sampleRate, analysisSampleRate);
        if (frame == checkedFrame) continue;
        checkedFrame = frame;
        if (EveryChannelHasBin(frame, analysisSampleRate, melChannelCount)) return ring;
    }
    return 0;
}

// "3, 5-7" for channels {3, 5, 6, 7}.
std::string RangesText(const std::vector<int32_t>& values) {
    std::string text;
    // Expects the values ascending, as ChannelsWithoutBins gives them; each run of consecutive
    // values is written as first-last, and an empty list gives an empty text.
    for (size_t i = 0; i < values.size();) {
        size_t last = i;
        while (last + 1 < values.size() && values[last + 1] == values[last] + 1) ++last;
        text += (text.empty() ? "" : ", ") + std::to_string(values[i]);
        if (last > i) text += "-" + std::to_string(values[last]);
        i = last + 1;
    }
    return text;
}

std::string Hz(int rate) {
    return std::to_string(rate) + " Hz";
}

// Runs the job once on a ring of broadband noise: the job's own arithmetic says whether these
// settings give finite coefficients at all.
bool GivesFiniteCoefficients(const LipSyncSettings& settings, int sampleRate) {
    engine::LipSyncJobBuffers buffers;
    // A fixed-seed linear congruential generator: the top 24 bits of each state are scaled to
    // [-0.5, 0.5), giving the same noise on every call.
    uint32_t state = 12345;
    for (int32_t i = 0; i < settings.ringLength; ++i) {
        state = state * 1664525u + 1013904223u;
        buffers.samples.push_back(static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    buffers.coefficients.resize(settings.coefficientCount);
    jobcore::lipsync::LipSyncJob job = buffers.Record(
        0, sampleRate, settings.analysisSampleRate, settings.melChannelCount, settings.scoreMethod);
    // The run's coefficients are read back from buffers; a NaN or infinity in any of them fails
    // the settings.
    engine::Engine::Get().RunSingleJob(engine::ids::AnalyzeLipSync, job);
    return std::all_of(buffers.coefficients.begin(), buffers.coefficients.end(),
                       [](float c) { return std::isfinite(c); });
}

}  // namespace

// Names in the order they first appear, each once; profiles sharing a name become one phoneme,
// whose index is its place here.
std::vector<std::string> PhonemeProfiles::Phonemes() const {
    std::vector<std::string> distinct;
    for (const auto& name : names)
        if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
            distinct.push_back(name);
    return distinct;
}

// Maps a ring at the audio rate to the frame the analysis sees: unchanged when the audio rate is
// not above the analysis rate; divided by an integer ratio with truncation (1537 at 48000 over
// 16000 gives 512); otherwise divided by the single-precision ratio and rounded to nearest (1411
// at 44100 over 16000 gives 512).
int32_t FrameLength(int32_t ringLength, int32_t sampleRate, int32_t analysisSampleRate) {
    if (sampleRate <= analysisSampleRate) return ringLength;
    if (sampleRate % analysisSampleRate == 0) return ringLength / (sampleRate / analysisSampleRate);
    const float ratio = static_cast<float>(sampleRate) / static_cast<float>(analysisSampleRate);
    return static_cast<int32_t>(std::nearbyint(static_cast<float>(ringLength) / ratio));
}

std::vector<int32_t> ChannelsWithoutBins(int32_t frameLength, int32_t analysisSampleRate,
                                         int32_t melChannelCount) {
    std::vector<int32_t> channels;
    ForEachChannelWithoutBin(frameLength, analysisSampleRate, melChannelCount, [&](int32_t i) {
        channels.push_back(i + 1);
        return true;
    });
    return channels;
}

// Settles rate, channels, coefficients, ring and hop in that order, each check using what came
// before. Each value comes from the request first, then from recorded profiles, then from a
// default; a request contradicting the profiles is a usage error, while profiles that cannot fit
// this audio are a work error.
LipSyncSettings ResolveSettings(const RequestedSettings& requested, int sampleRate,
                                const PhonemeProfiles* profiles) {
    // Only an analysis recorded with the profiles constrains rate, channels and frame; the
    // coefficient count is taken from any profiles given.
    const std::optional<ProfileAnalysis> recorded =
        profiles != nullptr ? profiles->analysis : std::nullopt;
    LipSyncSettings settings;
    settings.scoreMethod = requested.scoreMethod;
    settings.gateDb = requested.gateDb;

    // Rates: the job copies a ring whose rate is at or below the analysis rate as it is, so an
    // analysis rate above the audio's would read every frequency at the wrong place.
    if (requested.analysisSampleRate && recorded &&
        *requested.analysisSampleRate != recorded->analysisSampleRate)
        throw UsageError("the profiles were made at an analysis rate of " +
                         Hz(recorded->analysisSampleRate) + ", --rate asks for " +
                         Hz(*requested.analysisSampleRate));
    if (requested.analysisSampleRate && *requested.analysisSampleRate > sampleRate)
        throw UsageError("--rate " + std::to_string(*requested.analysisSampleRate) +
                         " is above the audio's " + Hz(sampleRate) +
                         ", and the analysis does not raise a rate: use --rate " +
                         std::to_string(sampleRate) + " or lower");
    // Profiles made at a rate above this audio's cannot be used here even when no --rate is given.
    if (recorded && recorded->analysisSampleRate > sampleRate)
        throw WorkError("the profiles were made at an analysis rate of " +
                        Hz(recorded->analysisSampleRate) + ", above the audio's " + Hz(sampleRate) +
                        ": calibrate profiles with --rate " + std::to_string(sampleRate) +
                        " or lower for it");
    // With no request or recorded rate, 8000 Hz audio is analysed at 8000 Hz and 44100 Hz audio at
    // 16000 Hz.
    settings.analysisSampleRate = requested.analysisSampleRate ? *requested.analysisSampleRate
                                  : recorded                   ? recorded->analysisSampleRate
                                             : std::min(kDefaultAnalysisSampleRate, sampleRate);
    // The anti-aliasing filter passes up to half the analysis rate less its 500 Hz transition;
    // with nothing left its taps divide 0 by 0.
    if (settings.analysisSampleRate / 2 <= kTransitionWidth)
        throw UsageError("an analysis rate of " + Hz(settings.analysisSampleRate) +
                         " leaves the anti-aliasing filter no pass band (half the rate must "
                         "exceed its 500 Hz transition): use --rate " +
                         std::to_string(2 * kTransitionWidth + 2) + " or more");

    // Channels and coefficients.
    if (requested.melChannelCount && recorded &&
        *requested.melChannelCount != recorded->melChannelCount)
        throw UsageError(
            "the profiles were made with " + std::to_string(recorded->melChannelCount) +
            " mel channels, --mel asks for " + std::to_string(*requested.melChannelCount));
    settings.melChannelCount = requested.melChannelCount ? *requested.melChannelCount
                               : recorded                ? recorded->melChannelCount
                                                         : kDefaultMelChannelCount;
    const int32_t profileCoefficients = profiles != nullptr ? profiles->coefficientCount() : 0;
    if (requested.coefficientCount && profileCoefficients != 0 &&
        *requested.coefficientCount != profileCoefficients)
        throw UsageError("the profiles hold " + std::to_string(profileCoefficients) +
                         " coefficients, --coefficients asks for " +
                         std::to_string(*requested.coefficientCount));
    settings.coefficientCount = requested.coefficientCount ? *requested.coefficientCount
                                : profileCoefficients != 0 ? profileCoefficients
                                                           : kDefaultCoefficientCount;
    // With the defaults, 16 coefficients against 30 channels pass; 30 against 30 would not.
    if (settings.coefficientCount >= settings.melChannelCount)
        throw UsageError(std::to_string(settings.coefficientCount) +
                         " coefficients need at least " +
                         std::to_string(settings.coefficientCount + 1) + " mel channels, not " +
                         std::to_string(settings.melChannelCount) +
                         " (coefficient k comes from cosine-transform output k + 1)");

    // The ring: long enough for a frame that gives every mel channel a spectrum bin.
    if (recorded) {
        // Found before the requested ring is checked, so the error below can name the ring that
        // would fit.
        const int32_t adopted =
            RingForFrame(recorded->frameLength, sampleRate, settings.analysisSampleRate);
        // A requested ring may differ from the adopted one but must make exactly the recorded
        // frame.
        if (requested.ringLength &&
            FrameLength(*requested.ringLength, sampleRate, settings.analysisSampleRate) !=
                recorded->frameLength)
            throw UsageError("the profiles were made with frames of " +
                             std::to_string(recorded->frameLength) + " samples at " +
                             Hz(recorded->analysisSampleRate) + " (a ring of " +
                             std::to_string(adopted) + " at " + Hz(sampleRate) + "), --ring " +
                             std::to_string(*requested.ringLength) + " makes " +
                             std::to_string(FrameLength(*requested.ringLength, sampleRate,
                                                        settings.analysisSampleRate)));
        if (adopted == 0)
            throw WorkError("no ring at " + Hz(sampleRate) + " makes the profiles' frames of " +
                            std::to_string(recorded->frameLength) + " samples");
        settings.ringLength = requested.ringLength ? *requested.ringLength : adopted;
    } else if (requested.ringLength) {
        settings.ringLength = *requested.ringLength;
    } else {
        settings.ringLength =
            DefaultRing(sampleRate, settings.analysisSampleRate, settings.melChannelCount);
        if (settings.ringLength == 0)
            throw UsageError("no ring up to " + std::to_string(kLongestRing) + " samples gives " +
                             std::to_string(settings.melChannelCount) +
                             " mel channels a spectrum bin each at an analysis rate of " +
                             Hz(settings.analysisSampleRate) +
                             ": use fewer mel channels or a higher --rate");
    }
    // The bin check applies to whichever ring was chosen above, requested or adopted; a ring from
    // DefaultRing already passes it.
    const int32_t frame = FrameLength(settings.ringLength, sampleRate, settings.analysisSampleRate);
    const auto empty =
        ChannelsWithoutBins(frame, settings.analysisSampleRate, settings.melChannelCount);
    if (!empty.empty()) {
        // The error suggests the shortest ring from this one on that works, when one up to the
        // longest exists.
        const int32_t working = FirstWorkingRing(
            settings.ringLength, sampleRate, settings.analysisSampleRate, settings.melChannelCount);
        throw UsageError("a ring of " + std::to_string(settings.ringLength) + " samples at " +
                         Hz(sampleRate) + " makes a frame of " + std::to_string(frame) +
                         " samples at " + Hz(settings.analysisSampleRate) + ", too short for " +
                         std::to_string(settings.melChannelCount) + " mel channels: " +
                         (empty.size() > 1 ? "channels " + RangesText(empty) + " get"
                                           : "channel " + RangesText(empty) + " gets") +
                         " no spectrum bin and the coefficients would not be finite (" +
                         (working != 0
                              ? "a ring of " + std::to_string(working) + " samples is enough, "
                              : std::string()) +
                         "fewer mel channels need less)");
    }

    // With no request, 44100 Hz audio hops every lround(470.4) = 470 samples.
    settings.hopLength =
        requested.hopLength
            ? *requested.hopLength
            : std::max(1, static_cast<int32_t>(std::lround(sampleRate * kDefaultHopSeconds)));
    // This runs the engine's job once, so resolving settings needs the engine loaded; it catches
    // settings that pass the bin check but that the job's arithmetic cannot handle.
    if (!GivesFiniteCoefficients(settings, sampleRate))
        throw UsageError("the analysis gives no finite coefficients with a ring of " +
                         std::to_string(settings.ringLength) + " samples at " + Hz(sampleRate) +
                         " analysed at " + Hz(settings.analysisSampleRate) + " with " +
                         std::to_string(settings.melChannelCount) + " mel channels");
    return settings;
}

// The record is made from these buffers in the constructor and reused for every hop, with only its
// ringStart changed afterwards.
struct LipSyncAnalyzer::Job {
    engine::LipSyncJobBuffers buffers;
    jobcore::lipsync::LipSyncJob record{};
};

// Builds the job once for the whole stream: the ring starts as ringLength zeros, and gateVolume_
// is the gate in dB as an amplitude (−40 dB gives 10^(−40/20) = 0.01).
LipSyncAnalyzer::LipSyncAnalyzer(const LipSyncSettings& settings, int sampleRate,
                                 const PhonemeProfiles& profiles)
    : settings_(settings),
      sampleRate_(sampleRate),
      phonemes_(profiles.Phonemes()),
      gateVolume_(static_cast<float>(std::pow(10.0, settings.gateDb / 20.0))),
      job_(std::make_unique<Job>()) {
    // Empty profiles, as calibration and the built-in templates pass, only make coefficients and
    // are not checked.
    if (!profiles.names.empty() && profiles.coefficientCount() != settings.coefficientCount)
        throw WorkError("the profiles hold " + std::to_string(profiles.coefficientCount()) +
                        " coefficients, the analysis makes " +
                        std::to_string(settings.coefficientCount));
    // phonemeOfProfile_[p] is the index in phonemes_ of profile p's name, so several profiles can
    // add to one phoneme's score.
    for (const auto& name : profiles.names)
        phonemeOfProfile_.push_back(static_cast<int32_t>(
            std::find(phonemes_.begin(), phonemes_.end(), name) - phonemes_.begin()));
    engine::LipSyncJobBuffers& buffers = job_->buffers;
    buffers.samples.assign(settings.ringLength, 0.0f);
    buffers.coefficientMeans = profiles.means;
    buffers.coefficientStdDevs = profiles.stdDevs;
    buffers.phonemeProfiles = profiles.profiles;
    buffers.coefficients.resize(settings.coefficientCount);
    buffers.phonemeScores.resize(profiles.names.size());
    job_->record = buffers.Record(0, sampleRate, settings.analysisSampleRate,
                                  settings.melChannelCount, settings.scoreMethod);
}

LipSyncAnalyzer::~LipSyncAnalyzer() = default;

void LipSyncAnalyzer::Push(const float* samples, size_t count, const HopHandler& onHop) {
    std::vector<float>& ring = job_->buffers.samples;
    const size_t hop = static_cast<size_t>(settings_.hopLength);
    for (size_t i = 0; i < count; ++i) {
        // write_ wraps at the ring's end; consumed_ counts every sample ever pushed and pending_
        // those since the last hop, so a hop runs every hopLength samples however the input is
        // split across calls.
        ring[write_] = samples[i];
        write_ = write_ + 1 == ring.size() ? 0 : write_ + 1;
        ++consumed_;
        if (++pending_ == hop) RunHop(onHop);
    }
}

void LipSyncAnalyzer::Finish(const HopHandler& onHop) {
    // A last, shorter hop covers the samples left since the previous one; nothing runs when the
    // input ended exactly on a hop.
    if (pending_ > 0) RunHop(onHop);
}

void LipSyncAnalyzer::RunHop(const HopHandler& onHop) {
    pending_ = 0;
    const engine::LipSyncJobBuffers& buffers = job_->buffers;
    // write_ is the slot after the newest sample, which holds the oldest one, so the ring reads in
    // time order from there.
    job_->record.ringStart = static_cast<int32_t>(write_);  // the oldest sample
    engine::Engine::Get().RunSingleJob(engine::ids::AnalyzeLipSync, job_->record);
    const jobcore::lipsync::LipSyncResult result = buffers.result[0];
    // A hop's time is the end of its newest sample: at 16000 Hz with 171-sample hops the first
    // comes at 171 / 16000 ≈ 0.0107 s.
    hop_.seconds = static_cast<double>(consumed_) / sampleRate_;
    hop_.volume = result.volume;
    hop_.coefficients = buffers.coefficients;
    // Written as !(volume >= gate) so a NaN volume is gated too, as is a hop with any non-finite
    // coefficient; gated hops get no scores and phonemeIndex −1.
    hop_.gated = !(result.volume >= gateVolume_) ||
                 !std::all_of(hop_.coefficients.begin(), hop_.coefficients.end(),
                              [](float c) { return std::isfinite(c); });
    hop_.phonemeIndex = -1;
    hop_.scores.clear();
    if (!hop_.gated && !phonemes_.empty()) {
        hop_.scores.assign(phonemes_.size(), 0.0f);
        for (size_t p = 0; p < phonemeOfProfile_.size(); ++p)
            hop_.scores[phonemeOfProfile_[p]] += buffers.phonemeScores[p];
        // The phoneme whose profiles together score highest: with several templates per phoneme
        // this is steadier across speakers than the single nearest template.
        hop_.phonemeIndex = static_cast<int32_t>(
            std::max_element(hop_.scores.begin(), hop_.scores.end()) - hop_.scores.begin());
    }
    // hop_ is reused for every hop, so a handler that keeps a result copies it, as
    // CheckVowelRecognition's does.
    onHop(hop_);
}

void AnalyzeFile(AudioReader& reader, LipSyncAnalyzer& analyzer, const HopHandler& onHop,
                 const std::function<void(uint64_t)>& progress) {
    std::vector<float> block;
    uint64_t read = 0;
    // Reads blocks until the reader reports none left, passing the running sample count to
    // progress after each; Finish then runs the last partial hop.
    while (reader.Read(block)) {
        analyzer.Push(block.data(), block.size(), onHop);
        read += block.size();
        if (progress) progress(read);
    }
    analyzer.Finish(onHop);
}

namespace {

// Sums of coefficients and of their squares over hops.
struct CoefficientSums {
    long hops = 0;
    std::vector<double> sum, squares;

    void Add(const std::vector<float>& coefficients) {
        sum.resize(coefficients.size());
        squares.resize(coefficients.size());
        for (size_t i = 0; i < coefficients.size(); ++i) {
            sum[i] += coefficients[i];
            // Squares are summed in double so that the variance E[x²] − mean² in
            // ProfileBuilder::Result keeps its precision over many hops.
            squares[i] += static_cast<double>(coefficients[i]) * coefficients[i];
        }
        ++hops;
    }
    void Add(const CoefficientSums& other) {
        sum.resize(other.sum.size());
        squares.resize(other.squares.size());
        for (size_t i = 0; i < other.sum.size(); ++i) {
            sum[i] += other.sum[i];
            squares[i] += other.squares[i];
        }
        hops += other.hops;
    }
};

// Builds profiles recording by recording. The hops of the recording being added are summed per
// 1-dB level, so that only those near its loudest count without keeping any hop.
class ProfileBuilder {
  public:
    // A new profile, or the one already named so when shared.
    size_t Profile(const std::string& name, bool shared) {
        // Calibration shares profiles by name, so recordings of one phoneme add to one profile;
        // the built-in templates do not share, and each becomes its own profile under a repeated
        // name.
        if (shared)
            if (auto found = std::find(names_.begin(), names_.end(), name); found != names_.end())
                return found - names_.begin();
        names_.push_back(name);
        profiles_.emplace_back();
        return names_.size() - 1;
    }

    void AddHop(const HopResult& hop) {
        if (hop.gated) return;
        // Levels are whole dB rounded down: volume 0.05 is −26.02 dB and lands at −27. Gated hops
        // are never kept.
        levels_[static_cast<int>(std::floor(20 * std::log10(hop.volume)))].Add(hop.coefficients);
    }

    // Ends the recording of the profile; false when none of its hops was above the gate.
    bool EndRecording(size_t profile) {
        // No level means every hop of the recording was gated.
        if (levels_.empty()) return false;
        // The map is ordered by level, so its last key is the loudest. With the loudest at −6 dB,
        // levels −26 and up are added to the profile and to the overall totals.
        const int loudest = levels_.rbegin()->first;
        for (const auto& [level, sums] : levels_)
            if (level >= loudest - kCalibrationRangeDb) {
                profiles_[profile].Add(sums);
                total_.Add(sums);
            }
        // Clearing starts the next recording; every hop added since the last EndRecording counts
        // towards the profile given here.
        levels_.clear();
        return true;
    }

    PhonemeProfiles Result(const ProfileAnalysis& analysis) const {
        PhonemeProfiles result;
        result.names = names_;
        result.analysis = analysis;
        // Means and standard deviations are taken over the kept hops of all profiles together as
        // population statistics; the variance is clamped at 0 against rounding and the deviation
        // at 1e−6, which keeps it positive as ReadProfiles requires.
        for (size_t i = 0; i < total_.sum.size(); ++i) {
            const double mean = total_.sum[i] / total_.hops;
            const double variance = std::max(0.0, total_.squares[i] / total_.hops - mean * mean);
            result.means.push_back(static_cast<float>(mean));
            result.stdDevs.push_back(static_cast<float>(std::max(std::sqrt(variance), 1e-6)));
        }
        // Each profile is the mean of its hops' coefficients, stored one after another: profile p
        // starts at p × the coefficient count.
        for (const auto& profile : profiles_)
            for (double sum : profile.sum)
                result.profiles.push_back(static_cast<float>(sum / profile.hops));
        return result;
    }

  private:
    std::vector<std::string> names_;
    std::vector<CoefficientSums> profiles_;
    CoefficientSums total_;
    std::map<int, CoefficientSums> levels_;
};

// Records the frame length at the analysis rate rather than the ring, so RingForFrame can match
// the profiles at any audio rate.
ProfileAnalysis AnalysisOf(const LipSyncSettings& settings, int sampleRate) {
    return {settings.analysisSampleRate, settings.melChannelCount,
            FrameLength(settings.ringLength, sampleRate, settings.analysisSampleRate)};
}

std::string GateText(double gateDb) {
    char text[32];
    std::snprintf(text, sizeof text, "%g dBFS", gateDb);
    return text;
}

}  // namespace

PhonemeProfiles CalibrateFiles(const std::vector<std::pair<std::string, std::string>>& labelled,
                               const RequestedSettings& requested) {
    // Every recording is analysed into the same coefficients: the settings are resolved for the
    // lowest rate, and the other files get rings that make frames of the same length.
    int lowestRate = 0;
    for (const auto& [name, path] : labelled) {
        const int rate = AudioReader(path).sampleRate();
        lowestRate = lowestRate == 0 ? rate : std::min(lowestRate, rate);
    }
    // The analysis rate cannot exceed a file's rate, so settings resolved for the lowest rate suit
    // every file; files at 8000 and 44100 Hz are analysed at 8000 Hz by default.
    const LipSyncSettings first = ResolveSettings(requested, lowestRate);
    PhonemeProfiles recorded;
    // Passing this as profiles makes each file adopt the same analysis rate, channel count and
    // frame length.
    recorded.analysis = AnalysisOf(first, lowestRate);
    ProfileBuilder builder;
    for (const auto& [name, path] : labelled) {
        AudioReader reader(path);
        RequestedSettings forFile = requested;
        // A ring at one rate makes a different frame at another, so each file takes the ring that
        // makes the recorded frame; recorded carries no profile values, so the coefficient count
        // is passed on as a request.
        forFile.ringLength.reset();
        forFile.coefficientCount = first.coefficientCount;
        // No profiles are given, so the analyzer only makes coefficients for the builder.
        LipSyncAnalyzer analyzer(ResolveSettings(forFile, reader.sampleRate(), &recorded),
                                 reader.sampleRate(), {});
        AnalyzeFile(reader, analyzer, [&](const HopResult& hop) { builder.AddHop(hop); });
        if (!builder.EndRecording(builder.Profile(name, true)))
            throw WorkError(path + " has no sound above the gate (" + GateText(first.gateDb) +
                            ") for phoneme '" + name + "'");
    }
    return builder.Result(*recorded.analysis);
}

namespace {

// The voices of the built-in templates: pitches of low and high voices, close enough together
// that the harmonics of any pitch between them sample the formants alike; vocal-tract lengths
// from a long adult's to a short one's; a bright source (voices, synthesized ones especially,
// carry more above 2 kHz than a plain sawtooth gives). Chosen with
// bench/lipsync/vowel_accuracy.py: wider scale ranges let the templates of neighbouring vowels
// (a and o) overlap.
constexpr double kTemplatePitches[] = {100, 125, 160, 200, 250};
constexpr double kTemplateFormantScales[] = {0.95, 1.05, 1.15, 1.25};
constexpr double kTemplateBrightnessHz = 370;

}  // namespace

PhonemeProfiles BuiltInProfiles(const LipSyncSettings& settings, int sampleRate) {
    LipSyncSettings quiet = settings;
    quiet.gateDb = -120;  // the synthesized vowels are clean; every hop with sound counts
    ProfileBuilder builder;
    // 5 vowels × 5 pitches × 4 formant scales give 100 templates, 20 per vowel, each its own
    // profile named by its vowel.
    for (char vowel : kVowels)
        for (double pitch : kTemplatePitches)
            for (double scale : kTemplateFormantScales) {
                // Made at the analysis rate and converted as a recording would be, the templates
                // have the same spectrum in the analysed band whatever the file's rate (the
                // synthesizer's filters depend on the rate they run at).
                const auto samples = ResampleBandLimited(
                    SynthesizeVowels({{vowel, 0.3}}, settings.analysisSampleRate,
                                     {pitch, scale, kTemplateBrightnessHz}),
                    settings.analysisSampleRate, sampleRate);
                // A new analyzer per template starts from a silent ring, so no hop mixes two
                // templates.
                LipSyncAnalyzer analyzer(quiet, sampleRate, {});
                const auto add = [&](const HopResult& hop) { builder.AddHop(hop); };
                analyzer.Push(samples.data(), samples.size(), add);
                analyzer.Finish(add);
                builder.EndRecording(builder.Profile(std::string(1, vowel), false));
            }
    return builder.Result(AnalysisOf(settings, sampleRate));
}

RecognitionCheck CheckVowelRecognition(int sampleRate, const Voice& voice) {
    const LipSyncSettings settings = ResolveSettings({}, sampleRate);
    const PhonemeProfiles profiles = BuiltInProfiles(settings, sampleRate);
    constexpr double kVowelSeconds = 0.4, kGapSeconds = 0.1;
    std::vector<VowelSegment> segments;
    // Ten vowels of 0.4 s, each followed by 0.1 s of silence: segment k runs from 0.5k to 0.5k +
    // 0.4 s.
    for (char vowel : {'a', 'i', 'u', 'e', 'o', 'i', 'a', 'o', 'u', 'e'}) {
        segments.push_back({vowel, kVowelSeconds});
        segments.push_back({' ', kGapSeconds});
    }
    const auto samples = SynthesizeVowels(segments, sampleRate, voice);
    LipSyncAnalyzer analyzer(settings, sampleRate, profiles);
    RecognitionCheck check;
    const auto keep = [&](const HopResult& hop) { check.hops.push_back(hop); };
    analyzer.Push(samples.data(), samples.size(), keep);
    analyzer.Finish(keep);
    float loudest = 0;
    for (const auto& hop : check.hops) loudest = std::max(loudest, hop.volume);
    const double ringSeconds = static_cast<double>(settings.ringLength) / sampleRate;
    for (const auto& hop : check.hops) {
        // The vowel sounding over the whole ring, if one does.
        const double start = hop.seconds - ringSeconds, end = hop.seconds;
        // A hop counts only when its ring lies wholly within one vowel and its volume is at least
        // a tenth of the loudest. At 16000 Hz the default ring is 512 samples (0.032 s): a hop at
        // 1.3 s starts at 1.268, in segment 2, which runs from 1.0 to 1.4, so 'u' is expected.
        // Early hops have a negative start, which truncates to segment 0 and is then skipped.
        const int segment = static_cast<int>(start / (kVowelSeconds + kGapSeconds));
        const double segmentStart = segment * (kVowelSeconds + kGapSeconds);
        if (hop.volume < 0.1f * loudest || start < segmentStart ||
            end > segmentStart + kVowelSeconds || segment >= static_cast<int>(segments.size() / 2))
            continue;
        ++check.voicedHops;
        const char expected = segments[2 * segment].vowel;
        // A hop is recognized when its winning phoneme's name is the expected vowel; a gated hop
        // has index −1 and never is.
        check.recognized += hop.phonemeIndex >= 0 &&
                            analyzer.phonemes()[hop.phonemeIndex] == std::string(1, expected);
    }
    return check;
}

void WriteProfiles(const std::string& path, const PhonemeProfiles& profiles) {
    nlohmann::json document;
    // The analysis object is written only when the profiles carry one, so such a file reads back
    // without it.
    if (profiles.analysis)
        document["analysis"] = {{"analysisSampleRate", profiles.analysis->analysisSampleRate},
                                {"melChannelCount", profiles.analysis->melChannelCount},
                                {"frameLength", profiles.analysis->frameLength}};
    document["coefficientMeans"] = profiles.means;
    document["coefficientStdDevs"] = profiles.stdDevs;
    for (size_t p = 0; p < profiles.names.size(); ++p) {
        const auto begin = profiles.profiles.begin() + p * profiles.coefficientCount();
        document["phonemes"].push_back(
            {{"name", profiles.names[p]},
             {"profile", std::vector<float>(begin, begin + profiles.coefficientCount())}});
    }
    OutputFile file(path);
    file.stream() << document.dump(2) << "\n";
    file.Commit();
}

PhonemeProfiles ReadProfiles(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw WorkError("cannot read " + path);
    // Any parse error, missing key or wrong type raises a json exception and comes out as a
    // WorkError; the WorkErrors thrown inside are not json exceptions and pass through unchanged.
    try {
        const nlohmann::json document = nlohmann::json::parse(in);
        PhonemeProfiles profiles;
        profiles.means = document.at("coefficientMeans").get<std::vector<float>>();
        profiles.stdDevs = document.at("coefficientStdDevs").get<std::vector<float>>();
        if (profiles.means.empty() || profiles.stdDevs.size() != profiles.means.size())
            throw WorkError(path +
                            ": the means and standard deviations must be lists of the same length");
        for (float s : profiles.stdDevs)
            if (!(s > 0)) throw WorkError(path + ": every standard deviation must be positive");
        for (const auto& phoneme : document.at("phonemes")) {
            const auto profile = phoneme.at("profile").get<std::vector<float>>();
            if (profile.size() != profiles.means.size())
                throw WorkError(path + ": a profile must have one value per coefficient");
            profiles.names.push_back(phoneme.at("name").get<std::string>());
            profiles.profiles.insert(profiles.profiles.end(), profile.begin(), profile.end());
        }
        if (profiles.names.empty()) throw WorkError(path + " holds no phoneme profiles");
        // The analysis is optional: without it the profiles fix only the coefficient count, and
        // rate, channels and ring come from requests or defaults.
        if (document.contains("analysis")) {
            const auto& analysis = document.at("analysis");
            ProfileAnalysis recorded{analysis.at("analysisSampleRate").get<int32_t>(),
                                     analysis.at("melChannelCount").get<int32_t>(),
                                     analysis.at("frameLength").get<int32_t>()};
            // Channels must exceed coefficients, the same rule ResolveSettings applies.
            if (recorded.analysisSampleRate < 1 || recorded.frameLength < 1 ||
                recorded.melChannelCount <= profiles.coefficientCount())
                throw WorkError(path + ": the recorded analysis settings are not usable");
            profiles.analysis = recorded;
        }
        return profiles;
    } catch (const nlohmann::json::exception& error) {
        throw WorkError(path + " is not a profile file: " + error.what());
    }
}

}  // namespace tools
