// The sinc low-pass filter: its taps and its direct convolution, as the raw-buffer kernel
// (AccumulateLowPassFir) and as the lip-sync job's in-place operation (FilterLowPassInPlace).
//
// The convolution defines every output sample m as a sequential sum that starts from the sample's
// own start value and adds the products in increasing tap order:
//     out[m] = start[m];  for t = 0 … min(m, tapCount − 1):  out[m] = taps[t] × in[m − t] + out[m].
// The vector form keeps exactly that sum in every lane: lanes are consecutive output samples, and
// each lane adds its products in increasing t. Several groups of lanes run side by side so that the
// additions of one sum need not wait for each other.
#pragma once

#include <stdint.h>

#include "frame/records.h"
#include "frame/scratch.h"
#include "math/simd.h"

namespace jobcore::JC_NS::lipsync {

using namespace simd;

// taps[i] = sin(x) × (fc + fc) / x with x = (float(i) − center) × (6.2831855 × fc) and
// center = float(tapCount − 1) × 0.5, for i in [0, tapCount); the sine within 3.5 ulp, the rest
// exact. An odd tap count puts x = 0 on the centre tap, which becomes 0 / 0.
inline void WriteSincTaps(float* taps, int32_t tapCount, float fc) {
    const Floats center = Splat(static_cast<float>(tapCount - 1) * 0.5f);
    const Floats w = Splat(kTwoPi * fc);
    const Floats twiceFc = Splat(fc + fc);
    ForEachGroup(tapCount, [&](int32_t first, int32_t count) {
        const Floats x = (ToFloat(LaneIndices(first)) - center) * w;
        StoreGroup(taps + first, Sin(x) * twiceFc / x, count);
    });
}

// The plain form of the convolution, one output after the other and one tap after the other, each
// step written back to out[m] (which holds the start values on entry). It is what the vector form
// computes, and what runs when the buffers overlap: every read then sees what earlier steps wrote.
inline void ConvolveSequential(const float* taps, int32_t tapCount, const float* in, float* out,
                               int32_t count) {
    for (int32_t m = 0; m < count; ++m)
        for (int32_t t = 0; t < tapCount && t <= m; ++t) out[m] = taps[t] * in[m - t] + out[m];
}

// The sums of the Groups × kLanes consecutive outputs from m0 on, into acc (count ≥ kLanes, and
// the outputs lie inside [0, count)). head holds kLanes zeros followed by in[0, kLanes): the
// lanes of a group that reach before in[0] read it, and keep their sum unchanged for that tap.
template <int Groups>
inline void ConvolveGroups(const float* taps, int32_t tapCount, const float* in, const float* start,
                           int32_t m0, const float* head, Floats (&acc)[Groups]) {
    // The sums stay in registers (acc is the caller's memory, which the compiler cannot assume
    // apart from the input), and go to acc once at the end.
    Floats sums[Groups];
#pragma clang loop unroll(full)
    for (int g = 0; g < Groups; ++g) sums[g] = Load(start + m0 + g * kLanes);
    // Taps that every lane of every group has: m − t ≥ 0 for all m ≥ m0.
    const int32_t commonEnd = (m0 < tapCount - 1 ? m0 : tapCount - 1) + 1;
    for (int32_t t = 0; t < commonEnd; ++t) {
        const Floats w = Splat(taps[t]);
        const float* x = in + (m0 - t);
#pragma clang loop unroll(full)
        for (int g = 0; g < Groups; ++g) sums[g] = w * Load(x + g * kLanes) + sums[g];
    }
    // The start of the signal: lane m of group g takes tap t only when t ≤ m.
    const int32_t lastOutput = m0 + Groups * kLanes - 1;
    const int32_t rampEnd = (lastOutput < tapCount - 1 ? lastOutput : tapCount - 1) + 1;
    for (int32_t t = commonEnd; t < rampEnd; ++t) {
        const Floats w = Splat(taps[t]);
#pragma clang loop unroll(full)
        for (int g = 0; g < Groups; ++g) {
            const int32_t groupStart = m0 + g * kLanes;
            if (t <= groupStart) {
                sums[g] = w * Load(in + (groupStart - t)) + sums[g];
            } else if (t < groupStart + kLanes) {
                const Floats x = Load(head + kLanes + (groupStart - t));
                const Floats taken =
                    GreaterOrEqual(ToFloat(LaneIndices(groupStart)), Splat(static_cast<float>(t)));
                sums[g] = Select(taken, w * x + sums[g], sums[g]);
            }
        }
    }
#pragma clang loop unroll(full)
    for (int g = 0; g < Groups; ++g) acc[g] = sums[g];
}

// out[m] for m in [0, count) as defined at the top of this file. out must hold the start values
// on entry, and start is where the vector form reads them from: out itself or an equal copy (every
// start value is read before its output is written). in must not overlap out.
inline void ConvolveLowPass(const float* taps, int32_t tapCount, const float* in,
                            const float* start, float* out, int32_t count) {
    if (tapCount < 1 || count < 1) return;
    if (count < kLanes) {
        ConvolveSequential(taps, tapCount, in, out, count);
        return;
    }
    alignas(32) float head[2 * kLanes] = {};
    MemoryCopy(head + kLanes, in, kLanes * sizeof(float));

    // A count that is not a whole number of groups ends with one group that overlaps the one before
    // it; it is computed first (from the untouched start values) and stored last.
    const int32_t tailStart = count - kLanes;
    const bool hasTail = count % kLanes != 0;
    Floats tail[1];
    if (hasTail) ConvolveGroups<1>(taps, tapCount, in, start, tailStart, head, tail);

    int32_t m = 0;
    for (; m + 8 * kLanes <= count; m += 8 * kLanes) {
        Floats acc[8];
        ConvolveGroups<8>(taps, tapCount, in, start, m, head, acc);
        for (int g = 0; g < 8; ++g) Store(out + m + g * kLanes, acc[g]);
    }
    if (m + 4 * kLanes <= count) {
        Floats acc[4];
        ConvolveGroups<4>(taps, tapCount, in, start, m, head, acc);
        for (int g = 0; g < 4; ++g) Store(out + m + g * kLanes, acc[g]);
        m += 4 * kLanes;
    }
    if (m + 2 * kLanes <= count) {
        Floats acc[2];
        ConvolveGroups<2>(taps, tapCount, in, start, m, head, acc);
        for (int g = 0; g < 2; ++g) Store(out + m + g * kLanes, acc[g]);
        m += 2 * kLanes;
    }
    if (m + kLanes <= count) {
        Floats acc[1];
        ConvolveGroups<1>(taps, tapCount, in, start, m, head, acc);
        Store(out + m, acc[0]);
    }
    if (hasTail) Store(out + tailStart, tail[0]);
}

// Writes taps[0, tapCount) with the sinc formula (fc = normalizedCutoff), then accumulates
// output[m] = taps[t] × input[m − t] + output[m] for m in [0, outputCount), t in increasing order
// with m − t ≥ 0. Exact with respect to the taps. tapCount < 1 touches nothing. When output
// overlaps input or taps, the outputs are computed one after the other as in the plain definition.
inline void AccumulateLowPassFir(float* output, int32_t outputCount, const float* input,
                                 float* taps, int32_t tapCount, float normalizedCutoff) {
    if (tapCount < 1) return;
    WriteSincTaps(taps, tapCount, normalizedCutoff);
    const int64_t outputBytes = static_cast<int64_t>(outputCount) * sizeof(float);
    const int64_t inputBytes = static_cast<int64_t>(outputCount) * sizeof(float);
    const int64_t tapBytes = static_cast<int64_t>(tapCount) * sizeof(float);
    if (Overlap(output, outputBytes, input, inputBytes) ||
        Overlap(output, outputBytes, taps, tapBytes)) {
        ConvolveSequential(taps, tapCount, input, output, outputCount);
    } else {
        ConvolveLowPass(taps, tapCount, input, output, output, outputCount);
    }
}

// The lip-sync job's anti-aliasing filter, in place on data:
//   ratio = transitionWidth / sampleRate; tapCount = the integer nearest to 3.1 / ratio (ties to
//   even), plus 1 when odd; fc = (cutoff − transitionWidth) / sampleRate;
//   data[m] = data[m] + the sinc convolution of the original data (see the top of this file).
// Takes a scratch copy of data and the taps (Temp) and releases both. A tap count that is not
// positive (a transition width beyond about 6.2 times the rate, or a non-positive rate) leaves data
// unchanged.
inline void FilterLowPassInPlace(NativeArray& data, float sampleRate, float cutoff,
                                 float transitionWidth) {
    const int32_t length = data.length;
    float* samples = static_cast<float*>(data.buffer);
    const float ratio = transitionWidth / sampleRate;
    float* copy = static_cast<float*>(TakeScratch(length));
    MemoryCopy(copy, samples, static_cast<size_t>(length) * sizeof(float));
    int32_t tapCount = RoundToInt(3.1f / ratio);
    if (tapCount < 0) tapCount = 0;
    if (tapCount & 1) tapCount += 1;
    float* taps = static_cast<float*>(TakeScratch(tapCount));
    if (tapCount != 0) {
        const float fc = (cutoff - transitionWidth) / sampleRate;
        WriteSincTaps(taps, tapCount, fc);
        ConvolveLowPass(taps, tapCount, copy, copy, samples, length);
    }
    FreeScratch(copy);
    FreeScratch(taps);
}

}  // namespace jobcore::JC_NS::lipsync
