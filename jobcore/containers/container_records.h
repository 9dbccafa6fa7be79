// The records of the engine-container jobs (shared with the host).
//
// A container of the engine's container package starts with ContainerHeader: its element buffer and
// the allocator that both the buffer and the container itself came from.
#pragma once

#include "frame/records.h"

namespace jobcore::containers {

struct ContainerHeader {
    void* buffer;  // may be null: an empty container owns no buffer
    AllocatorHandle allocator;
    int32_t reserved;
};
static_assert(sizeof(ContainerHeader) == 16 && offsetof(ContainerHeader, allocator) == 8);

// The job record of every dispose job.
struct DisposeContainerJob {
    ContainerHeader* container;
};
static_assert(sizeof(DisposeContainerJob) == 8);

}  // namespace jobcore::containers
