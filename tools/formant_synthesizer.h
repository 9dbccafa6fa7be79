// A small formant synthesizer for the five vowels a, i, u, e, o: a glottal pulse train shaped by
// three resonators at each vowel's formant frequencies. jobcore-run uses it to make built-in
// phoneme profiles and to check the lip-sync analysis on sound whose vowels are known.
#pragma once

#include <string>
#include <vector>

namespace tools {

inline constexpr char kVowels[] = {'a', 'i', 'u', 'e', 'o'};

struct VowelSegment {
    char vowel;  // one of kVowels, or ' ' for silence
    double seconds;
};

// The segments one after another at the given rate, with 10 ms fades at each vowel's edges.
// Throws std::invalid_argument for an unknown vowel.
std::vector<float> SynthesizeVowels(const std::vector<VowelSegment>& segments, int sampleRate,
                                    double pitchHz = 120.0);

}  // namespace tools
