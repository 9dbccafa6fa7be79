#include "tools/formant_synthesizer.h"

#include <cmath>
#include <stdexcept>

namespace tools {

namespace {

struct Formants {
    char vowel;
    double frequency[3];
    double bandwidth[3];
};

// Typical adult formant frequencies and bandwidths in Hz.
constexpr Formants kFormants[] = {
    {'a', {800, 1200, 2500}, {80, 90, 120}}, {'i', {300, 2300, 3000}, {60, 100, 120}},
    {'u', {320, 800, 2300}, {60, 80, 120}},  {'e', {500, 1900, 2500}, {70, 100, 120}},
    {'o', {500, 900, 2400}, {70, 80, 120}},
};

// A two-pole resonator with unit gain at zero frequency.
struct Resonator {
    double a = 0, b = 0, c = 0, y1 = 0, y2 = 0;
    Resonator(double frequency, double bandwidth, double rate) {
        const double r = std::exp(-M_PI * bandwidth / rate);
        b = 2 * r * std::cos(2 * M_PI * frequency / rate);
        c = -r * r;
        a = 1 - b - c;
    }
    double Step(double x) {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

}  // namespace

std::vector<float> SynthesizeVowels(const std::vector<VowelSegment>& segments, int sampleRate,
                                    double pitchHz) {
    std::vector<float> out;
    double phase = 0;
    for (const auto& segment : segments) {
        const size_t count = static_cast<size_t>(segment.seconds * sampleRate);
        if (segment.vowel == ' ') {
            out.insert(out.end(), count, 0.0f);
            continue;
        }
        const Formants* formants = nullptr;
        for (const auto& f : kFormants)
            if (f.vowel == segment.vowel) formants = &f;
        if (formants == nullptr)
            throw std::invalid_argument(std::string("unknown vowel '") + segment.vowel + "'");
        Resonator resonators[3] = {
            {formants->frequency[0], formants->bandwidth[0], double(sampleRate)},
            {formants->frequency[1], formants->bandwidth[1], double(sampleRate)},
            {formants->frequency[2], formants->bandwidth[2], double(sampleRate)}};
        const size_t fade = static_cast<size_t>(0.01 * sampleRate);
        for (size_t i = 0; i < count; ++i) {
            // Glottal source: a falling sawtooth per pitch period, whose spectrum falls off with
            // frequency like a voice's; a slight vibrato keeps it from sounding mechanical.
            const double pitch =
                pitchHz * (1 + 0.01 * std::sin(2 * M_PI * 5 * double(out.size()) / sampleRate));
            phase += pitch / sampleRate;
            phase -= std::floor(phase);
            const double source = 1 - 2 * phase;
            // Cascade: each resonator shapes the output of the one before it.
            double y = source;
            for (auto& resonator : resonators) y = resonator.Step(y);
            double envelope = 1;
            if (i < fade) envelope = double(i) / fade;
            if (count - i < fade) envelope = std::min(envelope, double(count - i) / fade);
            out.push_back(static_cast<float>(0.3 * envelope * y));
        }
    }
    return out;
}

}  // namespace tools
