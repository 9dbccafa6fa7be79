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

// The samples a convolution reads, for outputs taken every step-th sample (step 1: every sample).
// Output i stands for sample m = i·step and takes the taps t ≤ m; tap t reads in[i·step − t],
// element i − back(t) of phase(t), where phase(t) = (−t) mod step, back(t) = (t + phase(t)) / step,
// and phase p holds the samples q·step + p (q = 0, 1, ...). With step 1 the one phase is the
// signal.
inline constexpr int32_t kMaxLowPassStep = 16;
struct ConvolutionInput {
    const float* samples;  // the signal itself
    int32_t step;
    const float* phases[kMaxLowPassStep];
    int32_t phaseLengths[kMaxLowPassStep];
};

inline ConvolutionInput EverySample(const float* samples, int32_t count) {
    ConvolutionInput input{};
    input.samples = samples;
    input.step = 1;
    input.phases[0] = samples;
    input.phaseLengths[0] = count;
    return input;
}

// The phase and the distance back of tap t, stepped from tap to tap in increasing t.
struct TapPosition {
    int32_t phase;
    int32_t back;
    void Next(int32_t step) {
        if (phase == 0) {
            phase = step - 1;
            ++back;
        } else {
            --phase;
        }
    }
};

// The plain form of the convolution, one output after the other and one tap after the other, each
// step written back to out[i] (which holds the start values on entry). It is what the vector form
// computes, and what runs when the buffers overlap: every read then sees what earlier steps wrote.
inline void ConvolveSequential(const float* taps, int32_t tapCount, const float* in, int32_t step,
                               float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const int64_t m = int64_t{i} * step;
        for (int32_t t = 0; t < tapCount && t <= m; ++t) out[i] = taps[t] * in[m - t] + out[i];
    }
}

// The sums of the Groups × kLanes consecutive outputs from i0 on, into acc (the outputs lie inside
// [0, count) with count ≥ kLanes). heads[p] holds kLanes zeros followed by the first kLanes
// elements of phase p: the lanes of a group that reach before a phase's start read it, and keep
// their sum unchanged for that tap.
template <int Groups>
inline void ConvolveGroups(const float* taps, int32_t tapCount, const ConvolutionInput& in,
                           const float* const* heads, const float* start, int32_t i0,
                           Floats (&acc)[Groups]) {
    // The sums stay in registers (acc is the caller's memory, which the compiler cannot assume
    // apart from the input), and go to acc once at the end.
    Floats sums[Groups];
#pragma clang loop unroll(full)
    for (int g = 0; g < Groups; ++g) sums[g] = Load(start + i0 + g * kLanes);
    const int32_t step = in.step;
    // Taps that every lane of every group has: t ≤ i0·step.
    const int64_t firstSample = int64_t{i0} * step;
    const int32_t commonEnd =
        static_cast<int32_t>((firstSample < tapCount - 1 ? firstSample : tapCount - 1) + 1);
    TapPosition position{0, 0};
    int32_t t = 0;
    if (step == 1) {  // one phase, back(t) = t
        for (; t < commonEnd; ++t) {
            const Floats w = Splat(taps[t]);
            const float* x = in.samples + (i0 - t);
#pragma clang loop unroll(full)
            for (int g = 0; g < Groups; ++g) sums[g] = w * Load(x + g * kLanes) + sums[g];
        }
        position.back = t;
    } else {
        for (; t < commonEnd; ++t, position.Next(step)) {
            const Floats w = Splat(taps[t]);
            const float* x = in.phases[position.phase] + (i0 - position.back);
#pragma clang loop unroll(full)
            for (int g = 0; g < Groups; ++g) sums[g] = w * Load(x + g * kLanes) + sums[g];
        }
    }
    // The start of the signal: lane i of group g takes tap t only when back(t) ≤ i.
    const int64_t lastSample = int64_t{i0 + Groups * kLanes - 1} * step;
    const int32_t rampEnd =
        static_cast<int32_t>((lastSample < tapCount - 1 ? lastSample : tapCount - 1) + 1);
    for (; t < rampEnd; ++t, position.Next(step)) {
        const Floats w = Splat(taps[t]);
        const float* phase = in.phases[position.phase];
#pragma clang loop unroll(full)
        for (int g = 0; g < Groups; ++g) {
            const int32_t groupStart = i0 + g * kLanes;
            const int32_t first = groupStart - position.back;  // phase element of the first lane
            if (first >= 0) {
                sums[g] = w * Load(phase + first) + sums[g];
            } else if (first > -kLanes) {
                const Floats x = Load(heads[position.phase] + kLanes + first);
                const Floats taken = GreaterOrEqual(ToFloat(LaneIndices(groupStart)),
                                                    Splat(static_cast<float>(position.back)));
                sums[g] = Select(taken, w * x + sums[g], sums[g]);
            }
        }
    }
#pragma clang loop unroll(full)
    for (int g = 0; g < Groups; ++g) acc[g] = sums[g];
}

// out[i] for i in [0, count), as defined at the top of this file for the outputs every in.step-th
// sample. out must hold the start values on entry, and start is where the vector form reads them
// from: out itself or an equal copy (every start value is read before its output is written).
// in.samples must not overlap out.
inline void ConvolveLowPass(const float* taps, int32_t tapCount, const ConvolutionInput& in,
                            const float* start, float* out, int32_t count) {
    if (tapCount < 1 || count < 1) return;
    if (count < kLanes) {
        ConvolveSequential(taps, tapCount, in.samples, in.step, out, count);
        return;
    }
    alignas(32) float headStorage[kMaxLowPassStep][2 * kLanes] = {};
    const float* heads[kMaxLowPassStep];
    for (int32_t p = 0; p < in.step; ++p) {
        const int32_t length = in.phaseLengths[p] < kLanes ? in.phaseLengths[p] : kLanes;
        MemoryCopy(headStorage[p] + kLanes, in.phases[p],
                   static_cast<size_t>(length) * sizeof(float));
        heads[p] = headStorage[p];
    }

    // A count that is not a whole number of groups ends with one group that overlaps the one before
    // it; it is computed first (from the untouched start values) and stored last.
    const int32_t tailStart = count - kLanes;
    const bool hasTail = count % kLanes != 0;
    Floats tail[1];
    if (hasTail) ConvolveGroups<1>(taps, tapCount, in, heads, start, tailStart, tail);

    int32_t i = 0;
    for (; i + 8 * kLanes <= count; i += 8 * kLanes) {
        Floats acc[8];
        ConvolveGroups<8>(taps, tapCount, in, heads, start, i, acc);
        for (int g = 0; g < 8; ++g) Store(out + i + g * kLanes, acc[g]);
    }
    if (i + 4 * kLanes <= count) {
        Floats acc[4];
        ConvolveGroups<4>(taps, tapCount, in, heads, start, i, acc);
        for (int g = 0; g < 4; ++g) Store(out + i + g * kLanes, acc[g]);
        i += 4 * kLanes;
    }
    if (i + 2 * kLanes <= count) {
        Floats acc[2];
        ConvolveGroups<2>(taps, tapCount, in, heads, start, i, acc);
        for (int g = 0; g < 2; ++g) Store(out + i + g * kLanes, acc[g]);
        i += 2 * kLanes;
    }
    if (i + kLanes <= count) {
        Floats acc[1];
        ConvolveGroups<1>(taps, tapCount, in, heads, start, i, acc);
        Store(out + i, acc[0]);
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
        ConvolveSequential(taps, tapCount, input, 1, output, outputCount);
    } else {
        ConvolveLowPass(taps, tapCount, EverySample(input, outputCount), output, output,
                        outputCount);
    }
}

// The tap count of the lip-sync job's anti-aliasing filter: the integer nearest to 3.1 / ratio
// (ties to even), ratio = transitionWidth / sampleRate, plus 1 when odd; 0 when not positive.
inline int32_t LowPassTapCount(float sampleRate, float transitionWidth) {
    const float ratio = transitionWidth / sampleRate;
    int32_t tapCount = RoundToInt(3.1f / ratio);
    if (tapCount < 0) tapCount = 0;
    if (tapCount & 1) tapCount += 1;
    return tapCount;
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
    float* copy = static_cast<float*>(TakeScratch(length));
    MemoryCopy(copy, samples, static_cast<size_t>(length) * sizeof(float));
    const int32_t tapCount = LowPassTapCount(sampleRate, transitionWidth);
    float* taps = static_cast<float*>(TakeScratch(tapCount));
    if (tapCount != 0) {
        WriteSincTaps(taps, tapCount, (cutoff - transitionWidth) / sampleRate);
        ConvolveLowPass(taps, tapCount, EverySample(copy, length), copy, samples, length);
    }
    FreeScratch(copy);
    FreeScratch(taps);
}

// FilterLowPassInPlace followed by taking every step-th sample, computing only the samples it
// keeps: returns a new Temp array (the caller disposes it) of length / step samples, sample i being
// what FilterLowPassInPlace leaves in data[i·step], the same sum in the same order. data is left
// unchanged. Takes its scratch arrays in the same order as FilterLowPassInPlace and then the
// sample-rate conversion do (a copy of data, here as its step phases one after the other; the
// taps; the result) and releases the copy and the taps. step is in [1, kMaxLowPassStep].
inline NativeArray FilterLowPassEveryStep(const NativeArray& data, float sampleRate, float cutoff,
                                          float transitionWidth, int32_t step) {
    const int32_t length = data.length;
    const float* samples = static_cast<const float*>(data.buffer);
    float* copy = static_cast<float*>(TakeScratch(length));
    ConvolutionInput input{};
    input.samples = samples;
    input.step = step;
    for (int32_t p = 0, offset = 0; p < step; ++p) {
        float* phase = copy + offset;
        int32_t q = 0;
        for (int32_t m = p; m < length; m += step) phase[q++] = samples[m];
        input.phases[p] = phase;
        input.phaseLengths[p] = q;
        offset += q;
    }
    const int32_t tapCount = LowPassTapCount(sampleRate, transitionWidth);
    float* taps = static_cast<float*>(TakeScratch(tapCount));
    NativeArray kept = TakeScratchArray(length / step);
    float* out = static_cast<float*>(kept.buffer);
    MemoryCopy(out, input.phases[0], static_cast<size_t>(kept.length) * sizeof(float));
    if (tapCount != 0) {
        WriteSincTaps(taps, tapCount, (cutoff - transitionWidth) / sampleRate);
        ConvolveLowPass(taps, tapCount, input, out, out, kept.length);
    }
    FreeScratch(copy);
    FreeScratch(taps);
    return kept;
}

}  // namespace jobcore::JC_NS::lipsync
