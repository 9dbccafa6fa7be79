// The three VRM 0.x spring-bone jobs: pull the scene pose into the transform records, advance
// every spring by one step, push the local pose back to the scene. One step is pull, update, push.
#pragma once

#include "frame/job_kinds.h"
#include "frame/records.h"
#include "frame/services.h"
#include "springbone0/point_records.h"
#include "springbone0/spring_point.h"

namespace jobcore::JC_NS::springbone0 {

using ::jobcore::springbone0::PointSpring;
using ::jobcore::springbone0::PullPointTransformsJob;
using ::jobcore::springbone0::PushLocalPoseJob;
using ::jobcore::springbone0::UpdateSpringPointsJob;

// Parallel-for body over springs [begin, end): each spring's points are updated in list order (the
// count is read again before each point), so a point whose parent's point comes earlier in the list
// sees the parent's pose of this step. Per spring: stiffnessForce × deltaTime and
// gravityDirection × (gravityStrength × deltaTime); a spring with no points is skipped. Springs run
// on several threads at once: no transform that one spring writes may be read by another.
inline void UpdateSpringPoints(UpdateSpringPointsJob& job, int32_t begin, int32_t end) {
    const float deltaTime = job.deltaTime;
    for (int32_t s = begin; s < end; ++s) {
        const PointSpring spring = *job.springs[s];
        RecordList<BlittablePoint>& points = *spring.points;
        if (points.count <= 0) continue;
        const float stiffnessForce = spring.stiffnessForce * deltaTime;
        const Vector3 external = spring.gravityDirection * (spring.gravityStrength * deltaTime);
        for (int32_t j = 0; j < points.count; ++j) {
            BlittablePoint point = points.data[j];
            Update(point, stiffnessForce, spring.dragForce, external);
            points.data[j] = point;
        }
    }
}

// Transform-job body: fills the record of the transform's user index with the scene's world
// position and rotation, local position, rotation and scale, and local-to-world matrix (asked in
// that order). The record's parent link is left as it is.
inline void PullPointTransforms(PullPointTransformsJob& job, TransformAccess access,
                                int32_t userIndex) {
    BlittableTransform& record = *job.transformPointers[userIndex];
    Vector3 position, localPosition, localScale;
    Quaternion rotation, localRotation;
    Matrix4x4 localToWorldMatrix;
    CallTransformService(service::TransformAccess_GetPosition, access, &position);
    CallTransformService(service::TransformAccess_GetRotation, access, &rotation);
    CallTransformService(service::TransformAccess_GetLocalPosition, access, &localPosition);
    CallTransformService(service::TransformAccess_GetLocalRotation, access, &localRotation);
    CallTransformService(service::TransformAccess_GetLocalScale, access, &localScale);
    CallTransformService(service::TransformAccess_GetLocalToWorldMatrix, access,
                         &localToWorldMatrix);
    record.position = position;
    record.rotation = rotation;
    record.localPosition = localPosition;
    record.localRotation = localRotation;
    record.localScale = localScale;
    record.localToWorldMatrix = localToWorldMatrix;
}

// Transform-job body: sets the scene transform's local position, then its local rotation, from the
// record of its user index.
inline void PushLocalPose(PushLocalPoseJob& job, TransformAccess access, int32_t userIndex) {
    const BlittableTransform& record = *job.transformPointers[userIndex];
    const Vector3 localPosition = record.localPosition;
    const Quaternion localRotation = record.localRotation;
    CallTransformService(service::TransformAccess_SetLocalPosition, access, &localPosition);
    CallTransformService(service::TransformAccess_SetLocalRotation, access, &localRotation);
}

}  // namespace jobcore::JC_NS::springbone0
