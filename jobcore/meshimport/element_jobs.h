// The element conversion jobs: a parallel-for body that converts the elements of its index range
// from the source view of its record into the destination view, and the scatter converters that
// convert one element through a function pointer.
#pragma once

#include <stdint.h>

#include "base/memory.h"
#include "base/variant.h"
#include "math/simd.h"
#include "meshimport/element_conversion.h"
#include "meshimport/job_records.h"

namespace jobcore::JC_NS::meshimport {

using namespace ::jobcore::meshimport;
using namespace simd;

// ---- element addresses per record layout --------------------------------------------------------
// Element i of a packed view lies at i × element size, of a strided view at i × stride; products
// are taken in 64 bits.

inline const char* At(const void* base, int32_t i, int32_t bytes) {
    return static_cast<const char*>(base) + int64_t{i} * bytes;
}
inline char* At(void* base, int32_t i, int32_t bytes) {
    return static_cast<char*>(base) + int64_t{i} * bytes;
}

inline const char* SourceAt(const LayoutP2& job, int32_t i, int32_t size) {
    return At(job.source, i, size);
}
inline char* DestinationAt(const LayoutP2& job, int32_t i, int32_t size) {
    return At(job.destination, i, size);
}

inline const char* SourceAt(const LayoutS3& job, int32_t i, int32_t) {
    return At(job.source, i, job.sourceStride);
}
inline char* DestinationAt(const LayoutS3& job, int32_t i, int32_t size) {
    return At(job.destination, i, size);
}

template <class Strided>
inline const char* SourceAt(const Strided& job, int32_t i, int32_t) {
    return At(job.source, i, job.sourceStride);
}
template <class Strided>
inline char* DestinationAt(const Strided& job, int32_t i, int32_t) {
    return At(job.destination, i, job.destinationStride);
}

// ---- kernels ------------------------------------------------------------------------------------

// Converts packed elements [begin, end) of a P2 record kVectorStep at a time when the two ranges
// share no byte, one at a time otherwise (then each element is read just before it is written, in
// ascending order, whatever the earlier ones overwrote). Both paths compute each element with the
// same operations, so where a range boundary falls never changes a result bit. Stores are plain
// unaligned stores: on 64 MiB arrays they measured faster than non-temporal stores
// (bench/meshimport), the last-level cache holding arrays of that size.
template <class Element>
inline void ConvertPackedElements(const LayoutP2& job, int32_t begin, int32_t end) {
    constexpr int32_t kIn = Element::kSourceBytes;
    constexpr int32_t kOut = Element::kDestinationBytes;
    const auto one = [&](int32_t i) {
        Element::Convert(At(job.destination, i, kOut), At(job.source, i, kIn));
    };
    const int64_t count = end - begin;
    if (Overlap(At(job.source, begin, kIn), count * kIn, At(job.destination, begin, kOut),
                count * kOut)) {
        for (int32_t i = begin; i < end; ++i) one(i);
        return;
    }
    RunVectorSteps<Element::kVectorStep>(begin, end, one, [&](int32_t i) {
        Element::ConvertStep(At(job.destination, i, kOut), At(job.source, i, kIn));
    });
}

// Parallel-for body: element i of the source view converted into element i of the destination view
// by Element (element_conversion.h), for every i of the range. Writes nothing else. The record is
// read once, into a local copy.
template <class Element, class Layout>
inline void ConvertElements(Layout& record, int32_t begin, int32_t end) {
    const Layout job = record;
    if constexpr (__is_same(Layout, LayoutP2) && Element::kVectorizable) {
        ConvertPackedElements<Element>(job, begin, end);
    } else {
        for (int32_t i = begin; i < end; ++i)
            Element::Convert(DestinationAt(job, i, Element::kDestinationBytes),
                             SourceAt(job, i, Element::kSourceBytes));
    }
}

// Plain function (a scatter converter): one element from source into destination.
template <class Element>
inline void ConvertElement(void* destination, const void* source) {
    Element::Convert(destination, source);
}

}  // namespace jobcore::JC_NS::meshimport
