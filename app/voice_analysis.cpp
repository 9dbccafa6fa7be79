/*
 * Builds a lip-sync analyzer for a sound file's sample rate and runs it over the whole file,
 * collecting each hop's result into a VoiceAnalysis. AnalyzerFor resolves the settings first, and
 * only then chooses between the given profiles and BuiltInProfiles, so built-in vowels are made
 * for the resolved settings rather than the requested ones.
 */
#include "app/voice_analysis.h"

#include "app/lipsync_calibration.h"

namespace app {

std::unique_ptr<LipSyncAnalyzer> AnalyzerFor(const RequestedSettings& requested, int sampleRate,
                                             const PhonemeProfiles* profiles) {
    const LipSyncSettings settings = ResolveSettings(requested, sampleRate, profiles);
    if (profiles != nullptr)
        return std::make_unique<LipSyncAnalyzer>(settings, sampleRate, *profiles);
    return std::make_unique<LipSyncAnalyzer>(settings, sampleRate,
                                             BuiltInProfiles(settings, sampleRate));
}

VoiceAnalysis AnalyzeVoiceFile(const std::string& path, const RequestedSettings& requested,
                               const PhonemeProfiles* profiles) {
    AudioReader reader(path);
    const std::unique_ptr<LipSyncAnalyzer> analyzer =
        AnalyzerFor(requested, reader.sampleRate(), profiles);
    VoiceAnalysis analysis;
    analysis.settings = analyzer->settings();
    analysis.sampleRate = reader.sampleRate();
    analysis.phonemes = analyzer->phonemes();
    // Each hop is copied with its scores and coefficients cleared before it is stored, so a whole
    // file's hops carry only the per-hop fields the mouth needs.
    AnalyzeFile(reader, *analyzer, [&](const HopResult& hop) {
        HopResult kept = hop;
        kept.scores.clear();
        kept.coefficients.clear();
        analysis.hops.push_back(std::move(kept));
    });
    return analysis;
}

}  // namespace app
