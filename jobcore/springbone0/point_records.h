// Records of the VRM 0.x spring bones: points, transforms, collider groups and the job records of
// the pull, update and push jobs. Plain structs linked by pointers, owned by the host; their layout
// is the binary interface between the host and the kernels (natural alignment: 4-byte fields on
// 4-byte boundaries, pointers on 8-byte boundaries). The host includes this header too.
//
// These records live in jobcore::springbone0 so that they never meet the VRM 1.0 records of the
// same names (whose BlittableTransform has another layout).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "math/types.h"

namespace jobcore::springbone0 {

// A list of records: pointer to the first one, then the number of records.
template <class Record>
struct RecordList {
    Record* data;
    int32_t count;
};

// A snapshot of one scene transform, linked to the record of its parent.
struct BlittableTransform {
    BlittableTransform* parent;  // null for a root
    Quaternion rotation;         // world rotation
    Vector3 localPosition;
    Vector3 localScale;
    Quaternion localRotation;
    Matrix4x4 localToWorldMatrix;
    Vector3 position;  // world position
};

// A sphere in the local space of its group's transform.
struct SphereCollider {
    Vector3 offset;
    float radius;
};

// Sphere colliders attached to one transform.
struct ColliderGroup {
    SphereCollider* colliders;  // the first of count colliders
    int32_t count;
    BlittableTransform* transform;
};

// One simulated joint: its transform and the tail that follows it.
struct BlittablePoint {
    float length;                     // distance from the joint to its tail
    Quaternion initialLocalRotation;  // rest rotation relative to the parent transform
    Vector3 restAxis;                 // rest direction from joint to tail, joint's local space
    float radius;                     // collision radius of the tail
    Vector3 previousTail;             // tail one step before the last (center space)
    RecordList<ColliderGroup>* colliderGroups;  // never null
    BlittableTransform* center;                 // null: tails are held in world space
    Vector3 currentTail;                        // tail after the last step (center space)
    BlittableTransform* transform;              // the joint's own transform
};

// One spring: a list of points with shared settings, processed in list order.
struct PointSpring {
    float gravityStrength;
    Vector3 gravityDirection;            // world direction, not normalized by the job
    float dragForce;                     // 1 - dragForce of the previous motion carries over
    float stiffnessForce;                // pull toward the rest direction, per second
    RecordList<BlittablePoint>* points;  // never null
};

// The update job: one simulation step of every spring, one spring per job index.
struct UpdateSpringPointsJob {
    PointSpring** springs;
    float deltaTime;  // seconds
};

// The pull job: transformPointers[u] is the record of entry u of the transform access array.
struct PullPointTransformsJob {
    BlittableTransform** transformPointers;
};

// The push job: the same indexing as the pull job.
struct PushLocalPoseJob {
    BlittableTransform** transformPointers;
};

static_assert(sizeof(RecordList<BlittablePoint>) == 16 &&
              offsetof(RecordList<BlittablePoint>, count) == 8);
static_assert(sizeof(RecordList<ColliderGroup>) == 16 &&
              offsetof(RecordList<ColliderGroup>, count) == 8);

static_assert(offsetof(BlittableTransform, parent) == 0 &&
              offsetof(BlittableTransform, rotation) == 8 &&
              offsetof(BlittableTransform, localPosition) == 24 &&
              offsetof(BlittableTransform, localScale) == 36 &&
              offsetof(BlittableTransform, localRotation) == 48 &&
              offsetof(BlittableTransform, localToWorldMatrix) == 64 &&
              offsetof(BlittableTransform, position) == 128 && sizeof(BlittableTransform) == 144);

static_assert(offsetof(SphereCollider, offset) == 0 && offsetof(SphereCollider, radius) == 12 &&
              sizeof(SphereCollider) == 16);

static_assert(offsetof(ColliderGroup, colliders) == 0 && offsetof(ColliderGroup, count) == 8 &&
              offsetof(ColliderGroup, transform) == 16 && sizeof(ColliderGroup) == 24);

static_assert(offsetof(BlittablePoint, length) == 0 &&
              offsetof(BlittablePoint, initialLocalRotation) == 4 &&
              offsetof(BlittablePoint, restAxis) == 20 && offsetof(BlittablePoint, radius) == 32 &&
              offsetof(BlittablePoint, previousTail) == 36 &&
              offsetof(BlittablePoint, colliderGroups) == 48 &&
              offsetof(BlittablePoint, center) == 56 &&
              offsetof(BlittablePoint, currentTail) == 64 &&
              offsetof(BlittablePoint, transform) == 80 && sizeof(BlittablePoint) == 88);

static_assert(offsetof(PointSpring, gravityStrength) == 0 &&
              offsetof(PointSpring, gravityDirection) == 4 &&
              offsetof(PointSpring, dragForce) == 16 &&
              offsetof(PointSpring, stiffnessForce) == 20 && offsetof(PointSpring, points) == 24 &&
              sizeof(PointSpring) == 32);

static_assert(offsetof(UpdateSpringPointsJob, springs) == 0 &&
              offsetof(UpdateSpringPointsJob, deltaTime) == 8 &&
              sizeof(UpdateSpringPointsJob) == 16);
static_assert(sizeof(PullPointTransformsJob) == 8 && sizeof(PushLocalPoseJob) == 8);

}  // namespace jobcore::springbone0
