// Phoneme profiles: what the analysis's scores compare a hop's coefficients against, kept as JSON
// together with the analysis settings they were made with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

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

// Writes the profiles as JSON (see ReadProfiles); throws WorkError naming the file.
void WriteProfiles(const std::string& path, const PhonemeProfiles& profiles);

// Throws WorkError naming the file for a missing file or malformed content.
PhonemeProfiles ReadProfiles(const std::string& path);

}  // namespace app
