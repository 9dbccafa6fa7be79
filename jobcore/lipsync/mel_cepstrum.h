// The mel scale, the triangular mel filter bank, the conversion to decibels and the unnormalized
// type-II cosine transform: from a magnitude spectrum to cepstral coefficients.
//
// Logarithms and exponentials are SLEEF's single-precision 1-ulp functions (natural logarithm,
// exponential, base-10 logarithm); cosine is SLEEF's 3.5-ulp one. Every other step is the one IEEE
// operation it names, in the order written.
#pragma once

#include <stdint.h>

#include "frame/records.h"
#include "frame/scratch.h"
#include "math/simd.h"

namespace jobcore::JC_NS::lipsync {

using namespace simd;

// The two exported forms of the mel conversions read their flag byte differently: one takes any
// nonzero byte as set, the other only its lowest bit. For a boolean (0 or 1) they agree.
enum class FlagTest { WholeByte, LowestBit };

template <FlagTest Test>
inline float MelFactor(FlagByte useFactor2595) {
    const uint8_t flag = useFactor2595.value;
    const bool set = Test == FlagTest::WholeByte ? flag != 0 : (flag & 1) != 0;
    return set ? 2595.0f : 1127.0f;
}

// factor × ln(hz / 700 + 1), factor 2595 when the flag is set, else 1127 (the logarithm is natural
// for both). −700 Hz gives −∞, anything below it NaN.
template <FlagTest Test>
inline float HzToMel(FlagByte useFactor2595, float hz) {
    return MelFactor<Test>(useFactor2595) * LogScalar(hz / 700.0f + 1.0f);
}

// (e^(mel / factor) − 1) × 700 with the factor of HzToMel: its inverse for the same flag.
template <FlagTest Test>
inline float MelToHz(FlagByte useFactor2595, float mel) {
    return (ExpScalar(mel / MelFactor<Test>(useFactor2595)) - 1.0f) * 700.0f;
}

// melSpectrum[i] for i in [0, melChannelCount): the sum of the spectrum bins under triangle i, each
// weighted by the triangle's height at the bin divided by half the triangle's width in Hz. Triangle
// i spans the frequencies of mel points i, i + 1 and i + 2, the points spaced evenly from 0 to the
// mel value of the Nyquist frequency (mel(f) = 1127 × ln(1 + f / 700)); bin j stands for
// float(j) × binWidth with binWidth = nyquist / float(spectrumLength / 2). A triangle's bins run
// from ceil(left corner / binWidth) + 1 to floor(right corner / binWidth); the weight rises up to
// the bin nearest the centre (ties to even) and falls from there. The sum runs in increasing bin
// order from 0. Only bins up to spectrumLength / 2 are read for a positive sample rate. Nothing is
// written for melChannelCount ≤ 0.
inline void ComputeMelFilterBank(const float* spectrum, float* melSpectrum, int32_t spectrumLength,
                                 int32_t melChannelCount, float sampleRate) {
    if (melChannelCount <= 0) return;
    const float nyquist = sampleRate * 0.5f;
    const float melMax = LogScalar(nyquist / 700.0f + 1.0f) * 1127.0f;
    const float melStep = melMax / static_cast<float>(melChannelCount + 1);
    const float binWidth = nyquist / static_cast<float>(spectrumLength / 2);
    // Channels a group of lanes at a time, lane c holding channel first + c: its corner frequencies
    // (mel points first + c, + 1, + 2), its bins and its sum, which adds the bins' terms in
    // increasing order while the lane's range lasts.
    ForEachGroup(melChannelCount, [&](int32_t first, int32_t lanes) {
        const auto corner = [&](int32_t point) {
            const Floats mel = ToFloat(LaneIndices(first + point)) * Splat(melStep);
            return (Exp(mel / Splat(1127.0f)) - Splat(1.0f)) * Splat(700.0f);
        };
        const Floats fLeft = corner(0), fCenter = corner(1), fRight = corner(2);
        alignas(32) float leftQuotient[kLanes], centerQuotient[kLanes], rightQuotient[kLanes];
        Store(leftQuotient, fLeft / Splat(binWidth));
        Store(centerQuotient, fCenter / Splat(binWidth));
        Store(rightQuotient, fRight / Splat(binWidth));
        // The first bin of each channel (the one after the left corner's ceiling), the bin nearest
        // the centre and the last bin; lanes beyond the channels get an empty range.
        alignas(32) int32_t firstBin[kLanes], centerBin[kLanes], lastBin[kLanes];
        int64_t steps = 0;
        for (int32_t c = 0; c < kLanes; ++c) {
            const int64_t left = TruncateToInt(__builtin_ceilf(leftQuotient[c]));
            const int64_t right = TruncateToInt(__builtin_floorf(rightQuotient[c]));
            const bool empty = c >= lanes || right <= left;
            firstBin[c] = empty ? 0 : static_cast<int32_t>(left + 1);
            lastBin[c] = empty ? -1 : static_cast<int32_t>(right);
            centerBin[c] = RoundToInt(centerQuotient[c]);
            if (!empty && right - left > steps) steps = right - left;
        }
        const Floats halfWidth = (fRight - fLeft) * Splat(0.5f);
        const Ints last = LoadInts(lastBin), center = LoadInts(centerBin);
        Floats sum = Splat(0.0f);
        for (int64_t step = 0; step < steps; ++step) {
            const Ints bin = LoadInts(firstBin) + SplatInt(static_cast<int32_t>(step));
            const Ints active = AndNotInt(GreaterInt(bin, last), SplatInt(-1));
            const Floats f = ToFloat(bin) * Splat(binWidth);
            const Floats rising = (f - fLeft) / (fCenter - fLeft);
            const Floats falling = (fRight - f) / (fRight - fCenter);
            const Floats weight = Select(AsFloats(GreaterInt(center, bin)), rising, falling);
            const Floats term = (weight / halfWidth) * Gather(spectrum, AndInt(active, bin));
            sum = Select(AsFloats(active), sum + term, sum);
        }
        StoreGroup(melSpectrum + first, sum, lanes);
    });
}

// The job's form: a new zero-filled Temp array of melChannelCount values (the caller disposes it),
// filled as above from the whole spectrum array.
inline NativeArray ComputeMelFilterBankArray(const NativeArray& spectrum, float sampleRate,
                                             int32_t melChannelCount) {
    NativeArray mel = TakeScratchArray(melChannelCount > 0 ? melChannelCount : 0);
    ComputeMelFilterBank(static_cast<const float*>(spectrum.buffer),
                         static_cast<float*>(mel.buffer), spectrum.length, melChannelCount,
                         sampleRate);
    return mel;
}

// data[i] = 10 × log10(data[i]) for i in [0, n), within 1 ulp of the logarithm: 1 → 0, 10 → 10,
// 0 → −∞, negative → NaN. Nothing for n < 1.
inline void ConvertPowerToDecibels(float* data, int32_t n) {
    TransformInPlace(data, n, [](Floats x) { return Splat(10.0f) * Log10(x); });
}

// output[k] = transform output first + k of the unnormalized type-II cosine transform of input[0,
// n), for k in [0, count):
//     out[i] = Σ over j = 0 … n − 1 of cos(((float(j) + 0.5) × float(i)) × (3.1415927 / float(n)))
//     × input[j],
// summed in increasing j from 0, π / n computed once. Any i ≥ 0 follows the formula (indices of n
// and above included). Output lanes are consecutive indices, each keeping its own sum's order.
// output must not overlap input.
inline void CosineTransformOutputs(const float* input, int32_t n, int32_t first, int32_t count,
                                   float* output) {
    const Floats piOverN = Splat(kPi / static_cast<float>(n));
    ForEachGroup(count, [&](int32_t k, int32_t lanes) {
        const Floats index = ToFloat(LaneIndices(first + k));
        Floats sum = Splat(0.0f);
        for (int32_t j = 0; j < n; ++j) {
            const Floats angle = (Splat(static_cast<float>(j) + 0.5f) * index) * piOverN;
            sum = sum + Cos(angle) * Splat(input[j]);
        }
        StoreGroup(output + k, sum, lanes);
    });
}

// output[i] for i in [0, n): the cosine transform above, without any scaling (output[0] is the
// plain sum of the inputs); cosine within 3.5 ulp, the rest exact. Nothing for n ≤ 0. The buffers
// are meant to be different; when they overlap, the outputs are computed one after the other in
// increasing i, each sum reading what input holds at that moment, so both processor variants agree.
inline void ComputeDct(const float* input, float* output, int32_t n) {
    if (n <= 0) return;
    const int64_t bytes = static_cast<int64_t>(n) * sizeof(float);
    if (!Overlap(input, bytes, output, bytes)) {
        CosineTransformOutputs(input, n, 0, n, output);
        return;
    }
    const float piOverN = kPi / static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int32_t j = 0; j < n; ++j) {
            const float angle = ((static_cast<float>(j) + 0.5f) * static_cast<float>(i)) * piOverN;
            sum = sum + CosScalar(angle) * input[j];
        }
        output[i] = sum;
    }
}

}  // namespace jobcore::JC_NS::lipsync
