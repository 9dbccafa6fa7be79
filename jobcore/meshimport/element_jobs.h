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

// The stride of each side of a record: the record's own for strided views, the element size for
// packed ones.
inline int64_t SourceStrideOf(const LayoutP2&, int32_t size) {
    return size;
}
inline int64_t DestinationStrideOf(const LayoutP2&, int32_t size) {
    return size;
}
inline int64_t DestinationStrideOf(const LayoutS3&, int32_t size) {
    return size;
}
template <class Strided>
inline int64_t SourceStrideOf(const Strided& job, int32_t) {
    return job.sourceStride;
}
template <class Strided>
inline int64_t DestinationStrideOf(const Strided& job, int32_t) {
    return job.destinationStride;
}

// The bytes elements [begin, end) of a view span, from the lowest element's first byte.
struct ByteSpan {
    const char* start;
    int64_t bytes;
};
inline ByteSpan SpanOf(const void* base, int64_t stride, int32_t begin, int32_t end, int32_t size) {
    const char* first = static_cast<const char*>(base) + begin * stride;
    const char* last = static_cast<const char*>(base) + (end - 1) * stride;
    const char* low = stride < 0 ? last : first;
    return {low, (stride < 0 ? first - last : last - first) + size};
}

// ---- kernels ------------------------------------------------------------------------------------

// Parallel-for body: element i of the source view converted into element i of the destination view
// by Element (element_conversion.h), for every i of the range. Writes nothing else. The record is
// read once, into a local copy.
//
// Elements whose type has a vector path go kLanes at a time (a block) when the bytes the range
// reads and the bytes it writes are apart: a side whose stride is the element size is read or
// written in place, any other stride goes through a packed copy of the block on the stack, element
// by element in ascending order. The elements left over, and every element when the two sides
// share a byte, go one at a time in ascending order, each read just before it is written (then
// whatever the earlier ones overwrote is what a later one reads). Both paths compute each element
// with the same operations, so where a block or a range boundary falls never changes a result bit.
// Stores are plain unaligned stores: on 64 MiB arrays they measured faster than non-temporal
// stores (bench/meshimport), the last-level cache holding arrays of that size.
template <class Element, class Layout>
inline void ConvertElements(Layout& record, int32_t begin, int32_t end) {
    const Layout job = record;
    constexpr int32_t kIn = Element::kSourceBytes;
    constexpr int32_t kOut = Element::kDestinationBytes;
    const int64_t inStride = SourceStrideOf(job, kIn);
    const int64_t outStride = DestinationStrideOf(job, kOut);
    const char* source = static_cast<const char*>(job.source);
    char* destination = static_cast<char*>(job.destination);
    int32_t i = begin;
    if constexpr (Element::kVectorizable) {
        const ByteSpan read = SpanOf(source, inStride, begin, end, kIn);
        const ByteSpan written = SpanOf(destination, outStride, begin, end, kOut);
        if (end - begin >= kLanes &&
            !Overlap(read.start, read.bytes, written.start, written.bytes)) {
            alignas(32) char packedIn[kLanes * kIn];
            alignas(32) char packedOut[kLanes * kOut];
            for (; end - i >= kLanes; i += kLanes) {
                const char* in = source + i * inStride;
                if (inStride != kIn) {
                    for (int32_t e = 0; e < kLanes; ++e)
                        MemoryCopy(packedIn + e * kIn, in + e * inStride, kIn);
                    in = packedIn;
                }
                char* out = destination + i * outStride;
                if (outStride == kOut) {
                    Element::ConvertBlock(out, in);
                } else {
                    Element::ConvertBlock(packedOut, in);
                    for (int32_t e = 0; e < kLanes; ++e)
                        MemoryCopy(out + e * outStride, packedOut + e * kOut, kOut);
                }
            }
        }
    }
    for (; i < end; ++i) Element::Convert(destination + i * outStride, source + i * inStride);
}

// Plain function (a scatter converter): one element from source into destination.
template <class Element>
inline void ConvertElement(void* destination, const void* source) {
    Element::Convert(destination, source);
}

}  // namespace jobcore::JC_NS::meshimport
