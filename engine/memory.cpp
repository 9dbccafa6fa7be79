/*
 * Keeps the engine's tracked and shared memory. TrackedMemory maps each block it hands out to its
 * size, label and serial number under one mutex, so Free can check the pointer and label before
 * releasing, the counters can be summed, and ReclaimSince can release blocks allocated from a Mark
 * on. SharedMemory keeps one zero-filled block per key for the object's life and returns the same
 * pointer to every later request that asks for no more bytes. Both take blocks from posix_memalign
 * and release them with std::free.
 */
#include "engine/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace engine {

namespace {

// A block of exactly size bytes (not rounded up to the alignment), so that under AddressSanitizer
// the first byte past a block is already outside it.
void* AllocateAligned(size_t size, size_t alignment) {
    // posix_memalign needs a power of two that is a multiple of sizeof(void*), so smaller
    // alignments such as 4 are raised to alignof(std::max_align_t).
    if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
    void* pointer = nullptr;
    // A zero size is asked as one byte, so every block gets its own pointer, which is needed as a
    // key of blocks_.
    if (posix_memalign(&pointer, alignment, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
    return pointer;
}

}  // namespace

TrackedMemory::~TrackedMemory() {
    // Blocks still outstanding are released here, so pointers handed out must not be used after
    // the TrackedMemory is gone.
    for (auto& [pointer, block] : blocks_) std::free(pointer);
}

void* TrackedMemory::Allocate(int64_t size, int32_t alignment, jobcore::AllocatorHandle label) {
    if (size < 0) throw std::invalid_argument("MallocTracked of a negative size");
    // Only powers of two pass: 8 & 7 is 0, while 12 & 11 is 8 and is rejected.
    if (alignment <= 0 || (alignment & (alignment - 1)) != 0)
        throw std::invalid_argument("MallocTracked with alignment " + std::to_string(alignment));
    void* pointer = AllocateAligned(static_cast<size_t>(size), static_cast<size_t>(alignment));
    std::lock_guard lock(mutex_);
    // The serial is the value before the increment, so the first block gets 0 and nextSerial_
    // always equals the number of Allocate calls that succeeded.
    blocks_.emplace(pointer, Block{size, label, nextSerial_++});
    return pointer;
}

void TrackedMemory::Free(void* pointer, jobcore::AllocatorHandle label) {
    {
        std::lock_guard lock(mutex_);
        // The entry is erased before the memory is released, so when the allocator hands the same
        // address out again, Allocate's emplace finds no stale entry.
        auto found = blocks_.find(pointer);
        if (found == blocks_.end())
            throw std::logic_error("FreeTracked of a block that MallocTracked did not hand out");
        if (found->second.label != label)
            throw std::logic_error("FreeTracked with label " + std::to_string(label) +
                                   " of a block allocated with label " +
                                   std::to_string(found->second.label));
        blocks_.erase(found);
        // Only Free counts here; blocks released by ReclaimSince are not counted as releases.
        ++releases_;
    }
    std::free(pointer);
}

size_t TrackedMemory::OutstandingBlocks() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

size_t TrackedMemory::OutstandingBlocks(jobcore::AllocatorHandle label) const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const auto& [pointer, block] : blocks_) count += block.label == label;
    return count;
}

int64_t TrackedMemory::OutstandingBytes() const {
    std::lock_guard lock(mutex_);
    int64_t bytes = 0;
    for (const auto& [pointer, block] : blocks_) bytes += block.size;
    return bytes;
}

uint64_t TrackedMemory::allocations() const {
    std::lock_guard lock(mutex_);
    return nextSerial_;
}

uint64_t TrackedMemory::releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}

// A block belongs to the span from a mark on when its serial is at least the mark.
uint64_t TrackedMemory::Mark() const {
    return allocations();
}

size_t TrackedMemory::ReclaimSince(uint64_t mark, jobcore::AllocatorHandle label) {
    std::lock_guard lock(mutex_);
    size_t reclaimed = 0;
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        // For example, with mark 5, blocks of this label with serials 4 and 7 are outstanding:
        // only the block with serial 7 is released.
        if (it->second.serial >= mark && it->second.label == label) {
            std::free(it->first);
            // erase returns the next iterator, which keeps the loop valid while it removes
            // entries.
            it = blocks_.erase(it);
            ++reclaimed;
        } else {
            ++it;
        }
    }
    return reclaimed;
}

void* SharedMemory::GetOrCreate(const jobcore::SharedMemoryKey& key, uint32_t size,
                                uint32_t alignment) {
    std::lock_guard lock(mutex_);
    // try_emplace inserts only for a new key. The entry records the size of the first request.
    auto [it, created] = blocks_.try_emplace({key.low, key.high}, Entry{nullptr, size});
    if (created) {
        // An alignment of 0 becomes 1, which AllocateAligned then raises to
        // alignof(std::max_align_t).
        it->second.pointer = AllocateAligned(size, alignment == 0 ? 1 : alignment);
        std::memset(it->second.pointer, 0, size);
    } else if (it->second.size < size) {
        throw std::logic_error("shared memory asked again with a larger size");
    }
    return it->second.pointer;
}

size_t SharedMemory::blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

}  // namespace engine
