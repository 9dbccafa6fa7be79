/*
 * Resolves the settings a lip-sync analysis runs with from what the user asked, the audio's sample
 * rate and any settings recorded in phoneme profiles, throwing with a reason when they conflict or
 * cannot work. The order matters: the analysis rate is fixed first, then mel channels and
 * coefficients, then the ring, since each check reads the values decided before it. The ring is
 * tested by redoing the mel filter bank's corner and bin arithmetic in single precision to find
 * channels with no spectrum bin. Finally the analysis job itself is run once on noise to confirm
 * finite coefficients. UnusableAnalysis applies the same rules to settings read from profiles.
 */
#include "app/lipsync_settings.h"

#include <algorithm>
#include <cmath>

#include "app/errors.h"
#include "engine/avatars/lipsync_job_buffers.h"
#include "engine/engine.h"
#include "lipsync/records.h"

namespace app {

namespace {

// Used only when neither the request nor the profiles give a rate, and then capped at the audio's
// rate.
constexpr int32_t kDefaultAnalysisSampleRate = 16000;
constexpr int32_t kDefaultMelChannelCount = 30;
constexpr int32_t kDefaultCoefficientCount = 16;
// The frame the mel bank sees lasts about 32 ms, and a hop is a third of it (512 samples at
// 48000 Hz), at any rate.
constexpr double kDefaultFrameSeconds = 0.032;
// ResolveSettings scales this to the audio's rate: 44100 Hz gives lround(470.4) = 470 samples.
constexpr double kDefaultHopSeconds = 512.0 / 48000.0;
// The largest ring any search here tries, the upper end of kRingRange.
constexpr int32_t kLongestRing = kRingRange.maximum;
constexpr int32_t kTransitionWidth = 500;  // of the job's anti-aliasing filter, in Hz

// Whether mel channel i (0-based) of the filter bank gets a spectrum bin of positive weight, in
// the bank's own single-precision arithmetic.
bool ChannelHasBin(int32_t i, float melStep, float binWidth) {
    // Converts mel point `point` (a multiple of melStep) to Hz by inverting mel = 1127·ln(1 +
    // f/700), the formula ForEachChannelWithoutBin uses for melMax.
    const auto corner = [&](int32_t point) {
        return (std::exp((static_cast<float>(point) * melStep) / 1127.0f) - 1.0f) * 700.0f;
    };
    // Channel i spans mel points i to i + 2 and peaks at i + 1, so neighbouring channels share
    // corners.
    const float fLeft = corner(i), fCenter = corner(i + 1), fRight = corner(i + 2);
    // Bins run from the first at or after the left corner to the last at or before the right one;
    // the centre is rounded to nearest and decides which slope a bin lies on. Example: 16000 Hz,
    // 30 channels and a frame of 512 give a binWidth of 31.25 Hz. Channel 0 then has corners 0,
    // 59.3 and 123.6 Hz, so left is 0, centre 2 and right 3.
    const int64_t left = static_cast<int64_t>(std::ceil(fLeft / binWidth));
    const int64_t center = static_cast<int64_t>(std::nearbyint(fCenter / binWidth));
    const int64_t right = static_cast<int64_t>(std::floor(fRight / binWidth));
    // The scan starts one bin after left. In the example, bin 1 at 31.25 Hz gets weight 31.25 /
    // 59.3 > 0, so the channel has a bin. With a frame of 16 (binWidth 1000 Hz), left, centre and
    // right are all 0, the loop is empty and the answer is false.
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
    const float nyquist = static_cast<float>(analysisSampleRate) * 0.5f;
    const float melMax = std::log(nyquist / 700.0f + 1.0f) * 1127.0f;
    // Corners are spread evenly in mel from 0 to the Nyquist frequency, melChannelCount + 2 points
    // in all, so the step divides by melChannelCount + 1.
    const float melStep = melMax / static_cast<float>(melChannelCount + 1);
    // A frame of frameLength samples gives frameLength / 2 bins spaced nyquist / bins apart. With
    // fewer than one bin (a frame of 0 or 1), every channel counts as having none.
    const int32_t bins = frameLength / 2;
    // visit is called only for channels without a bin, and a false return from it ends the scan.
    for (int32_t i = 0; i < melChannelCount; ++i)
        if ((bins < 1 || !ChannelHasBin(i, melStep, nyquist / static_cast<float>(bins))) &&
            !visit(i))
            return;
}

bool EveryChannelHasBin(int32_t frameLength, int32_t analysisSampleRate, int32_t melChannelCount) {
    bool every = true;
    // The visitor stops the scan at the first channel without a bin, since one is enough to
    // answer.
    ForEachChannelWithoutBin(frameLength, analysisSampleRate, melChannelCount, [&](int32_t) {
        every = false;
        return false;
    });
    return every;
}

// The ring whose frame at this rate has the given length, when one up to the longest ring has.
int32_t RingForFrame(int32_t frameLength, int sampleRate, int32_t analysisSampleRate) {
    // The real-valued inverse of FrameLength's conversion.
    const double exact = static_cast<double>(frameLength) * sampleRate / analysisSampleRate;
    // The negated test also rejects NaN. An estimate more than 8 above the longest ring leaves the
    // search window below with nothing to try.
    if (!(exact <= kLongestRing + 8)) return 0;
    const auto estimate = static_cast<int32_t>(std::lround(exact));
    // FrameLength truncates or rounds, so several rings can map to one frame, and the estimate may
    // be off by a few. The smallest ring within 8 of it that reproduces the frame is taken.
    // Example: a frame of 512 at 48000 Hz analysed at 16000 Hz estimates 1536; 1535 / 3 = 511 but
    // 1536 / 3 = 512, so 1536 is returned.
    for (int32_t ring = std::max(1, estimate - 8); ring <= std::min(estimate + 8, kLongestRing);
         ++ring)
        if (FrameLength(ring, sampleRate, analysisSampleRate) == frameLength) return ring;
    return 0;
}

// The default ring: its frame at the analysis rate has the power-of-two length nearest 32 ms (the
// job's radix-2 transform computes the true spectrum only for such lengths; others lose samples at
// every odd level), doubled until every mel channel gets a bin. 0 when no ring up to the longest
// does.
int32_t DefaultRing(int sampleRate, int32_t analysisSampleRate, int32_t melChannelCount) {
    // Builds the largest power of two not above rate × 32 ms × √2, the power of two nearest 32 ms
    // on a log scale. At 16000 Hz the bound is 724.1, so frame stops at 512.
    int32_t frame = 1;
    while (frame * 2 <= analysisSampleRate * kDefaultFrameSeconds * std::sqrt(2.0)) frame *= 2;
    // Each doubling narrows the bins until every channel has one or the frame passes the longest
    // ring. A frame that no ring reproduces is skipped.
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
    int32_t checkedFrame = -1;
    for (int32_t ring = std::max(from, 1); ring <= kLongestRing; ++ring) {
        const int32_t frame = FrameLength(ring, sampleRate, analysisSampleRate);
        // Consecutive rings often give the same frame (1536, 1537 and 1538 all give 512 at a ratio
        // of 3), so a frame just checked is not checked again.
        if (frame == checkedFrame) continue;
        checkedFrame = frame;
        if (EveryChannelHasBin(frame, analysisSampleRate, melChannelCount)) return ring;
    }
    return 0;
}

// "3, 5-7" for channels {3, 5, 6, 7}.
std::string RangesText(const std::vector<int32_t>& values) {
    std::string text;
    // Expects values in ascending order, as ChannelsWithoutBins gives them. Each run of
    // consecutive values becomes one "first-last" item; empty input gives an empty string.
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
    // A fixed seed makes the noise the same on every call. Each step keeps the top 24 bits of the
    // 32-bit state and maps them to [-0.5, 0.5).
    uint32_t state = 12345;
    for (int32_t i = 0; i < settings.ringLength; ++i) {
        state = state * 1664525u + 1013904223u;
        buffers.samples.push_back(static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    // Sized to the coefficient count, which is how many values the finiteness test below reads.
    buffers.coefficients.resize(settings.coefficientCount);
    jobcore::lipsync::LipSyncJob job = buffers.Record(
        0, sampleRate, settings.analysisSampleRate, settings.melChannelCount, settings.scoreMethod);
    engine::Engine::Get().RunSingleJob(engine::ids::AnalyzeLipSync, job);
    // A single non-finite coefficient fails the settings.
    return std::all_of(buffers.coefficients.begin(), buffers.coefficients.end(),
                       [](float c) { return std::isfinite(c); });
}

}  // namespace

int32_t FrameLength(int32_t ringLength, int32_t sampleRate, int32_t analysisSampleRate) {
    // Three cases. At or below the analysis rate the ring is used as it is. At an integer multiple
    // it is divided and truncated: 1537 samples at 48000 Hz analysed at 16000 Hz give 512.
    // Otherwise it is divided by the float ratio and rounded: 1411 samples at 44100 Hz give 1411 /
    // 2.75625 = 511.9, so 512.
    if (sampleRate <= analysisSampleRate) return ringLength;
    if (sampleRate % analysisSampleRate == 0) return ringLength / (sampleRate / analysisSampleRate);
    const float ratio = static_cast<float>(sampleRate) / static_cast<float>(analysisSampleRate);
    return static_cast<int32_t>(std::nearbyint(static_cast<float>(ringLength) / ratio));
}

std::vector<int32_t> ChannelsWithoutBins(int32_t frameLength, int32_t analysisSampleRate,
                                         int32_t melChannelCount) {
    std::vector<int32_t> channels;
    ForEachChannelWithoutBin(frameLength, analysisSampleRate, melChannelCount, [&](int32_t i) {
        // Stored 1-based, as the messages show them; returning true keeps the scan going over
        // every channel.
        channels.push_back(i + 1);
        return true;
    });
    return channels;
}

LipSyncSettings ResolveSettings(const RequestedSettings& requested, int sampleRate,
                                const PhonemeProfiles* profiles) {
    const std::optional<ProfileAnalysis> recorded =
        profiles != nullptr ? profiles->analysis : std::nullopt;
    LipSyncSettings settings;
    // These are taken as asked; only the rate, counts and lengths below are derived.
    settings.scoreMethod = requested.scoreMethod;
    settings.gateDb = requested.gateDb;
    settings.smoothingSeconds = requested.smoothingSeconds;
    settings.followVoice = requested.followVoice;

    // Rates: the job copies a ring whose rate is at or below the analysis rate as it is, so an
    // analysis rate above the audio's would read every frequency at the wrong place.
    if (requested.analysisSampleRate && recorded &&
        *requested.analysisSampleRate != recorded->analysisSampleRate)
        throw UsageError("the profiles were made at an analysis rate of " +
                         Hz(recorded->analysisSampleRate) + ", --rate asks for " +
                         Hz(*requested.analysisSampleRate));
    // Profiles made above the audio's rate cannot be used with it at all: advising a lower --rate
    // would only meet the refusal above.
    if (recorded && recorded->analysisSampleRate > sampleRate)
        throw WorkError("the profiles were made at an analysis rate of " +
                        Hz(recorded->analysisSampleRate) + ", above the audio's " + Hz(sampleRate) +
                        ": calibrate profiles with --rate " + std::to_string(sampleRate) +
                        " or lower for it");
    if (requested.analysisSampleRate && *requested.analysisSampleRate > sampleRate)
        throw UsageError("--rate " + std::to_string(*requested.analysisSampleRate) +
                         " is above the audio's " + Hz(sampleRate) +
                         ", and the analysis does not raise a rate: use --rate " +
                         std::to_string(sampleRate) + " or lower");
    // Asked rate, else the profiles' rate, else 16000 Hz capped at the audio's, so 8000 Hz audio
    // gets 8000. The checks above keep the result at or below the audio's rate and equal to the
    // profiles' rate when profiles record one. The pass-band check that follows halves with
    // integer division: 1001 Hz gives 500 and is refused, while 1002 Hz gives 501 and passes.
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
    // The profiles' count when nothing was asked; a mismatch between the two was refused above.
    settings.melChannelCount = requested.melChannelCount ? *requested.melChannelCount
                               : recorded                ? recorded->melChannelCount
                                                         : kDefaultMelChannelCount;
    // 0 covers both no profiles and profiles that report no coefficients; either way it imposes
    // nothing below.
    const int32_t profileCoefficients = profiles != nullptr ? profiles->coefficientCount() : 0;
    if (requested.coefficientCount && profileCoefficients != 0 &&
        *requested.coefficientCount != profileCoefficients)
        throw UsageError("the profiles hold " + std::to_string(profileCoefficients) +
                         " coefficients, --coefficients asks for " +
                         std::to_string(*requested.coefficientCount));
    settings.coefficientCount = requested.coefficientCount ? *requested.coefficientCount
                                : profileCoefficients != 0 ? profileCoefficients
                                                           : kDefaultCoefficientCount;
    // Each coefficient needs a mel channel above it, so 30 channels allow at most 29 coefficients.
    if (settings.coefficientCount >= settings.melChannelCount)
        throw UsageError(std::to_string(settings.coefficientCount) +
                         " coefficients need at least " +
                         std::to_string(settings.coefficientCount + 1) + " mel channels, not " +
                         std::to_string(settings.melChannelCount) +
                         " (coefficient k comes from cosine-transform output k + 1)");

    // The ring: long enough for a frame that gives every mel channel a spectrum bin.
    if (recorded) {
        // The ring that reproduces the profiles' frame at this audio rate. By now the analysis
        // rate equals the profiles' rate, since an asked rate that differed was refused.
        const int32_t adopted =
            RingForFrame(recorded->frameLength, sampleRate, settings.analysisSampleRate);
        if (adopted == 0)
            throw WorkError("no ring of up to " + std::to_string(kLongestRing) + " samples at " +
                            Hz(sampleRate) + " makes the profiles' frames of " +
                            std::to_string(recorded->frameLength) + " samples at " +
                            Hz(recorded->analysisSampleRate));
        // An asked ring is kept only if it makes the profiles' frame. It may still differ from
        // adopted: 1537 instead of 1536 at a ratio of 3.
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
        settings.ringLength = requested.ringLength ? *requested.ringLength : adopted;
    } else if (requested.ringLength) {
        settings.ringLength = *requested.ringLength;
    } else {
        // DefaultRing already checks the bins, so the test below can only find empty channels for
        // an asked or adopted ring.
        settings.ringLength =
            DefaultRing(sampleRate, settings.analysisSampleRate, settings.melChannelCount);
        if (settings.ringLength == 0)
            throw UsageError("no ring up to " + std::to_string(kLongestRing) + " samples gives " +
                             std::to_string(settings.melChannelCount) +
                             " mel channels a spectrum bin each at an analysis rate of " +
                             Hz(settings.analysisSampleRate) +
                             ": use fewer mel channels or a higher --rate");
    }
    // Every path is checked here, the profiles' ring as well as an asked one; the empty channels
    // are listed so the message can name them.
    const int32_t frame = FrameLength(settings.ringLength, sampleRate, settings.analysisSampleRate);
    const auto empty =
        ChannelsWithoutBins(frame, settings.analysisSampleRate, settings.melChannelCount);
    if (!empty.empty()) {
        // The search runs upward from the current ring, so the suggestion is the shortest ring at
        // or beyond it that works. 0 leaves the suggestion out.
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

    // Below about 47 Hz the rounded default would be 0, so at least 1 sample is used.
    settings.hopLength =
        requested.hopLength
            ? *requested.hopLength
            : std::max(1, static_cast<int32_t>(std::lround(sampleRate * kDefaultHopSeconds)));
    // Runs last, once every field (the hop included) is set. It refuses settings for which the
    // job's own arithmetic gives a non-finite coefficient, whether or not the bin check foresaw
    // it.
    if (!GivesFiniteCoefficients(settings, sampleRate))
        throw UsageError("the analysis gives no finite coefficients with a ring of " +
                         std::to_string(settings.ringLength) + " samples at " + Hz(sampleRate) +
                         " analysed at " + Hz(settings.analysisSampleRate) + " with " +
                         std::to_string(settings.melChannelCount) + " mel channels");
    return settings;
}

std::string UnusableAnalysis(const ProfileAnalysis& analysis, int32_t coefficientCount) {
    // Empty string for a value within range, otherwise a message naming the option that sets it.
    const auto outside = [](const char* name, int64_t value, const SettingRange& range) {
        if (value >= range.minimum && value <= range.maximum) return std::string();
        return std::string(name) + " " + std::to_string(value) + " is outside " +
               std::to_string(range.minimum) + " to " + std::to_string(range.maximum) +
               " (the range of " + range.option + ")";
    };
    // The ranges come first, and the first failure is returned, so the later checks never run on
    // an out-of-range value such as a bank of millions of channels.
    for (const std::string& reason :
         {outside("the analysis rate", analysis.analysisSampleRate, kRateRange),
          outside("the mel channel count", analysis.melChannelCount, kMelChannelRange),
          outside("the frame length", analysis.frameLength, kFrameRange),
          outside("the coefficient count", coefficientCount, kCoefficientRange)})
        if (!reason.empty()) return reason;
    // The same integer-halving test as ResolveSettings: 1000 Hz fails and 1002 Hz passes.
    if (analysis.analysisSampleRate / 2 <= kTransitionWidth)
        return "an analysis rate of " + Hz(analysis.analysisSampleRate) +
               " leaves the anti-aliasing filter no pass band";
    // Each coefficient needs a mel channel above it, as in ResolveSettings.
    if (coefficientCount >= analysis.melChannelCount)
        return std::to_string(coefficientCount) + " coefficients need more than " +
               std::to_string(analysis.melChannelCount) + " mel channels";
    // Only the recorded frame is tested, since it is the frame any audio rate must reproduce to
    // use these profiles.
    const auto empty = ChannelsWithoutBins(analysis.frameLength, analysis.analysisSampleRate,
                                           analysis.melChannelCount);
    if (!empty.empty())
        return "frames of " + std::to_string(analysis.frameLength) + " samples at " +
               Hz(analysis.analysisSampleRate) + " give mel " +
               (empty.size() > 1 ? "channels " + RangesText(empty)
                                 : "channel " + RangesText(empty)) +
               " of " + std::to_string(analysis.melChannelCount) + " no spectrum bin";
    // Empty means no rule here rejects the recorded settings.
    return {};
}

}  // namespace app
