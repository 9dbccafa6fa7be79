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
    // Profiles made from several speakers, each relative to the speaker's own mean, hold the mean
    // of the speakers' means here: the analysis moves the profiles (and the means) by the
    // difference between the mean of the voice it hears and this (see VoiceFollower). Absent in
    // profiles of one speaker, which are used as they are.
    std::optional<std::vector<float>> speakerMean;
    int32_t coefficientCount() const { return static_cast<int32_t>(means.size()); }
    // The distinct names, in the order of their first profile.
    std::vector<std::string> Phonemes() const;
    // Each profile's phoneme: its index into Phonemes(). Phonemes() and this take time in
    // proportion to the profiles (a file may hold a hundred thousand).
    std::vector<int32_t> PhonemeOfProfile() const;
};

// The smallest standard deviation profiles may have: finer than the coefficients' own precision
// (sums of decibels of tens to hundreds, whose single-precision steps are 1e-6 to 1e-5), where
// every hop would lie infinitely many deviations from every profile and score 0.
inline constexpr float kSmallestStdDev = 1e-6f;

// Writes the profiles as JSON (see ReadProfiles); throws WorkError naming the file.
void WriteProfiles(const std::string& path, const PhonemeProfiles& profiles);

// Throws WorkError naming the file for a missing file or malformed content, with one line that
// says what is wrong: numbers that are not finite in single precision, standard deviations below
// kSmallestStdDev, profiles so far from the statistics that no hop can score on any of them (a
// hop at the means would score 0 against every profile), and recorded analysis settings that the
// command line's options could not ask for (the same ranges and rules, see UnusableAnalysis in
// lipsync_settings.h; a recorded value must be a whole number, never wrapped or rounded).
PhonemeProfiles ReadProfiles(const std::string& path);

// The same from profiles held as text; name stands for the file in messages.
PhonemeProfiles ParseProfilesText(const std::string& name, const std::string& text);

}  // namespace app
