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
//               (3t+2, 3t+1, 3t)                            generated: GeneratedReversedList
//   strip       even t: (s[t+1], s[t], s[t+2])
//               odd t:  (s[t+2], s[t], s[t+1])              StripTriangles
//   fan         (s[t+2], s[t+1], s[0])                      FanTriangles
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

// The vertex sequence of a primitive without an index array: s[k] = k.
struct SequentialIndices {
    int32_t operator[](int64_t k) const { return static_cast<int32_t>(k); }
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

// Output index i is corner i mod 3 of triangle i div 3 of the pattern over s[k] = k. A range is
// walked corner by corner from its first index, with one division for the whole range.
template <class Pattern>
struct GeneratedCorners {
    static void Generate(int32_t* destination, int32_t begin, int32_t end) {
        int64_t t = begin / 3;
        int m = begin % 3;
        for (int32_t i = begin; i < end; ++i) {
            StoreValue(destination + i, Pattern::Corner(SequentialIndices{}, t, m));
            if (++m == 3) {
                m = 0;
                ++t;
            }
        }
    }
};

// A vector step of the generated sequences writes two groups of lanes: with one group per step the
// SSE2 loop is bound by its own instructions on arrays in the caches (bench/meshimport).
inline constexpr int32_t kSequenceStep = 2 * kLanes;

// destination[i] = i.
struct Identity {
    static int32_t At(int32_t i) { return i; }
    static void Step(int32_t* destination, int32_t i) {
        const Ints first = LaneIndices(i);
        StoreInt(destination, first);
        StoreInt(destination + kLanes, first + SplatInt(kLanes));
    }
};

// The reversed list without index array, d[i] = i - 2m + 2 with m = i mod 3: triangle t is
// (3t + 2, 3t + 1, 3t). A vector step starts at one of three phases p = i mod 3; its lane k adds
// k - 2((p + k) mod 3) + 2 to i, with the same wrapping 32-bit addition as the single path.
struct ReversedListSteps {
    alignas(32) int32_t lanes[3][kSequenceStep];
};
constexpr ReversedListSteps MakeReversedListSteps() {
    ReversedListSteps steps{};
    for (int phase = 0; phase < 3; ++phase)
        for (int k = 0; k < kSequenceStep; ++k)
            steps.lanes[phase][k] = k - 2 * ((phase + k) % 3) + 2;
    return steps;
}
inline constexpr ReversedListSteps kReversedListSteps = MakeReversedListSteps();

struct GeneratedReversedList {
    static int32_t At(int32_t i) {
        const uint32_t m = static_cast<uint32_t>(i) % 3u;
        return static_cast<int32_t>(static_cast<uint32_t>(i) - 2u * m + 2u);
    }
    static void Step(int32_t* destination, int32_t i) {
        const int32_t* lanes = kReversedListSteps.lanes[static_cast<uint32_t>(i) % 3u];
        const Ints base = SplatInt(i);
        StoreInt(destination, base + LoadInts(lanes));
        StoreInt(destination + kLanes, base + LoadInts(lanes + kLanes));
    }
};

// kSequenceStep output indices per step with vectors, one at a time for the remainder:
// destination[i] = Sequence::At(i), and Sequence::Step writes the kSequenceStep from i.
template <class Sequence>
struct VectorSequence {
    static void Generate(int32_t* destination, int32_t begin, int32_t end) {
        RunVectorSteps<kSequenceStep>(
            begin, end, [&](int32_t i) { StoreValue(destination + i, Sequence::At(i)); },
            [&](int32_t i) { Sequence::Step(destination + i, i); });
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
