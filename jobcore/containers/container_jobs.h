// The engine-container jobs: each disposes one container of the engine's container package.
//
// A dispose job releases a container's buffer and then the container itself (container_records.h),
// each by the allocator's index (frame/scratch.h, ReleaseByAllocator), and clears the job's
// pointer. A null container was never created or was disposed already: the job raises the message
// of its container kind and releases nothing.
#pragma once

#include "containers/container_records.h"
#include "frame/raise.h"
#include "frame/scratch.h"

namespace jobcore::JC_NS::containers {

using namespace ::jobcore::containers;

inline void DisposeContainer(DisposeContainerJob& job, const char* destroyedMessage) {
    ContainerHeader* container = job.container;
    if (container == nullptr) Raise(text::InvalidOperationException, destroyedMessage);
    const ContainerHeader header = *container;
    if (header.buffer != nullptr) ReleaseByAllocator(header.buffer, header.allocator);
    ReleaseByAllocator(container, header.allocator);
    job.container = nullptr;
}

inline void DisposeQueue(DisposeContainerJob& job) {
    DisposeContainer(job, text::UnsafeQueueDestroyed);
}
inline void DisposeBitArray(DisposeContainerJob& job) {
    DisposeContainer(job, text::UnsafeBitArrayDestroyed);
}
inline void DisposeRingQueue(DisposeContainerJob& job) {
    DisposeContainer(job, text::UnsafeRingQueueDestroyed);
}
inline void DisposeText(DisposeContainerJob& job) {
    DisposeContainer(job, text::UnsafeTextDestroyed);
}
inline void DisposeHashContainer(DisposeContainerJob& job) {
    DisposeContainer(job, text::HashContainerDestroyed);
}

}  // namespace jobcore::JC_NS::containers
