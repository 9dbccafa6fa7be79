// The assembly jobs: they append one avatar's records to the combined buffers of all avatars.
// Element i of the source goes to record i of a strided destination view (data + i × stride);
// records are copied byte for byte, so a destination may be unaligned and the bytes between
// records of a wide stride are left untouched. Only the spring copy changes values: it rebases the
// collider and joint ranges and records the avatar's transform offset. Source and destination must
// not overlap.
#pragma once

#include "base/memory.h"
#include "springbone10/spring_records.h"

namespace jobcore::JC_NS::springbone10 {

// The records are shared with the host (jobcore::springbone10).
using namespace ::jobcore::springbone10;

// Address of record index of a strided view.
inline char* RecordAt(const StridedView& view, int32_t index) {
    return static_cast<char*>(view.data) + static_cast<int64_t>(index) * view.stride;
}

// Record i of the view, or of the array, to record i of the destination view.
template <class Record>
inline void CopyRecords(const StridedView& source, const StridedView& destination, int32_t begin,
                        int32_t end) {
    for (int32_t i = begin; i < end; ++i)
        MemoryCopy(RecordAt(destination, i), RecordAt(source, i), sizeof(Record));
}
template <class Record>
inline void CopyRecords(const NativeArray& source, const StridedView& destination, int32_t begin,
                        int32_t end) {
    const StridedView packed{source.buffer, static_cast<int32_t>(sizeof(Record)), 0};
    CopyRecords<Record>(packed, destination, begin, end);
}

// Spring i with colliderStart + colliderOffset, jointStart + jointOffset and the job's
// transformOffset (replacing the source's); counts, centerIndex and externalData as they are.
inline void CopySprings(CopySpringsJob& job, int32_t begin, int32_t end) {
    const auto* source = static_cast<const BlittableSpringChain*>(job.source.buffer);
    for (int32_t i = begin; i < end; ++i) {
        BlittableSpringChain spring = source[i];
        spring.colliderStart += job.colliderOffset;
        spring.jointStart += job.jointOffset;
        spring.transformOffset = job.transformOffset;
        MemoryCopy(RecordAt(job.destination, i), &spring, sizeof spring);
    }
}

// Logic i and joint i, both byte copies (their transform indices stay relative).
inline void CopyJoints(CopyJointsJob& job, int32_t begin, int32_t end) {
    CopyRecords<BlittableLogic>(job.logicSource, job.logicDestination, begin, end);
    CopyRecords<BlittableJoint>(job.jointSource, job.jointDestination, begin, end);
}

inline void CopyColliders(CopyCollidersJob& job, int32_t begin, int32_t end) {
    CopyRecords<BlittableCollider>(job.source, job.destination, begin, end);
}

inline void CopyTransforms(CopyTransformsJob& job, int32_t begin, int32_t end) {
    CopyRecords<BlittableTransform>(job.source, job.destination, begin, end);
}

}  // namespace jobcore::JC_NS::springbone10
