/*
 * Looks up the built-in vowel profile sets by their analysis settings. The embedded texts are
 * parsed and checked as a profile file is, on the first lookup, and kept for every later call.
 * RecordedVowelProfiles returns the first set whose settings and coefficient count match.
 * RecordedVowelAnalyses lists the settings of every set.
 */
#include "app/recorded_vowels.h"

#include <utility>

namespace app {

namespace {

struct EmbeddedFile {
    const char* name;
    const char* text;
};

// Generated from app/vowel_profiles/*.json by cmake/embed_text_files.cmake.
constexpr EmbeddedFile kRecordedSets[] = {
#include "recorded_vowel_sets.inc"
};

// Every set, parsed and checked as a profile file is, once.
const std::vector<PhonemeProfiles>& RecordedSets() {
    // A function-local static: the lambda runs only on the first call, and later calls share the
    // vector it built.
    static const std::vector<PhonemeProfiles> sets = [] {
        std::vector<PhonemeProfiles> parsed;
        for (const EmbeddedFile& file : kRecordedSets)
            parsed.push_back(ParseProfilesText(std::string("built-in ") + file.name, file.text));
        return parsed;
    }();
    return sets;
}

// Two analyses match only when sample rate, mel channel count and frame length are all equal.
bool SameAnalysis(const ProfileAnalysis& a, const ProfileAnalysis& b) {
    return a.analysisSampleRate == b.analysisSampleRate && a.melChannelCount == b.melChannelCount &&
           a.frameLength == b.frameLength;
}

}  // namespace

std::optional<PhonemeProfiles> RecordedVowelProfiles(const ProfileAnalysis& analysis,
                                                     int32_t coefficientCount) {
    // A set without analysis settings never matches. The first match in embedded order is returned
    // as a copy.
    for (const PhonemeProfiles& set : RecordedSets())
        if (set.analysis && SameAnalysis(*set.analysis, analysis) &&
            set.coefficientCount() == coefficientCount)
            return set;
    return std::nullopt;
}

std::vector<ProfileAnalysis> RecordedVowelAnalyses() {
    std::vector<ProfileAnalysis> analyses;
    for (const PhonemeProfiles& set : RecordedSets()) analyses.push_back(*set.analysis);
    return analyses;
}

}  // namespace app
