// Loudness measures, peak normalization, ring unrolling, strided gathering and linear resampling
// of float sample buffers. Every result is exact with respect to its formula (sums run in storage
// order from 0 in both processor variants; the square root is the correctly rounded one).
#pragma once

#include <stdint.h>

#include "math/simd.h"

namespace jobcore::JC_NS::lipsync {

using namespace simd;

// Σ data[i]² for i in [0, n), added one after the other from 0 (the order is part of the result,
// so this sum is never split across lanes). 0 for n ≤ 0.
inline float SumOfSquares(const float* data, int32_t n) {
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum = sum + data[i] * data[i];
    return sum;
}

// sqrt((Σ data[i]²) / float(n)): NaN for n = 0, −0 for negative n.
inline float ComputeRms(const float* data, int32_t n) {
    return __builtin_sqrtf(SumOfSquares(data, n) / static_cast<float>(n));
}

// sqrt(Σ data[i]²); 0 for n ≤ 0.
inline float ComputeL2Norm(const float* data, int32_t n) {
    return __builtin_sqrtf(SumOfSquares(data, n));
}

// The largest |data[i]|, starting from 0; NaN elements are skipped. 0 for n ≤ 0 or all NaN. The
// maximum of a set does not depend on the order it is taken in, so the lanes take it side by side.
inline float FindPeakAmplitude(const float* data, int32_t n) {
    Floats peaks = Splat(0.0f);
    ForEachGroup(n, [&](int32_t first, int32_t count) {
        peaks = Max(Abs(LoadGroup(data + first, count)), peaks);  // a NaN keeps the running peak
    });
    alignas(32) float lanes[kLanes];
    Store(lanes, peaks);
    float peak = 0.0f;
    for (float lane : lanes) peak = lane > peak ? lane : peak;
    return peak;
}

// data[i] = data[i] × scale, exact.
inline void Scale(float* data, int32_t n, float scale) {
    TransformInPlace(data, n, [&](Floats x) { return x * Splat(scale); });
}

// With peak = FindPeakAmplitude: nothing when peak < 2^-23 (silence), else every element times
// targetPeak / peak (computed once), so that the largest magnitude becomes targetPeak (exact per
// element). Nothing for n ≤ 0.
inline void NormalizeToPeak(float* data, int32_t n, float targetPeak) {
    if (n <= 0) return;
    const float peak = FindPeakAmplitude(data, n);
    if (peak < kMachineEpsilon) return;
    Scale(data, n, targetPeak / peak);
}

// destination[i] = source[(start + i) mod n] for i in [0, n): the ring read from start on, once
// round. The start is taken modulo n into [0, n) first, so a start outside the ring wraps instead
// of reading outside it; for 0 ≤ start < n this is the plain formula. Nothing for n ≤ 0. When the
// buffers overlap, the elements are copied one after the other in increasing i.
inline void CopyFromRing(const float* source, float* destination, int32_t n, int32_t start) {
    if (n <= 0) return;
    int32_t first = start % n;
    if (first < 0) first += n;
    const int64_t bytes = static_cast<int64_t>(n) * sizeof(float);
    if (Overlap(source, bytes, destination, bytes)) {
        for (int32_t i = 0, at = first; i < n; ++i, at = at + 1 == n ? 0 : at + 1)
            destination[i] = source[at];
        return;
    }
    MemoryCopy(destination, source + first, static_cast<size_t>(n - first) * sizeof(float));
    MemoryCopy(destination + (n - first), source, static_cast<size_t>(first) * sizeof(float));
}

// The source index of element i of a strided copy: i × step in 32-bit two's complement arithmetic.
inline int32_t StridedIndex(int32_t i, int32_t step) {
    return static_cast<int32_t>(static_cast<uint32_t>(i) * static_cast<uint32_t>(step));
}

// destination[i] = source[i × step] for i in [0, n) (the index a 32-bit integer). Nothing for
// n ≤ 0. When the destination overlaps the elements read, they are copied one after the other in
// increasing i.
inline void CopyStrided(const float* source, float* destination, int32_t n, int32_t step) {
    if (n <= 0) return;
    const int32_t lastIndex = StridedIndex(n - 1, step);
    const float* lowest = lastIndex < 0 ? source + lastIndex : source;
    const int64_t span = (lastIndex < 0 ? -static_cast<int64_t>(lastIndex) : lastIndex) + 1;
    if (Overlap(lowest, span * static_cast<int64_t>(sizeof(float)), destination,
                static_cast<int64_t>(n) * sizeof(float))) {
        for (int32_t i = 0; i < n; ++i) destination[i] = source[StridedIndex(i, step)];
        return;
    }
    const Ints steps = SplatInt(step);
    ForEachGroup(n, [&](int32_t first, int32_t count) {
        if (count == kLanes) {
            Store(destination + first, Gather(source, LaneIndices(first) * steps));
        } else {
            for (int32_t i = first; i < first + count; ++i)
                destination[i] = source[StridedIndex(i, step)];
        }
    });
}

// Where a group of destination indices samples the source: x = float(i) × ratio, i0 = floor(x),
// i1 = min(i0 + 1, sourceCount − 1).
struct ResamplePositions {
    Floats x;
    Ints i0;
    Ints i1;
};

inline ResamplePositions PositionsOf(Ints indices, float ratio, int32_t sourceCount) {
    const Floats x = ToFloat(indices) * Splat(ratio);
    const Ints truncated = TruncateToInt(x);
    // floor: one less where truncation went up (a negative x with a fraction; the mask is −1)
    const Ints i0 = truncated + AsInts(Less(x, ToFloat(truncated)));
    return {x, i0, MinInt(i0 + SplatInt(1), SplatInt(sourceCount - 1))};
}

// The first count lanes of a group, one element at a time with the same arithmetic as the vector
// form (the lanes above count may name positions outside the source, so they are not read).
inline void InterpolateLanes(const float* source, const ResamplePositions& at, float* destination,
                             int32_t count) {
    alignas(32) float x[kLanes];
    alignas(32) int32_t i0[kLanes], i1[kLanes];
    Store(x, at.x);
    StoreInt(i0, at.i0);
    StoreInt(i1, at.i1);
    for (int32_t k = 0; k < count; ++k) {
        const float a = source[i0[k]], b = source[i1[k]];
        destination[k] = (b - a) * (x[k] - static_cast<float>(i0[k])) + a;
    }
}

// destination[i] for i in [0, destinationCount), linear interpolation at x = float(i) × ratio:
//     destination[i] = (source[i1] − source[i0]) × (x − float(i0)) + source[i0]   (exact),
// with i0 and i1 as in PositionsOf. The caller keeps every floor(x) inside the source. Nothing for
// destinationCount ≤ 0. When the buffers overlap, the elements are computed one after the other in
// increasing i.
inline void ResampleLinear(const float* source, int32_t sourceCount, float* destination,
                           int32_t destinationCount, float ratio) {
    if (destinationCount <= 0) return;
    if (Overlap(source, static_cast<int64_t>(sourceCount) * sizeof(float), destination,
                static_cast<int64_t>(destinationCount) * sizeof(float))) {
        for (int32_t i = 0; i < destinationCount; ++i)
            InterpolateLanes(source, PositionsOf(SplatInt(i), ratio, sourceCount), destination + i,
                             1);
        return;
    }
    ForEachGroup(destinationCount, [&](int32_t first, int32_t count) {
        const ResamplePositions at = PositionsOf(LaneIndices(first), ratio, sourceCount);
        if (count < kLanes) {
            InterpolateLanes(source, at, destination + first, count);
            return;
        }
        const Floats a = Gather(source, at.i0), b = Gather(source, at.i1);
        Store(destination + first, (b - a) * (at.x - ToFloat(at.i0)) + a);
    });
}

}  // namespace jobcore::JC_NS::lipsync
