// Records that the engine and the library exchange in every kind of call. Plain structs whose
// layout is part of the binary interface; the host includes this header too.
//
// Where records live: the engine's own types (these, the math types and the stream and scene
// handles) in jobcore; the records of a subsystem in jobcore::<subsystem>, named after its folder
// (jobcore::lipsync::LipSyncJob, jobcore::springbone0::BlittableTransform). The two spring-bone
// generations both have a BlittableTransform, so one flat namespace cannot hold them all.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "math/types.h"

namespace jobcore {

// Allocator labels: low 16 bits the allocator index, high 16 bits a version.
using AllocatorHandle = uint32_t;
enum : AllocatorHandle {
    kAllocatorInvalid = 0,
    kAllocatorNone = 1,
    kAllocatorTemp = 2,
    kAllocatorTempJob = 3,
    kAllocatorPersistent = 4,
    kAllocatorAudioKernel = 5,
};
// Allocator indices from here on name custom allocators, served through the allocator table.
constexpr int32_t kFirstCustomAllocatorIndex = 64;

// The engine's array view inside job records.
struct NativeArray {
    void* buffer;
    int32_t length;
    AllocatorHandle allocator;
};
static_assert(sizeof(NativeArray) == 16 && offsetof(NativeArray, length) == 8 &&
              offsetof(NativeArray, allocator) == 12);

// A view on records inside a larger buffer: record i lies at data + i * stride.
struct StridedView {
    void* data;
    int32_t stride;
    int32_t flag;  // read as "attribute present" by the vertex interleaving job only
};
static_assert(sizeof(StridedView) == 16 && offsetof(StridedView, stride) == 8 &&
              offsetof(StridedView, flag) == 12);

// How the engine splits a parallel job's index space. Kernels pass it unchanged to the
// work-stealing service; they read only the third word, the (begin, end) pair of each job index.
struct RangeRecord {
    void* engineState0;
    void* engineState1;
    int32_t* fixedRanges;
};
static_assert(offsetof(RangeRecord, fixedRanges) == 16);

// Second argument of a transform job.
struct TransformJobArgs {
    void* transformAccessArray;
    int32_t mode;  // 1: work stealing; anything else: the fixed pair of the job index
};
static_assert(sizeof(TransformJobArgs) == 16 && offsetof(TransformJobArgs, mode) == 8);
constexpr int32_t kTransformJobWorkStealing = 1;

// Names one scene transform; opaque to the library.
struct TransformAccess {
    uint64_t word0;
    uint64_t word1;
};
static_assert(sizeof(TransformAccess) == 16);

// The engine's animation stream record. Usable when bindingsVersion >= 2 and pointers 1, 2, 3, 4
// and 6 are set (pointer 5 is not tested).
struct AnimationStream {
    uint32_t bindingsVersion;
    void* pointers[6];
};
static_assert(sizeof(AnimationStream) == 56 && offsetof(AnimationStream, pointers) == 8);

// Key of a block of engine shared memory.
struct SharedMemoryKey {
    uint64_t low;
    uint64_t high;
};
static_assert(sizeof(SharedMemoryKey) == 16);

// A one-byte flag argument (a boolean) as the calling convention passes it: the low byte of a
// register whose other bits the caller may leave undefined. (With a plain uint8_t parameter the
// compiler assumes the caller widened the byte and tests the whole register, so 0x100 would read as
// set.)
struct FlagByte {
    uint8_t value;
};
static_assert(sizeof(FlagByte) == 1);

// The request handed to a custom allocator's function.
struct AllocationBlock {
    void* pointer;
    int32_t itemCount;  // 0 in every release request
    uint16_t allocatorIndex;
    uint16_t allocatorVersion;
    int32_t bytesPerItem;
    int32_t allocatedItems;
    uint8_t log2Alignment;
};
static_assert(sizeof(AllocationBlock) == 32 && offsetof(AllocationBlock, itemCount) == 8 &&
              offsetof(AllocationBlock, allocatorIndex) == 12 &&
              offsetof(AllocationBlock, allocatorVersion) == 14 &&
              offsetof(AllocationBlock, bytesPerItem) == 16 &&
              offsetof(AllocationBlock, allocatedItems) == 20 &&
              offsetof(AllocationBlock, log2Alignment) == 24);

// One entry of the engine's allocator table: the allocator's function and its state.
using AllocatorFunction = int32_t (*)(void* state, AllocationBlock* block);
struct TableEntry {
    AllocatorFunction function;
    void* state;
};
static_assert(sizeof(TableEntry) == 16);
constexpr int32_t kAllocatorTableEntries = 32768;
constexpr uint32_t kAllocatorTableBytes = kAllocatorTableEntries * sizeof(TableEntry);
static_assert(kAllocatorTableBytes == 524288);

// Handles on animation streams and scenes; the rig subsystem defines them.
struct TransformStreamHandle;
struct TransformSceneHandle;
struct PropertyStreamHandle;

}  // namespace jobcore
