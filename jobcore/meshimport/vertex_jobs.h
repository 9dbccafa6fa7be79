// Vertex-stream assembly and skinning clean-up: the interleaving job, the skin-weight job, the
// indexed scatter job and the block copy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/memory.h"
#include "base/variant.h"
#include "frame/records.h"
#include "meshimport/element_jobs.h"
#include "meshimport/job_records.h"

namespace jobcore::JC_NS::meshimport {

using namespace ::jobcore::meshimport;

// ---- interleaving -------------------------------------------------------------------------------

inline constexpr float kZeroComponents[4] = {0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr float kUnitComponents[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// Element i of an optional attribute view, or the default value when the attribute is absent
// (flag 0).
inline const void* AttributeOr(const StridedView& view, int32_t i, const float* absent) {
    if (view.flag == 0) return absent;
    return At(view.data, i, view.stride);
}

// Parallel-for body: for every vertex i of the range, writes element i of the three streams
// (24 bytes each, the values copied bit for bit):
//   stream0: position, then normal                 (normal default (0, 0, 0))
//   stream1: colour, then first texture coordinate  (defaults (1, 1, 1, 1) and (0, 0))
//   stream2: extra vector, then second coordinate   (defaults (0, 0, 0, 0) and (0, 0))
inline void InterleaveVertices(VertexInterleaveJob& record, int32_t begin, int32_t end) {
    const VertexInterleaveJob job = record;
    for (int32_t i = begin; i < end; ++i) {
        char* vertex0 = At(job.stream0.data, i, job.stream0.stride);
        MemoryCopy(vertex0, At(job.positions.data, i, job.positions.stride), 12);
        MemoryCopy(vertex0 + 12, AttributeOr(job.normals, i, kZeroComponents), 12);

        char* vertex1 = At(job.stream1.data, i, job.stream1.stride);
        MemoryCopy(vertex1, AttributeOr(job.colors, i, kUnitComponents), 16);
        MemoryCopy(vertex1 + 16, AttributeOr(job.texCoords0, i, kZeroComponents), 8);

        char* vertex2 = At(job.stream2.data, i, job.stream2.stride);
        MemoryCopy(vertex2, AttributeOr(job.extraVectors, i, kZeroComponents), 16);
        MemoryCopy(vertex2 + 16, AttributeOr(job.texCoords1, i, kZeroComponents), 8);
    }
}

// ---- skin weights -------------------------------------------------------------------------------

// One vertex's influences with the first k of them ordered and rescaled (k from 1 to 4):
//  1. Unless the weights are already in order (none of w1 > w0, w2 > w1, w3 > w2; a comparison
//     with NaN counts as in order), positions j = 0 .. min(k, 3) - 1 each take the largest of
//     wj .. w3 (the first of equal weights wins), its joint moving with it.
//  2. sum = ((0 + w0) + w1) + ... + w(k-1); when |sum - 1| > 2e-7 and sum > 0, each of w0 .. w(k-1)
//     is divided by sum. Weights at k and above are neither rescaled nor zeroed.
inline void SortAndRescale(SkinInfluence& e, int32_t k) {
    float* w = e.weights;
    const bool inOrder = !(w[1] > w[0]) && !(w[2] > w[1]) && !(w[3] > w[2]);
    if (!inOrder) {
        for (int32_t j = 0; j < k && j <= 2; ++j) {
            int32_t best = j;
            for (int32_t q = j + 1; q < 4; ++q)
                if (w[q] > w[best]) best = q;
            if (best > j) {
                const float weight = w[j];
                w[j] = w[best];
                w[best] = weight;
                const uint32_t joint = e.joints[j];
                e.joints[j] = e.joints[best];
                e.joints[best] = joint;
            }
        }
    }
    float sum = 0.0f;
    for (int32_t j = 0; j < k; ++j) sum = sum + w[j];
    if (__builtin_fabsf(sum - 1.0f) > 2e-7f && sum > 0.0f)
        for (int32_t j = 0; j < k; ++j) w[j] = w[j] / sum;
}

// Parallel-for body: every influence element of the range sorted and rescaled in place over the
// first influenceCount weights. A count of 0 or less leaves the elements untouched; a count above
// 4 is taken as 4 (an element has four weights, and the sum must not run into the joints).
inline void SortSkinWeights(SkinWeightJob& record, int32_t begin, int32_t end) {
    const int32_t count = record.influenceCount;
    void* influences = record.influences.buffer;
    if (count <= 0) return;
    const int32_t k = count < 4 ? count : 4;
    for (int32_t i = begin; i < end; ++i) {
        char* address = At(influences, i, sizeof(SkinInfluence));
        SkinInfluence element;
        MemoryCopy(&element, address, sizeof element);
        SortAndRescale(element, k);
        MemoryCopy(address, &element, sizeof element);
    }
}

// ---- indexed scatter ----------------------------------------------------------------------------

// Parallel-for body: for every source index i of the range, k = readIndex(indexData, i) and
// convert(destination + k × destinationStride, source + i × sourceStride). Destination elements
// that the index array does not name keep what they held; the index array names each destination
// element at most once, so ranges never share an output.
inline void ScatterElements(IndexedScatterJob& record, int32_t begin, int32_t end) {
    const IndexedScatterJob job = record;
    for (int32_t i = begin; i < end; ++i) {
        const int32_t k = job.readIndex(job.indexData, i);
        job.convert(At(job.destination, k, job.destinationStride),
                    At(job.source, i, job.sourceStride));
    }
}

// ---- block copy ---------------------------------------------------------------------------------

// Single job: byteCount bytes from source to destination (the buffers do not overlap). A count of
// 0 or less copies nothing.
inline void CopyBlock(BlockCopyJob& job) {
    if (job.byteCount > 0)
        MemoryCopy(job.destination, job.source, static_cast<size_t>(job.byteCount));
}

}  // namespace jobcore::JC_NS::meshimport
