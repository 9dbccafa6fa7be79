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
// How this implementation computes the same bits faster. All nodes of one recursion depth d have
// the same size s(d) (s(0) = n, s(d + 1) = s(d) / 2), and node r of depth d (r < 2^d) transforms
// the inputs r + j·2^d for j < s(d). The depths run from the deepest up, each one out of place
// (the Stockham order): a depth keeps the outputs of its nodes interleaved, element j of node r at
// j·2^d + r, so that one butterfly step reads its even and odd inputs, and writes its two outputs,
// as runs of consecutive elements across the nodes. The deepest depth's nodes are single input
// elements, the input itself; an odd node's last element is its input element r + (s(d) − 1)·2^d,
// copied. Each butterfly computes exactly the operations above; only the order in which
// independent butterflies run differs. The twiddle factors of a depth are computed once per call
// with the same angle expression and SLEEF form, and a depth whose parent has an even size reuses
// every second twiddle of its parent: float(2k)·−6.2831855 / float(s) and float(k)·−6.2831855 /
// float(s / 2) are the same float (both scale by an exact factor 2), so the angle, and thus the
// sine and cosine, are bit for bit the same. So only the top depth and the depths below an odd size
// compute theirs; no twiddle outlives the call. One scratch workspace per call replaces the
// allocations per recursion node.
#pragma once

#include <stdint.h>

#include "frame/dispatchers.h"
#include "frame/scratch.h"
#include "math/simd.h"

namespace jobcore::JC_NS::lipsync {

using namespace simd;

// Complex values as separate real and imaginary arrays.
struct SplitComplex {
    float* re;
    float* im;
};
struct ConstSplitComplex {
    const float* re;
    const float* im;
};

// One depth of the transform: its node size, its node count (2^depth) and where its twiddle factors
// lie: twiddle k (k < size / 2) at cosines/sines[k × twiddleStride].
struct FftLevel {
    int32_t size;
    int32_t nodes;
    const float* cosines;
    const float* sines;
    int32_t twiddleStride;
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

// The butterfly of the definition: t = odd × (c + i·s), low = even + t, high = even − t; V is float
// or Floats (the same operations per lane).
template <class V>
struct ButterflyOutputs {
    V lowRe, lowIm, highRe, highIm;
};
template <class V>
inline ButterflyOutputs<V> Butterfly(V evenRe, V evenIm, V oddRe, V oddIm, V c, V s) {
    const V tRe = oddRe * c - oddIm * s;
    const V tIm = oddRe * s + oddIm * c;
    return {evenRe + tRe, evenIm + tIm, evenRe - tRe, evenIm - tIm};
}

// The butterflies of twiddle k of a depth, one node r at a time: the inputs at (2k)·nodes + r and
// (2k + 1)·nodes + r of src, the outputs at k·nodes + r and (k + size / 2)·nodes + r of dst.
inline void ButterfliesOneByOne(const FftLevel& level, ConstSplitComplex src, SplitComplex dst,
                                int32_t k) {
    const int64_t m = level.nodes, half = level.size / 2;
    const int64_t t = int64_t{k} * level.twiddleStride;
    const float c = level.cosines[t], s = level.sines[t];
    for (int64_t r = 0; r < m; ++r) {
        const int64_t even = 2 * m * k + r, odd = even + m, low = m * k + r,
                      high = m * (k + half) + r;
        const auto out = Butterfly(src.re[even], src.im[even], src.re[odd], src.im[odd], c, s);
        dst.re[low] = out.lowRe;
        dst.im[low] = out.lowIm;
        dst.re[high] = out.highRe;
        dst.im[high] = out.highIm;
    }
}

// A depth with at least kLanes nodes (a power of two, so a whole number of vectors): one twiddle
// per step, broadcast over kLanes consecutive nodes.
inline void CombineWide(const FftLevel& level, ConstSplitComplex src, SplitComplex dst) {
    const int64_t m = level.nodes, half = level.size / 2;
    for (int64_t k = 0; k < half; ++k) {
        const int64_t t = k * level.twiddleStride;
        const Floats c = Splat(level.cosines[t]), s = Splat(level.sines[t]);
        const int64_t even = 2 * m * k, odd = even + m, low = m * k, high = m * (k + half);
        for (int64_t r = 0; r < m; r += kLanes) {
            const auto out = Butterfly(Load(src.re + even + r), Load(src.im + even + r),
                                       Load(src.re + odd + r), Load(src.im + odd + r), c, s);
            Store(dst.re + low + r, out.lowRe);
            Store(dst.im + low + r, out.lowIm);
            Store(dst.re + high + r, out.highRe);
            Store(dst.im + high + r, out.highIm);
        }
    }
}

// A depth with kNodes < kLanes nodes and twiddle stride kStride: a vector covers kLanes / kNodes
// twiddles, their inputs split out of two vectors of runs of kNodes elements (even, odd, even, ...)
// and each twiddle repeated over its nodes. The twiddles left over run one by one. Reads up to
// kLanes floats from the twiddle position of the step (the twiddle arrays are padded for it).
template <int kNodes, int kStride>
inline void CombineNarrow(const FftLevel& level, ConstSplitComplex src, SplitComplex dst) {
    constexpr int32_t kStep = kLanes / kNodes;
    const int32_t half = level.size / 2;
    int32_t k = 0;
    for (; k + kStep <= half; k += kStep) {
        const int64_t in = int64_t{2 * kNodes} * k;
        Floats evenRe, oddRe, evenIm, oddIm;
        SplitRuns<kNodes>(Load(src.re + in), Load(src.re + in + kLanes), evenRe, oddRe);
        SplitRuns<kNodes>(Load(src.im + in), Load(src.im + in + kLanes), evenIm, oddIm);
        const int64_t t = int64_t{kStride} * k;
        const auto out =
            Butterfly(evenRe, evenIm, oddRe, oddIm, LoadRuns<kNodes, kStride>(level.cosines + t),
                      LoadRuns<kNodes, kStride>(level.sines + t));
        const int64_t low = int64_t{kNodes} * k, high = int64_t{kNodes} * (k + half);
        Store(dst.re + low, out.lowRe);
        Store(dst.im + low, out.lowIm);
        Store(dst.re + high, out.highRe);
        Store(dst.im + high, out.highIm);
    }
    for (; k < half; ++k) ButterfliesOneByOne(level, src, dst, k);
}

// The butterflies of one depth, from its children's outputs in src into dst. (The twiddle stride of
// a depth with fewer than kLanes nodes is at most its node count.)
inline void CombineLevel(const FftLevel& level, ConstSplitComplex src, SplitComplex dst) {
    const int32_t stride = level.twiddleStride;
    if (level.nodes >= kLanes) {
        CombineWide(level, src, dst);
    } else if (level.nodes == 1) {
        CombineNarrow<1, 1>(level, src, dst);
    } else if (level.nodes == 2) {
        if (stride == 1)
            CombineNarrow<2, 1>(level, src, dst);
        else
            CombineNarrow<2, 2>(level, src, dst);
    } else if constexpr (kLanes > 4) {  // 4 nodes
        if (stride == 1)
            CombineNarrow<4, 1>(level, src, dst);
        else if (stride == 2)
            CombineNarrow<4, 2>(level, src, dst);
        else
            CombineNarrow<4, 4>(level, src, dst);
    }
}

// Whether a depth below a parent of parentSize (1 for the top) computes its own twiddles:
// at the top and below an odd size. Below an even size it takes every second twiddle of its parent.
inline bool ComputesTwiddles(int32_t parentSize) {
    return (parentSize & 1) != 0;
}

// In-place forward transform of re/im[0, n) (see the top of this file). n < 2 leaves both buffers
// unchanged. Takes one scratch block (Temp) of about 3n floats, a buffer for the depths that the
// output arrays do not take and the twiddle factors, and releases it before returning.
//
// Depth d writes into the output arrays when d is even, into the spare buffer when it is odd, and
// reads what the depth below it wrote. No copy of the input is needed: the deepest depth (node size
// 2 or 3, one butterfly per node) reads the input in the output arrays and writes only the elements
// it read, and the elements that pass through an odd depth d, [(s(d) − 1)·2^d, s(d)·2^d), lie above
// every element the depths below it write ([0, s(d + 1)·2^(d + 1)) = [0, (s(d) − 1)·2^d)), so they
// still hold the input when depth d copies them.
inline void ForwardFft(float* re, float* im, int32_t n) {
    if (n < 2) return;
    FftLevel levels[32];
    int32_t depthCount = 0;
    int64_t twiddleCount = 0;
    for (int32_t size = n, parentSize = 1; size >= 2; parentSize = size, size /= 2) {
        if (ComputesTwiddles(parentSize)) twiddleCount += size / 2;
        ++depthCount;
    }
    const int64_t tableLength = twiddleCount + kLanes;  // padded for CombineNarrow's reads
    float* work = static_cast<float*>(TakeScratch(2 * int64_t{n} + 2 * tableLength));
    const SplitComplex output{re, im};
    const SplitComplex spare{work, work + n};
    float* cosines = work + 2 * int64_t{n};
    float* sines = cosines + tableLength;

    int64_t tableOffset = 0;
    for (int32_t d = 0, size = n, parentSize = 1; d < depthCount;
         ++d, parentSize = size, size /= 2) {
        FftLevel& level = levels[d];
        level.size = size;
        level.nodes = int32_t{1} << d;
        if (ComputesTwiddles(parentSize)) {
            WriteTwiddles(cosines + tableOffset, sines + tableOffset, size);
            level.cosines = cosines + tableOffset;
            level.sines = sines + tableOffset;
            level.twiddleStride = 1;
            tableOffset += size / 2;
        } else {
            const FftLevel& parent = levels[d - 1];
            level.cosines = parent.cosines;
            level.sines = parent.sines;
            level.twiddleStride = 2 * parent.twiddleStride;
        }
    }

    for (int32_t d = depthCount - 1; d >= 0; --d) {
        const FftLevel& level = levels[d];
        const SplitComplex src = d == depthCount - 1 || (d + 1) % 2 == 0 ? output : spare;
        const SplitComplex dst = d % 2 == 0 ? output : spare;
        CombineLevel(level, ConstSplitComplex{src.re, src.im}, dst);
        if ((level.size & 1) && dst.re != re) {  // the last element of each odd node passes through
            const int64_t last = int64_t{level.size - 1} * level.nodes;
            const size_t bytes = static_cast<size_t>(level.nodes) * sizeof(float);
            MemoryCopy(dst.re + last, re + last, bytes);
            MemoryCopy(dst.im + last, im + last, bytes);
        }
    }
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
