// The built-in vowel profiles learned from recordings of people: made by
// bench/lipsync/vowel_profiles.py from Debian's speech packages for the analysis settings that
// files get by default, and carried inside the program (app/vowel_profiles/).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/phoneme_profiles.h"

namespace app {

// The recorded profiles made for exactly these analysis settings and coefficient count, if there
// are any.
std::optional<PhonemeProfiles> RecordedVowelProfiles(const ProfileAnalysis& analysis,
                                                     int32_t coefficientCount);

// The analysis settings of every recorded set, for messages and help texts.
std::vector<ProfileAnalysis> RecordedVowelAnalyses();

}  // namespace app
