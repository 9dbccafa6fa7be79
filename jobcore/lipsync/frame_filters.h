// The Hamming window and the pre-emphasis filter on a frame of samples.
#pragma once

#include <stdint.h>

#include "math/simd.h"

namespace jobcore::JC_NS::lipsync {

using namespace simd;

// data[i] = (0.54 + (−0.46) × cos((float(i) / float(n − 1)) × 6.2831855)) × data[i] for i in [0,
// n), the cosine within 3.5 ulp, everything else exact. The first and last samples get the weight
// 0.08; n = 1 turns the sample into NaN (0 / 0 phase). Nothing for n ≤ 0.
inline void ApplyHammingWindow(float* data, int32_t n) {
    const Floats divisor = Splat(static_cast<float>(n - 1));
    ForEachGroup(n, [&](int32_t first, int32_t count) {
        const Floats phase = (ToFloat(LaneIndices(first)) / divisor) * Splat(kTwoPi);
        const Floats weight = Splat(0.54f) + Splat(-0.46f) * Cos(phase);
        StoreGroup(data + first, weight * LoadGroup(data + first, count), count);
    });
}

// output[i] = input[i] − coefficient × input[i − 1] for i in [1, n), exact; output[0] is not
// written, and n < 2 writes nothing. The two buffers are meant not to overlap; when they do, the
// elements are still computed one after the other in increasing i, each from what input holds at
// that moment, so both processor variants give the same result.
inline void ApplyPreEmphasis(float* output, const float* input, int32_t n, float coefficient) {
    if (n < 2) return;
    const int64_t bytes = static_cast<int64_t>(n) * sizeof(float);
    if (Overlap(output, bytes, input, bytes)) {
        for (int32_t i = 1; i < n; ++i) output[i] = input[i] - coefficient * input[i - 1];
        return;
    }
    const Floats c = Splat(coefficient);
    ForEachGroup(n - 1, [&](int32_t first, int32_t count) {
        const Floats current = LoadGroup(input + first + 1, count);
        const Floats previous = LoadGroup(input + first, count);
        StoreGroup(output + first + 1, current - c * previous, count);
    });
}

}  // namespace jobcore::JC_NS::lipsync
