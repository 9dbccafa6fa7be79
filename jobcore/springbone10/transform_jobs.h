// The jobs that move data between the scene and the transform buffer: the pull job snapshots
// every transform of the access array into its BlittableTransform record, the push job writes the
// simulated world rotations back. Both are transform jobs: the frame walks the sorted transforms
// and hands each kernel call the transform's access record and its user index (the record index).
// Exact: values are copied, nothing is computed.
#pragma once

#include "frame/services.h"
#include "springbone10/spring_records.h"

namespace jobcore::JC_NS::springbone10 {

// The records are shared with the host (jobcore::springbone10).
using namespace ::jobcore::springbone10;

// Calls a transform getter or setter with a fresh local copy of the access record.
template <class Value>
inline void CallWithAccess(void (*service)(const TransformAccess*, Value*), TransformAccess access,
                           Value* value) {
    const TransformAccess local = access;
    service(&local, value);
}

// Record userIndex = the transform's world position and rotation, local position, rotation and
// scale and both matrices, asked in that order and stored as one record.
inline void PullTransforms(PullTransformsJob& job, TransformAccess access, int32_t userIndex) {
    BlittableTransform record;
    CallWithAccess(service::TransformAccess_GetPosition, access, &record.position);
    CallWithAccess(service::TransformAccess_GetRotation, access, &record.rotation);
    CallWithAccess(service::TransformAccess_GetLocalPosition, access, &record.localPosition);
    CallWithAccess(service::TransformAccess_GetLocalRotation, access, &record.localRotation);
    CallWithAccess(service::TransformAccess_GetLocalScale, access, &record.localScale);
    CallWithAccess(service::TransformAccess_GetLocalToWorldMatrix, access,
                   &record.localToWorldMatrix);
    CallWithAccess(service::TransformAccess_GetWorldToLocalMatrix, access,
                   &record.worldToLocalMatrix);
    static_cast<BlittableTransform*>(job.transforms.buffer)[userIndex] = record;
}

// Sets the transform's world rotation to record userIndex's rotation; nothing else is written.
inline void PushRotations(PushRotationsJob& job, TransformAccess access, int32_t userIndex) {
    const Quaternion rotation =
        static_cast<const BlittableTransform*>(job.transforms.buffer)[userIndex].rotation;
    CallWithAccess(service::TransformAccess_SetRotation, access, &rotation);
}

}  // namespace jobcore::JC_NS::springbone10
