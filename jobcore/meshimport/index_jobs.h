// Index and topology jobs: offsets added to indices, triangle lists with reversed winding from
// indexed lists, strips and fans, indices generated for primitives without an index array, and the
// index readers of the scatter job. All arithmetic on index values wraps modulo 2^32 (2^16 for the
// 16-bit offset job); nothing is checked, the ranges and buffers are trusted.
//
// Every triangle written has the opposite winding of the source primitive's triangle, so that
// geometry mirrored in x (element conversion) keeps facing outward. In terms of the primitive's
// vertex sequence s and its triangle t, the jobs write:
//
//   list        (s[3t], s[3t+2], s[3t+1])                  indexed: ReversedTriangles
//               (3t+2, 3t+1, 3t)                            generated: ReversedListSequence
//   strip       even t: (s[t+1], s[t], s[t+2])
//               odd t:  (s[t+2], s[t], s[t+1])              StripTriangles, StripSequence
//   fan         (s[t+2], s[t+1], s[0])                      FanTriangles, FanSequence
//
// A triangle (a, b, c) occupies destination 3t, 3t + 1, 3t + 2.
#pragma once

#include <stdint.h>

#include "base/memory.h"
#include "base/variant.h"
#include "math/simd.h"
#include "meshimport/element_jobs.h"
#include "meshimport/job_records.h"

namespace jobcore::JC_NS::meshimport {

using namespace ::jobcore::meshimport;
using namespace simd;

template <class T>
inline T LoadValue(const void* address) {
    T value;
    MemoryCopy(&value, address, sizeof value);
    return value;
}

template <class T>
inline void StoreValue(void* address, T value) {
    MemoryCopy(address, &value, sizeof value);
}

// ---- index sources ------------------------------------------------------------------------------

// A packed index array of T, each element widened to int32 (sign- or zero-extended by type).
template <class T>
struct IndexArray {
    const void* data;
    int32_t operator[](int64_t k) const {
        return static_cast<int32_t>(
            LoadValue<T>(static_cast<const char*>(data) + k * int64_t{sizeof(T)}));
    }
};

// ---- triangle patterns: Corner(s, t, m) is corner m of output triangle t ------------------------

struct ReversedTriangles {
    template <class Source>
    static int32_t Corner(const Source& s, int64_t t, int m) {
        return s[3 * t + (m == 0 ? 0 : 3 - m)];
    }
};

struct StripTriangles {
    template <class Source>
    static int32_t Corner(const Source& s, int64_t t, int m) {
        if (m == 0) return s[t + (t & 1) + 1];
        if (m == 1) return s[t];
        return s[2 * (t >> 1) + 2];
    }
};

struct FanTriangles {
    template <class Source>
    static int32_t Corner(const Source& s, int64_t t, int m) {
        if (m == 0) return s[t + 2];
        if (m == 1) return s[t + 1];
        return s[0];
    }
};

// ---- generated indices (D1): destination[i] for output index i ----------------------------------

// The patterns above over a primitive without an index array (s[k] = k) repeat with a period:
// with q = i div kPeriod and r = i mod kPeriod, output index i is
//     kSlope·q + kOffsets[r] where kFollows[r], else kOffsets[r]
// in wrapping 32-bit arithmetic.
struct IdentitySequence {  // i
    static constexpr uint32_t kPeriod = 1, kSlope = 1;
    static constexpr uint32_t kOffsets[] = {0};
    static constexpr bool kFollows[] = {true};
};
struct ReversedListSequence {  // triangle t: (3t + 2, 3t + 1, 3t)
    static constexpr uint32_t kPeriod = 3, kSlope = 3;
    static constexpr uint32_t kOffsets[] = {2, 1, 0};
    static constexpr bool kFollows[] = {true, true, true};
};
struct StripSequence {  // triangles 2j and 2j + 1: (2j + 1, 2j, 2j + 2), (2j + 3, 2j + 1, 2j + 2)
    static constexpr uint32_t kPeriod = 6, kSlope = 2;
    static constexpr uint32_t kOffsets[] = {1, 0, 2, 3, 1, 2};
    static constexpr bool kFollows[] = {true, true, true, true, true, true};
};
struct FanSequence {  // triangle t: (t + 2, t + 1, 0)
    static constexpr uint32_t kPeriod = 3, kSlope = 1;
    static constexpr uint32_t kOffsets[] = {2, 1, 0};
    static constexpr bool kFollows[] = {true, true, false};
};

// A vector step writes two groups of lanes: with one group per step the SSE2 loop is bound by its
// own instructions on arrays in the caches (bench/meshimport).
inline constexpr int32_t kSequenceStep = 2 * kLanes;

// A vector step from i starts at phase p = i mod kPeriod; its lane k is kSlope·q (q = i div
// kPeriod) masked by follows[p][k], plus added[p][k]: the same sum as the one-index form, as
// (p + k) div kPeriod further periods and residue (p + k) mod kPeriod.
template <class Sequence>
struct SequenceLanes {
    alignas(32) int32_t follows[Sequence::kPeriod][kSequenceStep];
    alignas(32) uint32_t added[Sequence::kPeriod][kSequenceStep];
};
template <class Sequence>
constexpr SequenceLanes<Sequence> MakeSequenceLanes() {
    SequenceLanes<Sequence> lanes{};
    for (uint32_t phase = 0; phase < Sequence::kPeriod; ++phase) {
        for (uint32_t k = 0; k < uint32_t{kSequenceStep}; ++k) {
            const uint32_t periods = (phase + k) / Sequence::kPeriod;
            const uint32_t r = (phase + k) % Sequence::kPeriod;
            const bool follows = Sequence::kFollows[r];
            lanes.follows[phase][k] = follows ? -1 : 0;
            lanes.added[phase][k] =
                (follows ? Sequence::kSlope * periods : 0) + Sequence::kOffsets[r];
        }
    }
    return lanes;
}

// kSequenceStep output indices per step with vectors, one at a time for the remainder.
template <class Sequence>
struct VectorSequence {
    static constexpr SequenceLanes<Sequence> kLanesOfPhase = MakeSequenceLanes<Sequence>();

    static int32_t At(int32_t i) {
        const uint32_t q = static_cast<uint32_t>(i) / Sequence::kPeriod;
        const uint32_t r = static_cast<uint32_t>(i) % Sequence::kPeriod;
        const uint32_t along = Sequence::kFollows[r] ? Sequence::kSlope * q : 0;
        return static_cast<int32_t>(along + Sequence::kOffsets[r]);
    }
    static void Step(int32_t* destination, int32_t i) {
        const uint32_t phase = static_cast<uint32_t>(i) % Sequence::kPeriod;
        const Ints along = SplatInt(static_cast<int32_t>(
            Sequence::kSlope * (static_cast<uint32_t>(i) / Sequence::kPeriod)));
        for (int32_t g = 0; g < kSequenceStep; g += kLanes) {
            const Ints follows = LoadInts(kLanesOfPhase.follows[phase] + g);
            StoreInt(destination + g,
                     AndInt(along, follows) + LoadInts(kLanesOfPhase.added[phase] + g));
        }
    }
    static void Generate(int32_t* destination, int32_t begin, int32_t end) {
        RunVectorSteps<kSequenceStep>(
            begin, end, [&](int32_t i) { StoreValue(destination + i, At(i)); },
            [&](int32_t i) { Step(destination + i, i); });
    }
};

// Parallel-for body over output indices: the generator's indices written to destination[i] for
// every i of the range.
template <class Generator>
inline void GenerateIndices(LayoutD1& record, int32_t begin, int32_t end) {
    Generator::Generate(static_cast<int32_t*>(record.destination), begin, end);
}

// ---- triangles from an index array --------------------------------------------------------------

inline const void* IndexSourceOf(const LayoutP2& job) {
    return job.source;
}
inline void* IndexDestinationOf(const LayoutP2& job) {
    return job.destination;
}
inline const void* IndexSourceOf(const LayoutN2& job) {
    return job.source.buffer;
}
inline void* IndexDestinationOf(const LayoutN2& job) {
    return job.destination.buffer;
}

// Parallel-for body over triangles: triangle t of the pattern over the Index array of the record
// written as three int32 at destination 3t, 3t + 1, 3t + 2.
template <class Pattern, class Index, class Layout>
inline void ExpandTriangles(Layout& record, int32_t begin, int32_t end) {
    const Layout job = record;
    const IndexArray<Index> source{IndexSourceOf(job)};
    int32_t* destination = static_cast<int32_t*>(IndexDestinationOf(job));
    for (int64_t t = begin; t < end; ++t) {
        const int32_t triangle[3] = {Pattern::Corner(source, t, 0), Pattern::Corner(source, t, 1),
                                     Pattern::Corner(source, t, 2)};
        MemoryCopy(destination + 3 * t, triangle, sizeof triangle);
    }
}

// ---- offsets ------------------------------------------------------------------------------------

// Parallel-for body: destination element i = offset + source element i. The Index source is
// widened to 32 bits and added with wrapping 32-bit arithmetic; the sum is written as Result, so a
// 16-bit result wraps modulo 65536.
template <class Index, class Result, class Layout>
inline void OffsetIndices(Layout& record, int32_t begin, int32_t end) {
    const Layout job = record;
    const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(job.offset));
    for (int32_t i = begin; i < end; ++i) {
        const uint32_t index =
            static_cast<uint32_t>(LoadValue<Index>(At(job.source, i, job.sourceStride)));
        StoreValue(At(job.destination, i, job.destinationStride),
                   static_cast<Result>(index + offset));
    }
}

// ---- index readers ------------------------------------------------------------------------------

// Plain function: element i of a packed array of T, sign- or zero-extended to int32 by type.
template <class T>
inline int32_t ReadIndex(const void* data, int32_t i) {
    return IndexArray<T>{data}[i];
}

}  // namespace jobcore::JC_NS::meshimport
