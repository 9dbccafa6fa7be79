#include "tools/lipsync_analysis.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/lipsync_job_buffers.h"
#include "lipsync/records.h"
#include "tools/command_line.h"
#include "tools/formant_synthesizer.h"
#include "tools/output_file.h"

namespace tools {

namespace {

constexpr const char* kLipSyncJob = "c5a316b7c86bb17f6511d5c3a58d2180";

void CheckSettings(const LipSyncSettings& settings, int sampleRate) {
    if (settings.ringLength < 1 || settings.hopLength < 1 || settings.analysisSampleRate < 1 ||
        sampleRate < 1)
        throw WorkError("the ring, the hop and both rates must be positive");
    if (settings.coefficientCount < 1 || settings.coefficientCount > settings.melChannelCount - 1)
        throw WorkError("there must be at least one more mel channel than coefficients");
}

}  // namespace

std::vector<HopResult> AnalyzeAudio(const MonoAudio& audio, const LipSyncSettings& settings,
                                    const PhonemeProfiles& profiles,
                                    const std::function<void(size_t)>& progress) {
    CheckSettings(settings, audio.sampleRate);
    const bool scored = !profiles.names.empty();
    if (scored && profiles.coefficientCount() != settings.coefficientCount)
        throw WorkError("the profiles hold " + std::to_string(profiles.coefficientCount()) +
                        " coefficients, the analysis makes " +
                        std::to_string(settings.coefficientCount));
    engine::Engine& engine = engine::Engine::Get();

    engine::LipSyncJobBuffers buffers;
    buffers.samples.assign(settings.ringLength, 0.0f);
    buffers.coefficientMeans = profiles.means;
    buffers.coefficientStdDevs = profiles.stdDevs;
    buffers.phonemeProfiles = profiles.profiles;
    buffers.coefficients.resize(settings.coefficientCount);
    buffers.phonemeScores.resize(profiles.names.size());
    jobcore::LipSyncJob job = buffers.Record(0, audio.sampleRate, settings.analysisSampleRate,
                                             settings.melChannelCount, settings.scoreMethod);
    std::vector<float>& ring = buffers.samples;

    std::vector<HopResult> hops;
    size_t write = 0;  // next position in the ring
    for (size_t next = 0; next < audio.samples.size();) {
        const size_t end = std::min(audio.samples.size(), next + settings.hopLength);
        for (; next < end; ++next) {
            ring[write] = audio.samples[next];
            write = (write + 1) % ring.size();
        }
        job.ringStart = static_cast<int32_t>(write);  // the oldest sample
        engine.RunSingleJob(kLipSyncJob, job);
        hops.push_back({static_cast<double>(end) / audio.sampleRate, buffers.result[0].volume,
                        scored ? buffers.result[0].phonemeIndex : -1, buffers.phonemeScores,
                        buffers.coefficients});
        if (progress) progress(end);
    }
    return hops;
}

std::vector<bool> VoicedHops(const std::vector<HopResult>& hops) {
    float loudest = 0;
    for (const auto& hop : hops) loudest = std::max(loudest, hop.volume);
    std::vector<bool> voiced;
    for (const auto& hop : hops) voiced.push_back(loudest > 0 && hop.volume >= 0.1f * loudest);
    return voiced;
}

PhonemeProfiles Calibrate(const std::vector<std::pair<std::string, MonoAudio>>& labelled,
                          const LipSyncSettings& settings) {
    const int32_t count = settings.coefficientCount;
    PhonemeProfiles result;
    std::vector<std::vector<double>> sums;  // per phoneme
    std::vector<int> hopsOf;
    std::vector<double> total(count, 0), totalSquares(count, 0);
    long voicedHops = 0;
    for (const auto& [name, audio] : labelled) {
        auto found = std::find(result.names.begin(), result.names.end(), name);
        const size_t phoneme = found - result.names.begin();
        if (found == result.names.end()) {
            result.names.push_back(name);
            sums.emplace_back(count, 0.0);
            hopsOf.push_back(0);
        }
        const auto hops = AnalyzeAudio(audio, settings, {});
        const auto voiced = VoicedHops(hops);
        for (size_t h = 0; h < hops.size(); ++h) {
            if (!voiced[h]) continue;
            bool finite = true;
            for (float c : hops[h].coefficients) finite = finite && std::isfinite(c);
            if (!finite) continue;
            for (int32_t i = 0; i < count; ++i) {
                const double c = hops[h].coefficients[i];
                sums[phoneme][i] += c;
                total[i] += c;
                totalSquares[i] += c * c;
            }
            ++hopsOf[phoneme];
            ++voicedHops;
        }
    }
    for (size_t p = 0; p < result.names.size(); ++p)
        if (hopsOf[p] == 0)
            throw WorkError("no voiced sound for phoneme '" + result.names[p] + "'");
    for (int32_t i = 0; i < count; ++i) {
        const double mean = total[i] / voicedHops;
        const double variance = std::max(0.0, totalSquares[i] / voicedHops - mean * mean);
        result.means.push_back(static_cast<float>(mean));
        result.stdDevs.push_back(static_cast<float>(std::max(std::sqrt(variance), 1e-6)));
    }
    for (size_t p = 0; p < result.names.size(); ++p)
        for (int32_t i = 0; i < count; ++i)
            result.profiles.push_back(static_cast<float>(sums[p][i] / hopsOf[p]));
    return result;
}

PhonemeProfiles BuiltInProfiles(const LipSyncSettings& settings) {
    std::vector<std::pair<std::string, MonoAudio>> labelled;
    for (char vowel : kVowels) {
        MonoAudio audio{SynthesizeVowels({{vowel, 1.0}}, 48000), 48000};
        labelled.emplace_back(std::string(1, vowel), std::move(audio));
    }
    return Calibrate(labelled, settings);
}

RecognitionCheck CheckVowelRecognition(const LipSyncSettings& settings, int sampleRate) {
    const PhonemeProfiles profiles = BuiltInProfiles(settings);
    constexpr double kVowelSeconds = 0.4, kGapSeconds = 0.1;
    std::vector<VowelSegment> segments;
    for (char vowel : {'a', 'i', 'u', 'e', 'o', 'i', 'a', 'o', 'u', 'e'}) {
        segments.push_back({vowel, kVowelSeconds});
        segments.push_back({' ', kGapSeconds});
    }
    const MonoAudio audio{SynthesizeVowels(segments, sampleRate, /*pitchHz=*/135.0), sampleRate};
    const auto hops = AnalyzeAudio(audio, settings, profiles);
    const auto voiced = VoicedHops(hops);
    const double ringSeconds = static_cast<double>(settings.ringLength) / sampleRate;
    RecognitionCheck check;
    check.hops = hops;
    for (size_t h = 0; h < hops.size(); ++h) {
        // The vowel sounding over the whole ring, if one does.
        const double start = hops[h].seconds - ringSeconds, end = hops[h].seconds;
        const int segment = static_cast<int>(start / (kVowelSeconds + kGapSeconds));
        const double segmentStart = segment * (kVowelSeconds + kGapSeconds);
        if (!voiced[h] || start < segmentStart || end > segmentStart + kVowelSeconds ||
            segment >= static_cast<int>(segments.size() / 2))
            continue;
        ++check.voicedHops;
        const char expected = segments[2 * segment].vowel;
        check.recognized +=
            hops[h].phonemeIndex >= 0 && profiles.names[hops[h].phonemeIndex][0] == expected;
    }
    return check;
}

void WriteProfiles(const std::string& path, const PhonemeProfiles& profiles) {
    nlohmann::json document;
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
        return profiles;
    } catch (const nlohmann::json::exception& error) {
        throw WorkError(path + " is not a profile file: " + error.what());
    }
}

}  // namespace tools
