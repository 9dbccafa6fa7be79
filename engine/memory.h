// The engine's tracked memory (MallocTracked / FreeTracked) and its shared memory by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

#include "frame/records.h"

namespace engine {

// Every block handed out by MallocTracked, until FreeTracked returns it. Thread-safe: kernels take
// scratch memory on worker threads.
class TrackedMemory {
  public:
    struct Block {
        int64_t size;
        jobcore::AllocatorHandle label;
        uint64_t serial;  // allocation order
    };
    TrackedMemory() = default;
    ~TrackedMemory();
    TrackedMemory(const TrackedMemory&) = delete;
    TrackedMemory& operator=(const TrackedMemory&) = delete;

    void* Allocate(int64_t size, int32_t alignment, jobcore::AllocatorHandle label);
    // Throws std::logic_error for a block that is not outstanding or a label that differs from
    // the one it was allocated with.
    void Free(void* pointer, jobcore::AllocatorHandle label);

    size_t OutstandingBlocks() const;
    size_t OutstandingBlocks(jobcore::AllocatorHandle label) const;
    int64_t OutstandingBytes() const;
    uint64_t allocations() const;
    uint64_t releases() const;
    // The serial number the next allocation gets; blocks allocated from a mark on can be reclaimed.
    uint64_t Mark() const;
    // Releases the blocks of a label allocated since the mark; returns how many there were.
    size_t ReclaimSince(uint64_t mark, jobcore::AllocatorHandle label);

  private:
    mutable std::mutex mutex_;
    std::unordered_map<void*, Block> blocks_;
    uint64_t nextSerial_ = 0;
    uint64_t releases_ = 0;
};

// GetOrCreateSharedMemory: one lasting, zero-filled block per 16-byte key, kept for the life of the
// process (the library keeps pointers into it in its statics).
class SharedMemory {
  public:
    void* GetOrCreate(const jobcore::SharedMemoryKey& key, uint32_t size, uint32_t alignment);
    size_t blocks() const;

  private:
    struct Entry {
        void* pointer;
        uint32_t size;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<uint64_t, uint64_t>, Entry> blocks_;
};

}  // namespace engine
