// The forward FFT and the magnitude spectrum built on it.
//
// ForwardFft is a recursive radix-2 decimation in time, in place, without bit reversal or scaling.
// A node of size n transforms its even-indexed and odd-indexed halves (size n / 2 each, integer
// division) and combines them with the butterflies
//     angle = (float(k) × −6.2831855) / float(n), c = cos(angle), s = sin(angle)
//     t = odd[k] × (c + i·s), out[k] = even[k] + t, out[k + n/2] = even[k] − t.
// When n is odd, element n − 1 of the node is neither read by the butterflies nor written: it keeps
// its input value. Results are exact with respect to that definition (every operation is the one
// IEEE operation it names; sine and cosine are SLEEF's 3.5-ulp single-precision functions).
//
// How this implementation computes the same bits faster: all nodes of one recursion depth have
// the same size, so each depth's twiddle factors are computed once per call (vector sine and
// cosine, same angle expression); and the recursion runs out of place from one copy of the input,
// the children writing straight into the two halves of their parent's output, where the butterflies
// then run in place. One scratch workspace per call replaces the allocations per recursion node.
#pragma once

#include <stdint.h>

#include "frame/dispatchers.h"
#include "frame/scratch.h"
#include "math/simd.h"

namespace jobcore::JC_NS::lipsync {

using namespace simd;

// The twiddle factors of one recursion depth (size n: n / 2 of each).
struct FftDepth {
    const float* cosines;
    const float* sines;
};

// cos and sin of (float(k) × −6.2831855) / float(size) for k in [0, size / 2).
inline void WriteTwiddles(float* cosines, float* sines, int32_t size) {
    const Floats sizeAsFloat = Splat(static_cast<float>(size));
    ForEachGroup(size / 2, [&](int32_t first, int32_t count) {
        const Floats angle = (ToFloat(LaneIndices(first)) * Splat(-kTwoPi)) / sizeAsFloat;
        StoreGroup(cosines + first, Cos(angle), count);
        StoreGroup(sines + first, Sin(angle), count);
    });
}

// Combines the transformed halves re/im[0, half) and re/im[half, 2·half) in place.
inline void Butterflies(float* re, float* im, int32_t half, const FftDepth& depth) {
    int32_t k = 0;
    for (; k + kLanes <= half; k += kLanes) {
        const Floats evenRe = Load(re + k), evenIm = Load(im + k);
        const Floats oddRe = Load(re + k + half), oddIm = Load(im + k + half);
        const Floats c = Load(depth.cosines + k), s = Load(depth.sines + k);
        const Floats tRe = oddRe * c - oddIm * s;
        const Floats tIm = oddRe * s + oddIm * c;
        Store(re + k, evenRe + tRe);
        Store(im + k, evenIm + tIm);
        Store(re + k + half, evenRe - tRe);
        Store(im + k + half, evenIm - tIm);
    }
    for (; k < half; ++k) {
        const float evenRe = re[k], evenIm = im[k];
        const float oddRe = re[k + half], oddIm = im[k + half];
        const float c = depth.cosines[k], s = depth.sines[k];
        const float tRe = oddRe * c - oddIm * s;
        const float tIm = oddRe * s + oddIm * c;
        re[k] = evenRe + tRe;
        im[k] = evenIm + tIm;
        re[k + half] = evenRe - tRe;
        im[k + half] = evenIm - tIm;
    }
}

// Transforms the size elements src[0], src[stride], ..., src[(size − 1)·stride] into dst[0, size).
inline void TransformNode(const float* srcRe, const float* srcIm, int64_t stride, int32_t size,
                          float* dstRe, float* dstIm, const FftDepth* depth) {
    const int32_t half = size / 2;
    if (half == 1) {  // both halves are single elements, their own transforms
        dstRe[0] = srcRe[0], dstIm[0] = srcIm[0];
        dstRe[1] = srcRe[stride], dstIm[1] = srcIm[stride];
    } else {
        TransformNode(srcRe, srcIm, 2 * stride, half, dstRe, dstIm, depth + 1);
        TransformNode(srcRe + stride, srcIm + stride, 2 * stride, half, dstRe + half, dstIm + half,
                      depth + 1);
    }
    Butterflies(dstRe, dstIm, half, *depth);
    if (size & 1) {  // the last element of an odd node passes through
        dstRe[size - 1] = srcRe[(size - 1) * stride];
        dstIm[size - 1] = srcIm[(size - 1) * stride];
    }
}

// In-place forward transform of re/im[0, n) (see the top of this file). n < 2 leaves both buffers
// unchanged. Takes one scratch block of at most 4n floats (Temp) and releases it before returning.
inline void ForwardFft(float* re, float* im, int32_t n) {
    if (n < 2) return;
    FftDepth depths[32];
    int32_t depthCount = 0;
    int32_t twiddleCount = 0;
    for (int32_t size = n; size >= 2; size /= 2) {
        ++depthCount;
        twiddleCount += size / 2;
    }
    float* work = static_cast<float*>(TakeScratch(2 * n + 2 * twiddleCount));
    float* inputRe = work;
    float* inputIm = work + n;
    float* cosines = work + 2 * n;
    float* sines = cosines + twiddleCount;
    MemoryCopy(inputRe, re, static_cast<size_t>(n) * sizeof(float));
    MemoryCopy(inputIm, im, static_cast<size_t>(n) * sizeof(float));
    for (int32_t d = 0, size = n, offset = 0; d < depthCount; ++d, offset += size / 2, size /= 2) {
        WriteTwiddles(cosines + offset, sines + offset, size);
        depths[d] = FftDepth{cosines + offset, sines + offset};
    }
    TransformNode(inputRe, inputIm, 1, n, re, im, depths);
    FreeScratch(work);
}

// spectrum[j] = sqrt(im[j]² + re[j]²) for j in [0, n), exact per element.
inline void WriteMagnitudes(float* spectrum, const float* re, const float* im, int32_t n) {
    ForEachGroup(n, [&](int32_t first, int32_t count) {
        const Floats r = LoadGroup(re + first, count), i = LoadGroup(im + first, count);
        StoreGroup(spectrum + first, Sqrt(i * i + r * r), count);
    });
}

// spectrum[j] = |FFT(input)[j]| for all n bins (the mirrored upper half included), through the FFT
// EntryPoint. n = 0 writes nothing; a negative n counts as 0. The real and imaginary work arrays
// are Temp scratch, released before returning.
inline void ComputeMagnitudeSpectrum(const float* input, float* spectrum, int32_t n) {
    if (n < 0) n = 0;
    float* re = static_cast<float*>(TakeScratch(n));
    float* im = static_cast<float*>(TakeScratch(n));
    MemoryCopy(re, input, static_cast<size_t>(n) * sizeof(float));
    dispatchers::ForwardFftA(re, im, n);
    WriteMagnitudes(spectrum, re, im, n);
    FreeScratch(re);
    FreeScratch(im);
}

}  // namespace jobcore::JC_NS::lipsync
