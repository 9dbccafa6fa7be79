// Scratch memory and the release rules of engine memory.
#pragma once

#include "base/memory.h"
#include "frame/raise.h"
#include "frame/statics.h"

namespace jobcore::JC_NS {

// Takes count four-byte elements from the engine's tracked allocator with label Temp and fills
// them with zero bytes. The kernel releases the block before it returns (FreeScratch).
inline void* TakeScratch(int64_t count) {
    const int64_t bytes = count * 4;
    void* block = service::MallocTracked(bytes, 4, kAllocatorTemp, 0);
    MemorySet(block, 0, static_cast<size_t>(bytes));
    return block;
}

inline void FreeScratch(void* block) {
    service::FreeTracked(block, kAllocatorTemp);
}

// The same scratch block wrapped as a NativeArray with label Temp.
inline NativeArray TakeScratchArray(int32_t count) {
    return NativeArray{TakeScratch(count), count, kAllocatorTemp};
}

// Disposes a NativeArray through the container's checks: a null buffer is left alone, label 0 and
// custom allocators are errors, labels above None are released; the view is cleared afterwards.
inline void DisposeChecked(NativeArray& array) {
    if (array.buffer == nullptr) return;
    const int32_t label = static_cast<int32_t>(array.allocator);
    if (label == static_cast<int32_t>(kAllocatorInvalid))
        Raise(text::InvalidOperationException, text::NativeArrayInvalidAllocator);
    if (label >= kFirstCustomAllocatorIndex)
        Raise(text::InvalidOperationException, text::NativeArrayCustomAllocator);
    if (label > static_cast<int32_t>(kAllocatorNone)) {
        service::FreeTracked(array.buffer, array.allocator);
        array.allocator = kAllocatorInvalid;
    }
    array.buffer = nullptr;
}

// Releases a block of an engine container by its allocator's index: indices below 64 go to the
// release service (index 1, None, releases nothing); custom allocators get a release request
// (item count 0) through their entry of the engine's allocator table.
inline void ReleaseByAllocator(void* pointer, AllocatorHandle allocator) {
    const uint16_t index = static_cast<uint16_t>(allocator & 0xffffu);
    if (index < kFirstCustomAllocatorIndex) {
        if (index != kAllocatorNone) service::FreeTracked(pointer, allocator);
        return;
    }
    AllocationBlock block{};
    block.pointer = pointer;
    block.itemCount = 0;
    block.allocatorIndex = index;
    block.allocatorVersion = static_cast<uint16_t>(allocator >> 16);
    const TableEntry& entry = statics::AllocatorTable[index];
    entry.function(entry.state, &block);
}

}  // namespace jobcore::JC_NS
