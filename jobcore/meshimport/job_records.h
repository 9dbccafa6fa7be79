// The job records of the mesh-import conversion jobs, as the importer fills them. Plain structs
// whose layout is part of the binary interface; the host, the tests and the benchmarks include this
// header too. A stride is a signed 32-bit byte distance between consecutive elements: element i
// lies at pointer + i × stride. Packed means the elements lie back to back (stride = element size).
// No record carries an element count: the index ranges of the job bound the work.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frame/records.h"

namespace jobcore::meshimport {

// ---- element conversion and index copies --------------------------------------------------------

// P2: packed source, packed destination.
struct LayoutP2 {
    const void* source;
    void* destination;
};
static_assert(sizeof(LayoutP2) == 16 && offsetof(LayoutP2, destination) == 8);

// S3: strided source, packed destination.
struct LayoutS3 {
    int32_t sourceStride;
    const void* source;
    void* destination;
};
static_assert(sizeof(LayoutS3) == 24 && offsetof(LayoutS3, source) == 8 &&
              offsetof(LayoutS3, destination) == 16);

// S4: strided source, strided destination, each stride before its pointer.
struct LayoutS4 {
    int32_t sourceStride;
    const void* source;
    int32_t destinationStride;
    void* destination;
};
static_assert(sizeof(LayoutS4) == 32 && offsetof(LayoutS4, source) == 8 &&
              offsetof(LayoutS4, destinationStride) == 16 && offsetof(LayoutS4, destination) == 24);

// S4b: as S4, with the destination stride after the destination pointer.
struct LayoutS4b {
    int32_t sourceStride;
    const void* source;
    void* destination;
    int32_t destinationStride;
};
static_assert(sizeof(LayoutS4b) == 32 && offsetof(LayoutS4b, source) == 8 &&
              offsetof(LayoutS4b, destination) == 16 &&
              offsetof(LayoutS4b, destinationStride) == 24);

// S4c: each pointer before its stride.
struct LayoutS4c {
    const void* source;
    int32_t sourceStride;
    void* destination;
    int32_t destinationStride;
};
static_assert(sizeof(LayoutS4c) == 32 && offsetof(LayoutS4c, sourceStride) == 8 &&
              offsetof(LayoutS4c, destination) == 16 &&
              offsetof(LayoutS4c, destinationStride) == 24);

// ---- indices and topology -----------------------------------------------------------------------

// O16: a 16-bit offset added to strided 16-bit indices, written as 16 bits.
struct LayoutO16 {
    int16_t offset;
    const void* source;
    int32_t sourceStride;
    void* destination;
    int32_t destinationStride;
};
static_assert(sizeof(LayoutO16) == 40 && offsetof(LayoutO16, source) == 8 &&
              offsetof(LayoutO16, sourceStride) == 16 && offsetof(LayoutO16, destination) == 24 &&
              offsetof(LayoutO16, destinationStride) == 32);

// O32: a 32-bit offset added to strided indices, written as int32.
struct LayoutO32 {
    int32_t offset;
    const void* source;
    int32_t sourceStride;
    void* destination;
    int32_t destinationStride;
};
static_assert(sizeof(LayoutO32) == 40 && offsetof(LayoutO32, source) == 8 &&
              offsetof(LayoutO32, sourceStride) == 16 && offsetof(LayoutO32, destination) == 24 &&
              offsetof(LayoutO32, destinationStride) == 32);

// N2: int32 source and destination index arrays; only their buffer pointers are read.
struct LayoutN2 {
    NativeArray source;
    NativeArray destination;
};
static_assert(sizeof(LayoutN2) == 32 && offsetof(LayoutN2, destination) == 16);

// D1: a packed int32 destination only (generated indices).
struct LayoutD1 {
    void* destination;
};
static_assert(sizeof(LayoutD1) == 8);

// ---- vertex streams, skin weights, scatter, block copy ------------------------------------------

// The interleaving job: three output streams of 24-byte elements from up to six attribute views.
// The optional views' flag field is read as "attribute present" (non-zero); the outputs and the
// positions use only pointer and stride.
struct VertexInterleaveJob {
    StridedView stream0;       // position (3 float), normal (3 float)
    StridedView stream1;       // colour (4 float), first texture coordinate (2 float)
    StridedView stream2;       // extra vector (4 float), second texture coordinate (2 float)
    StridedView positions;     // 3 float, always read
    StridedView normals;       // 3 float, default (0, 0, 0)
    StridedView texCoords0;    // 2 float, default (0, 0)
    StridedView colors;        // 4 float, default (1, 1, 1, 1)
    StridedView extraVectors;  // 4 float, default (0, 0, 0, 0)
    StridedView texCoords1;    // 2 float, default (0, 0)
};
static_assert(sizeof(VertexInterleaveJob) == 144 && offsetof(VertexInterleaveJob, stream1) == 16 &&
              offsetof(VertexInterleaveJob, stream2) == 32 &&
              offsetof(VertexInterleaveJob, positions) == 48 &&
              offsetof(VertexInterleaveJob, normals) == 64 &&
              offsetof(VertexInterleaveJob, texCoords0) == 80 &&
              offsetof(VertexInterleaveJob, colors) == 96 &&
              offsetof(VertexInterleaveJob, extraVectors) == 112 &&
              offsetof(VertexInterleaveJob, texCoords1) == 128);

// Four skin influences of one vertex; the joints move with their weights and are not interpreted.
struct SkinInfluence {
    float weights[4];
    uint32_t joints[4];
};
static_assert(sizeof(SkinInfluence) == 32 && offsetof(SkinInfluence, joints) == 16);

// The skin-weight job: sorts and rescales the influences in place.
struct SkinWeightJob {
    NativeArray influences;  // of SkinInfluence; only the buffer pointer is read
    int32_t influenceCount;  // 1 to 4; 0 or less leaves every element unchanged
};
static_assert(sizeof(SkinWeightJob) == 24 && offsetof(SkinWeightJob, influenceCount) == 16);

// Targets of the scatter job's function pointers: the index readers and element converters.
using ReadIndexFunction = int32_t (*)(const void* data, int32_t i);
using ConvertElementFunction = void (*)(void* destination, const void* source);

// The indexed scatter job: source element i is converted into destination element
// readIndex(indexData, i).
struct IndexedScatterJob {
    const void* indexData;
    ReadIndexFunction readIndex;
    int32_t sourceStride;
    const void* source;
    ConvertElementFunction convert;
    int32_t destinationStride;
    void* destination;
};
static_assert(sizeof(IndexedScatterJob) == 56 && offsetof(IndexedScatterJob, readIndex) == 8 &&
              offsetof(IndexedScatterJob, sourceStride) == 16 &&
              offsetof(IndexedScatterJob, source) == 24 &&
              offsetof(IndexedScatterJob, convert) == 32 &&
              offsetof(IndexedScatterJob, destinationStride) == 40 &&
              offsetof(IndexedScatterJob, destination) == 48);

// The block copy job: byteCount bytes from source to destination (the buffers do not overlap).
struct BlockCopyJob {
    int64_t byteCount;
    const void* source;
    void* destination;
};
static_assert(sizeof(BlockCopyJob) == 24 && offsetof(BlockCopyJob, source) == 8 &&
              offsetof(BlockCopyJob, destination) == 16);

}  // namespace jobcore::meshimport
