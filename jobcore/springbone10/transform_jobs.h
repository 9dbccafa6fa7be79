// The jobs that move data between the scene and the transform buffer: the pull job snapshots
// every transform of the access array into its BlittableTransform record, the push job writes the
// simulated world rotations back. Both are transform jobs: the frame walks the sorted transforms
// and hands each kernel call the transform's access record and its user index (the record index).
// Exact: values are copied, nothing is computed.
#pragma once

#include "frame/job_kinds.h"
#include "frame/services.h"
#include "springbone10/spring_records.h"

namespace jobcore::JC_NS::springbone10 {

// The records are shared with the host (jobcore::springbone10).
using namespace ::jobcore::springbone10;

// Record userIndex = the transform's world position and rotation, local position, rotation and
// scale and both matrices, asked in that order and stored as one record.
inline void PullTransforms(PullTransformsJob& job, TransformAccess access, int32_t userIndex) {
    BlittableTransform record;
    CallTransformService(service::TransformAccess_GetPosition, access, &record.position);
    CallTransformService(service::TransformAccess_GetRotation, access, &record.rotation);
    CallTransformService(service::TransformAccess_GetLocalPosition, access, &record.localPosition);
    CallTransformService(service::TransformAccess_GetLocalRotation, access, &record.localRotation);
    CallTransformService(service::TransformAccess_GetLocalScale, access, &record.localScale);
    CallTransformService(service::TransformAccess_GetLocalToWorldMatrix, access,
                         &record.localToWorldMatrix);
    CallTransformService(service::TransformAccess_GetWorldToLocalMatrix, access,
                         &record.worldToLocalMatrix);
    static_cast<BlittableTransform*>(job.transforms.buffer)[userIndex] = record;
}

// Sets the transform's world rotation to record userIndex's rotation; nothing else is written.
inline void PushRotations(PushRotationsJob& job, TransformAccess access, int32_t userIndex) {
    const Quaternion rotation =
        static_cast<const BlittableTransform*>(job.transforms.buffer)[userIndex].rotation;
    CallTransformService(service::TransformAccess_SetRotation, access, &rotation);
}

}  // namespace jobcore::JC_NS::springbone10
