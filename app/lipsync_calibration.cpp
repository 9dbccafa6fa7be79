#include "app/lipsync_calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "app/band_limited_resampler.h"
#include "app/errors.h"
#include "app/recorded_vowels.h"

namespace app {

namespace {

// Calibration takes the hops of a recording within this many dB of its loudest: the steady part
// of a vowel, without its onset and fade, which belong to the sounds around it.
constexpr int kCalibrationRangeDb = 6;

// The standard deviations are those of the hops around their own phoneme's mean, but no smaller
// than this share of the spread of all hops, so that a coefficient on which one recording happens
// to be nearly constant does not outweigh all others.
constexpr double kSmallestWithinShare = 0.1;

// Sums of coefficients and of their squares over hops.
struct CoefficientSums {
    long hops = 0;
    std::vector<double> sum, squares;

    void Add(const std::vector<float>& coefficients) {
        sum.resize(coefficients.size());
        squares.resize(coefficients.size());
        for (size_t i = 0; i < coefficients.size(); ++i) {
            sum[i] += coefficients[i];
            squares[i] += static_cast<double>(coefficients[i]) * coefficients[i];
        }
        ++hops;
    }
    // The sum of squared distances of the hops from their own mean, per coefficient.
    std::vector<double> Scatter() const {
        std::vector<double> scatter(sum.size());
        for (size_t i = 0; i < sum.size(); ++i)
            scatter[i] = std::max(0.0, squares[i] - sum[i] * sum[i] / hops);
        return scatter;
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
    std::vector<double> Mean() const {
        std::vector<double> mean(sum.size());
        for (size_t i = 0; i < sum.size(); ++i) mean[i] = sum[i] / hops;
        return mean;
    }
    // The sums of the same hops less offset.
    CoefficientSums Less(const std::vector<double>& offset) const {
        CoefficientSums shifted = *this;
        for (size_t i = 0; i < sum.size(); ++i) {
            shifted.sum[i] = sum[i] - hops * offset[i];
            shifted.squares[i] = squares[i] - 2 * offset[i] * sum[i] + hops * offset[i] * offset[i];
        }
        return shifted;
    }
};

// Builds profiles recording by recording. The hops of the recording being added are summed per
// 1-dB level, so that only those near its loudest count without keeping any hop.
//
// The statistics standardize each coefficient by how much it varies within a phoneme, not across
// all of them: the spread between vowels would otherwise set the scale, and a vowel inside a word,
// which lies between its steady sound and its neighbours', would be as far from its own profile as
// from the next vowel's. (Measured on recorded syllables of two speakers calibrated on their
// letters: 72% of the syllables' vowel hops named right with the spread of all hops, 87% with the
// spread within each vowel.)
//
// Recordings may name their speaker. Profiles of several speakers are then made from each
// speaker's coefficients relative to that speaker's own mean (the mean of the speaker's profiles,
// one vowel weighing as much as another), moved to the mean of all speakers' means, which the
// profiles record: the analysis moves them to the mean of the voice it hears (see
// PhonemeProfiles::speakerMean). What sets speakers apart most in these coefficients, the tilt
// and level of the spectrum, the vocal tract's length, moves all of a speaker's vowels alike.
class ProfileBuilder {
  public:
    // A new profile, or the one already named so when shared.
    size_t Profile(const std::string& name, bool shared) {
        if (shared)
            if (auto found = shared_.find(name); found != shared_.end()) return found->second;
        names_.push_back(name);
        if (shared) shared_.emplace(name, names_.size() - 1);
        return names_.size() - 1;
    }

    // The index of a speaker's name ("" for recordings that name none).
    size_t Speaker(const std::string& name) {
        const auto [found, added] = speakers_.try_emplace(name, speakers_.size());
        return found->second;
    }

    void AddHop(const HopResult& hop) {
        if (hop.gated) return;
        // The analyzer passes on finite volumes only, and a hop above any gate has a positive
        // one: its level in dB lies within a few hundred of 0, a safe int.
        if (!(hop.volume > 0 && std::isfinite(hop.volume)))
            throw WorkError("a hop's volume is not a positive finite number");
        levels_[static_cast<int>(std::floor(20 * std::log10(hop.volume)))].Add(hop.coefficients);
    }

    // Ends the recording of the profile; false when none of its hops was above the gate.
    bool EndRecording(size_t profile, size_t speaker = 0) {
        if (levels_.empty()) return false;
        const int loudest = levels_.rbegin()->first;
        for (const auto& [level, sums] : levels_)
            if (level >= loudest - kCalibrationRangeDb) parts_[{profile, speaker}].Add(sums);
        levels_.clear();
        return true;
    }

    // How the standard deviations are taken: the spread of the hops around their own phoneme's
    // mean (recordings), or of all hops (the synthesizer's templates, each a single steady
    // vowel: their spread within a phoneme says nothing about a voice's).
    enum class Spread { kWithinPhoneme, kAllHops };

    PhonemeProfiles Result(const ProfileAnalysis& analysis, Spread spreadKind) const {
        const SpeakerNormalization normalization = Normalization();
        std::vector<CoefficientSums> profiles(names_.size());
        std::map<std::string, CoefficientSums> phonemes;  // every hop of each name's profiles
        CoefficientSums total;
        for (const auto& [key, sums] : parts_) {
            const CoefficientSums shifted = sums.Less(normalization.offsets[key.second]);
            profiles[key.first].Add(shifted);
            phonemes[names_[key.first]].Add(shifted);
            total.Add(shifted);
        }
        PhonemeProfiles result;
        result.names = names_;
        result.analysis = analysis;
        std::vector<double> within(total.sum.size());
        for (const auto& [name, sums] : phonemes) {
            const std::vector<double> scatter = sums.Scatter();
            for (size_t i = 0; i < within.size(); ++i) within[i] += scatter[i];
        }
        const std::vector<double> overall = total.Scatter();
        for (size_t i = 0; i < total.sum.size(); ++i) {
            const double allHops = std::sqrt(overall[i] / total.hops);
            const double withinPhoneme = std::sqrt(within[i] / total.hops);
            const double stdDev =
                std::max({spreadKind == Spread::kAllHops ? allHops : withinPhoneme,
                          kSmallestWithinShare * allHops, static_cast<double>(kSmallestStdDev)});
            result.means.push_back(static_cast<float>(total.sum[i] / total.hops));
            result.stdDevs.push_back(static_cast<float>(stdDev));
        }
        for (const auto& profile : profiles)
            for (double value : profile.Mean())
                result.profiles.push_back(static_cast<float>(value));
        if (speakers_.size() > 1)
            result.speakerMean.emplace(normalization.meanOfSpeakers.begin(),
                                       normalization.meanOfSpeakers.end());
        return result;
    }

  private:
    // What each speaker's hops are moved by, and the mean of all speakers' means they are moved
    // to. Nothing moves for one speaker, or for recordings that name none.
    struct SpeakerNormalization {
        std::vector<std::vector<double>> offsets;  // per speaker
        std::vector<double> meanOfSpeakers;
    };
    SpeakerNormalization Normalization() const {
        const size_t count = parts_.empty() ? 0 : parts_.begin()->second.sum.size();
        // Recordings that name no speaker are speaker 0.
        const size_t speakers = std::max<size_t>(speakers_.size(), 1);
        SpeakerNormalization normalization{
            std::vector<std::vector<double>>(speakers, std::vector<double>(count)),
            std::vector<double>(count)};
        if (speakers_.size() <= 1) return normalization;
        std::vector<int> profilesOf(speakers);
        for (const auto& [key, sums] : parts_) {
            const std::vector<double> mean = sums.Mean();
            for (size_t i = 0; i < count; ++i) normalization.offsets[key.second][i] += mean[i];
            ++profilesOf[key.second];
        }
        for (size_t s = 0; s < speakers; ++s)
            for (size_t i = 0; i < count; ++i) {
                normalization.offsets[s][i] /= profilesOf[s];
                normalization.meanOfSpeakers[i] += normalization.offsets[s][i] / speakers;
            }
        for (auto& offset : normalization.offsets)
            for (size_t i = 0; i < count; ++i) offset[i] -= normalization.meanOfSpeakers[i];
        return normalization;
    }

    std::vector<std::string> names_;
    std::map<std::string, size_t> shared_;  // the profiles shared by name
    std::map<std::string, size_t> speakers_;
    // The counted hops of each profile from each speaker.
    std::map<std::pair<size_t, size_t>, CoefficientSums> parts_;
    std::map<int, CoefficientSums> levels_;
};

ProfileAnalysis AnalysisOf(const LipSyncSettings& settings, int sampleRate) {
    return {settings.analysisSampleRate, settings.melChannelCount,
            FrameLength(settings.ringLength, sampleRate, settings.analysisSampleRate)};
}

std::string GateText(double gateDb) {
    char text[32];
    std::snprintf(text, sizeof text, "%g dBFS", gateDb);
    return text;
}

// The voices of the built-in templates: pitches of low and high voices, close enough together
// that the harmonics of any pitch between them sample the formants alike; vocal-tract lengths
// from a long adult's to a short one's; a bright source (voices, synthesized ones especially,
// carry more above 2 kHz than a plain sawtooth gives). Chosen with
// bench/lipsync/vowel_accuracy.py: wider scale ranges let the templates of neighbouring vowels
// (a and o) overlap.
constexpr double kTemplatePitches[] = {100, 125, 160, 200, 250};
constexpr double kTemplateFormantScales[] = {0.95, 1.05, 1.15, 1.25};
constexpr double kTemplateBrightnessHz = 370;

// Adds the synthesizer's vowels to the builder, a template per vowel and voice; as speakers of
// their own, each voice's templates are taken relative to the voice's mean.
void AddSynthesizedVoices(ProfileBuilder& builder, const LipSyncSettings& settings, int sampleRate,
                          bool asSpeakers) {
    LipSyncSettings quiet = settings;
    quiet.gateDb = -120;  // the synthesized vowels are clean; every hop with sound counts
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
                LipSyncAnalyzer analyzer(quiet, sampleRate, {});
                const auto add = [&](const HopResult& hop) { builder.AddHop(hop); };
                analyzer.Push(samples.data(), samples.size(), add);
                analyzer.Finish(add);
                const std::string voice = "synthesizer pitch " + std::to_string(pitch) + " scale " +
                                          std::to_string(scale);
                builder.EndRecording(builder.Profile(std::string(1, vowel), false),
                                     builder.Speaker(asSpeakers ? voice : ""));
            }
}

}  // namespace

PhonemeProfiles CalibrateFiles(const std::vector<LabelledRecording>& labelled,
                               const RequestedSettings& requested,
                               const CalibrationOptions& options) {
    // Every recording is analysed into the same coefficients: the settings are resolved for the
    // lowest rate, and the other files get rings that make frames of the same length. Each input
    // is opened once: standard input, a pipe or a device cannot be read a second time. Regular
    // files are closed after their header and opened again for the analysis, so that many
    // recordings do not hold many open files.
    std::vector<std::unique_ptr<AudioReader>> kept(labelled.size());
    int lowestRate = 0;
    for (size_t i = 0; i < labelled.size(); ++i) {
        auto reader = std::make_unique<AudioReader>(labelled[i].path);
        const int rate = reader->sampleRate();
        lowestRate = lowestRate == 0 ? rate : std::min(lowestRate, rate);
        if (!reader->reopenable()) kept[i] = std::move(reader);
    }
    const LipSyncSettings first = ResolveSettings(requested, lowestRate);
    PhonemeProfiles recorded;
    recorded.analysis = AnalysisOf(first, lowestRate);
    ProfileBuilder builder;
    for (size_t i = 0; i < labelled.size(); ++i) {
        const auto& [name, speaker, path] = labelled[i];
        std::unique_ptr<AudioReader> opened =
            kept[i] ? std::move(kept[i]) : std::make_unique<AudioReader>(path);
        AudioReader& reader = *opened;
        RequestedSettings forFile = requested;
        forFile.ringLength.reset();
        forFile.coefficientCount = first.coefficientCount;
        LipSyncAnalyzer analyzer(ResolveSettings(forFile, reader.sampleRate(), &recorded),
                                 reader.sampleRate(), {});
        AnalyzeFile(reader, analyzer, [&](const HopResult& hop) { builder.AddHop(hop); });
        if (!builder.EndRecording(builder.Profile(name, !options.profilePerFile),
                                  builder.Speaker(speaker)))
            throw WorkError(reader.path() + " has no sound above the gate (" +
                            GateText(first.gateDb) + ") for phoneme '" + name + "'");
    }
    if (options.synthesizedVoices)
        AddSynthesizedVoices(builder, ResolveSettings(requested, lowestRate, &recorded), lowestRate,
                             true);
    return builder.Result(*recorded.analysis, ProfileBuilder::Spread::kWithinPhoneme);
}

PhonemeProfiles BuiltInProfiles(const LipSyncSettings& settings, int sampleRate) {
    if (std::optional<PhonemeProfiles> recorded =
            RecordedVowelProfiles(AnalysisOf(settings, sampleRate), settings.coefficientCount))
        return *std::move(recorded);
    return SynthesizedVowelProfiles(settings, sampleRate);
}

PhonemeProfiles SynthesizedVowelProfiles(const LipSyncSettings& settings, int sampleRate) {
    ProfileBuilder builder;
    AddSynthesizedVoices(builder, settings, sampleRate, false);
    return builder.Result(AnalysisOf(settings, sampleRate), ProfileBuilder::Spread::kAllHops);
}

RecognitionCheck CheckVowelRecognition(int sampleRate, const Voice& voice) {
    const LipSyncSettings settings = ResolveSettings({}, sampleRate);
    const PhonemeProfiles profiles = BuiltInProfiles(settings, sampleRate);
    constexpr double kVowelSeconds = 0.4, kGapSeconds = 0.1;
    std::vector<VowelSegment> segments;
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
        const int segment = static_cast<int>(start / (kVowelSeconds + kGapSeconds));
        const double segmentStart = segment * (kVowelSeconds + kGapSeconds);
        if (hop.volume < 0.1f * loudest || start < segmentStart ||
            end > segmentStart + kVowelSeconds || segment >= static_cast<int>(segments.size() / 2))
            continue;
        ++check.voicedHops;
        const char expected = segments[2 * segment].vowel;
        check.recognized += hop.phonemeIndex >= 0 &&
                            analyzer.phonemes()[hop.phonemeIndex] == std::string(1, expected);
    }
    return check;
}

}  // namespace app
