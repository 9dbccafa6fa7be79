// A small formant synthesizer for the five vowels a, i, u, e, o: a glottal pulse train shaped by
// three resonators at each vowel's formant frequencies. jobcore-run uses it to make built-in
// phoneme profiles and to check the lip-sync analysis on sound whose vowels are known.
#pragma once

#include <string>
#include <vector>

namespace app {

inline constexpr char kVowels[] = {'a', 'i', 'u', 'e', 'o'};

struct VowelSegment {
    char vowel;  // one of kVowels, or ' ' for silence
    double seconds;
};

// Who speaks: the pitch, and the vocal tract's length as a factor on every formant frequency
// (1 an adult man's, about 1.15 a woman's, 1.3 a child's).
struct Voice {
    double pitchHz = 120.0;
    double formantScale = 1.0;
    // Above this frequency the source falls 6 dB per octave less than a sawtooth's (0: a plain
    // sawtooth): voices differ in how much they carry at high frequencies.
    double brightnessHz = 0.0;
};

// The segments one after another at the given rate, with 10 ms fades at each vowel's edges.
// Throws std::invalid_argument for an unknown vowel.
std::vector<float> SynthesizeVowels(const std::vector<VowelSegment>& segments, int sampleRate,
                                    const Voice& voice = {});

}  // namespace app
