#include "app/formant_synthesizer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace app {

namespace {

constexpr int kFormantCount = 5;

struct Formants {
    char vowel;
    double frequency[kFormantCount];
    double bandwidth[kFormantCount];
};

// Typical adult male formant frequencies and bandwidths in Hz; the fourth and fifth formants
// hardly depend on the vowel but shape the spectrum above 3 kHz.
constexpr Formants kFormants[] = {
    {'a', {800, 1200, 2500, 3300, 3750}, {80, 90, 120, 250, 300}},
    {'i', {300, 2300, 3000, 3500, 3900}, {60, 100, 120, 250, 300}},
    {'u', {320, 800, 2300, 3300, 3750}, {60, 80, 120, 250, 300}},
    {'e', {500, 1900, 2500, 3300, 3750}, {70, 100, 120, 250, 300}},
    {'o', {500, 900, 2400, 3300, 3750}, {70, 80, 120, 250, 300}},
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

// The correction that takes the sawtooth's jump apart over the samples next to it, so that its
// harmonics above half the rate do not fold back (polynomial band-limited step).
double PolyBlep(double phase, double step) {
    if (phase < step) {
        const double t = phase / step;
        return t + t - t * t - 1;
    }
    if (phase > 1 - step) {
        const double t = (phase - 1) / step;
        return t * t + t + t + 1;
    }
    return 0;
}

}  // namespace

std::vector<float> SynthesizeVowels(const std::vector<VowelSegment>& segments, int sampleRate,
                                    const Voice& voice) {
    std::vector<float> out;
    double phase = 0, previous = 0;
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
        // Formants at or above 45% of the rate cannot be made at it and are left out.
        std::vector<Resonator> resonators;
        for (int f = 0; f < kFormantCount; ++f) {
            const double frequency = voice.formantScale * formants->frequency[f];
            if (frequency < 0.45 * sampleRate)
                resonators.emplace_back(frequency, formants->bandwidth[f], double(sampleRate));
        }
        // The source's zero at brightnessHz, the same frequency at any rate.
        const double zero =
            voice.brightnessHz > 0 ? std::exp(-2 * M_PI * voice.brightnessHz / sampleRate) : 0;
        const size_t fade = static_cast<size_t>(0.01 * sampleRate);
        const size_t first = out.size();
        for (size_t i = 0; i < count; ++i) {
            // Glottal source: a falling sawtooth per pitch period, whose spectrum falls off with
            // frequency like a voice's; a slight vibrato keeps it from sounding mechanical.
            const double pitch =
                voice.pitchHz *
                (1 + 0.01 * std::sin(2 * M_PI * 5 * double(out.size()) / sampleRate));
            const double step = pitch / sampleRate;
            phase += step;
            phase -= std::floor(phase);
            const double sawtooth = 1 - 2 * phase + PolyBlep(phase, step);
            const double source = sawtooth - zero * previous;
            previous = sawtooth;
            // Cascade: each resonator shapes the output of the one before it.
            double y = source;
            for (auto& resonator : resonators) y = resonator.Step(y);
            double envelope = 1;
            if (i < fade) envelope = double(i) / fade;
            if (count - i < fade) envelope = std::min(envelope, double(count - i) / fade);
            out.push_back(static_cast<float>(envelope * y));
        }
        // The resonances raise some harmonics far above the source: every vowel peaks at half
        // of full scale, so that none clips in a file.
        float peak = 0;
        for (size_t i = first; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
        for (size_t i = first; i < out.size() && peak > 0; ++i) out[i] *= 0.5f / peak;
    }
    return out;
}

}  // namespace app
