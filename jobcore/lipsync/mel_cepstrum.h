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
    for (int32_t i = 0; i < melChannelCount; ++i) {
        // The corner frequencies of mel points i, i + 1, i + 2 in the first three lanes.
        alignas(32) float corners[kLanes];
        const Floats mel = ToFloat(LaneIndices(i)) * Splat(melStep);
        Store(corners, (Exp(mel / Splat(1127.0f)) - Splat(1.0f)) * Splat(700.0f));
        const float fLeft = corners[0], fCenter = corners[1], fRight = corners[2];

        const int64_t left = TruncateToInt(__builtin_ceilf(fLeft / binWidth));
        const int64_t center = RoundToInt(fCenter / binWidth);
        const int64_t right = TruncateToInt(__builtin_floorf(fRight / binWidth));
        const float halfWidth = (fRight - fLeft) * 0.5f;
        float sum = 0.0f;
        for (int64_t j = left + 1; j <= right; ++j) {
            const float f = static_cast<float>(j) * binWidth;
            const float weight =
                j < center ? (f - fLeft) / (fCenter - fLeft) : (fRight - f) / (fRight - fCenter);
            sum = sum + (weight / halfWidth) * spectrum[j];
        }
        melSpectrum[i] = sum;
    }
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
