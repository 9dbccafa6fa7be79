// Records of the VRM 1.0 spring-bone simulation: the five flat buffers that hold every avatar of
// the scene (springs, joints, logics, colliders, transforms) and the job records of the update,
// pull, push and assembly jobs. Plain structs whose layout is the binary contract between the host
// and the library; the host includes this header too.
//
// Index rules every writer of the buffers keeps:
//   - joint k of a spring is element jointStart + k of both the joint and the logic buffer;
//   - collider k of a spring is element colliderStart + k of the collider buffer;
//   - a transform index r stored in a spring's records (parentIndex, headIndex, transformIndex,
//     centerIndex) addresses element r + transformOffset of the transform buffer;
//   - springs never share joints, logics or head transforms (they run in parallel); colliders,
//     collider transforms and center transforms are only read and may be shared.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frame/records.h"
#include "math/types.h"

namespace jobcore::springbone10 {

// Per-spring data the host may change between frames; read only for the kernels.
struct SpringExternalData {
    Vector3 externalForce;  // world-space acceleration added to the gravity term
    uint8_t writeBack;      // nonzero: the update job stores each updated head transform record
};
static_assert(sizeof(SpringExternalData) == 16 &&
              offsetof(SpringExternalData, externalForce) == 0 &&
              offsetof(SpringExternalData, writeBack) == 12);

// One spring: a chain of joints that share colliders.
struct BlittableSpringChain {
    int32_t colliderStart;    // first collider (absolute index)
    int32_t colliderCount;    // 0: no collision step
    int32_t jointStart;       // first joint and logic (absolute index)
    int32_t jointCount;       // joints processed in buffer order; <= 0 skips the spring
    int32_t centerIndex;      // relative transform index; negative: tails are kept in world space
    int32_t transformOffset;  // added to every relative transform index of the spring
    SpringExternalData* externalData;  // never null
};
static_assert(sizeof(BlittableSpringChain) == 32 &&
              offsetof(BlittableSpringChain, colliderStart) == 0 &&
              offsetof(BlittableSpringChain, colliderCount) == 4 &&
              offsetof(BlittableSpringChain, jointStart) == 8 &&
              offsetof(BlittableSpringChain, jointCount) == 12 &&
              offsetof(BlittableSpringChain, centerIndex) == 16 &&
              offsetof(BlittableSpringChain, transformOffset) == 20 &&
              offsetof(BlittableSpringChain, externalData) == 24);

// Per-joint parameters.
struct BlittableJoint {
    float stiffnessForce;  // pull toward the rest direction, per second
    float gravityStrength;
    Vector3 gravityDirection;  // world space, used as given (not normalized)
    float dragForce;           // the previous motion carries over with factor 1 - dragForce
    float radius;              // collision radius of the joint's tail
};
static_assert(sizeof(BlittableJoint) == 28 && offsetof(BlittableJoint, stiffnessForce) == 0 &&
              offsetof(BlittableJoint, gravityStrength) == 4 &&
              offsetof(BlittableJoint, gravityDirection) == 8 &&
              offsetof(BlittableJoint, dragForce) == 20 && offsetof(BlittableJoint, radius) == 24);

// Per-joint simulation state. currentTail and previousTail are the motion carried from one step
// to the next, in center space (world space when the spring has no center).
struct BlittableLogic {
    int32_t parentIndex;  // relative transform index; negative: the joint is a root
    int32_t headIndex;    // relative transform index of the joint's own transform
    float length;         // head-to-tail distance the simulation keeps
    Vector3 currentTail;
    Vector3 previousTail;
    Quaternion initialLocalRotation;  // rest rotation relative to the parent
    Vector3 restAxis;                 // rest direction head -> tail in the joint's local space
};
static_assert(sizeof(BlittableLogic) == 64 && offsetof(BlittableLogic, parentIndex) == 0 &&
              offsetof(BlittableLogic, headIndex) == 4 && offsetof(BlittableLogic, length) == 8 &&
              offsetof(BlittableLogic, currentTail) == 12 &&
              offsetof(BlittableLogic, previousTail) == 24 &&
              offsetof(BlittableLogic, initialLocalRotation) == 36 &&
              offsetof(BlittableLogic, restAxis) == 52);

// A snapshot of one scene transform. (The VRM 0.x subsystem has a record of the same name with
// another layout; this one lives in jobcore::springbone10.)
struct BlittableTransform {
    Vector3 position;
    Quaternion rotation;
    Vector3 localPosition;
    Quaternion localRotation;
    Vector3 localScale;
    Matrix4x4 localToWorldMatrix;
    Matrix4x4 worldToLocalMatrix;
};
static_assert(sizeof(BlittableTransform) == 196 && offsetof(BlittableTransform, position) == 0 &&
              offsetof(BlittableTransform, rotation) == 12 &&
              offsetof(BlittableTransform, localPosition) == 28 &&
              offsetof(BlittableTransform, localRotation) == 40 &&
              offsetof(BlittableTransform, localScale) == 56 &&
              offsetof(BlittableTransform, localToWorldMatrix) == 68 &&
              offsetof(BlittableTransform, worldToLocalMatrix) == 132);

// Codes of BlittableCollider::colliderShape. Any other code makes the update job raise
// System.NotImplementedException.
enum class ColliderShape : int32_t {
    Sphere = 0,         // tail pushed out of the sphere (radius scaled by the lossy scale)
    Capsule = 1,        // tail pushed out of the capsule (radius scaled)
    Plane = 2,          // tail pushed to the normal side of the plane
    SphereInside = 3,   // tail kept inside the sphere (no scaling)
    CapsuleInside = 4,  // tail kept inside the capsule (no scaling)
};

struct BlittableCollider {
    int32_t colliderShape;  // a ColliderShape code
    Vector3 offset;         // sphere center, capsule start or a point on the plane (collider-local)
    float radius;           // sphere or capsule radius; planes ignore it
    Vector3 tail;  // capsule end (collider-local) or plane normal (collider-local direction)
    int32_t transformIndex;  // relative transform index of the collider's transform
};
static_assert(sizeof(BlittableCollider) == 36 && offsetof(BlittableCollider, colliderShape) == 0 &&
              offsetof(BlittableCollider, offset) == 4 &&
              offsetof(BlittableCollider, radius) == 16 &&
              offsetof(BlittableCollider, tail) == 20 &&
              offsetof(BlittableCollider, transformIndex) == 32);

// ---- job records
// ----------------------------------------------------------------------------------

// The update job: one simulation step of deltaTime seconds for every spring of its ranges.
struct UpdateSpringBoneJob {
    NativeArray springs;     // BlittableSpringChain
    NativeArray joints;      // BlittableJoint
    NativeArray colliders;   // BlittableCollider
    NativeArray logics;      // BlittableLogic
    NativeArray transforms;  // BlittableTransform
    float deltaTime;
};
static_assert(sizeof(UpdateSpringBoneJob) == 88 && offsetof(UpdateSpringBoneJob, joints) == 16 &&
              offsetof(UpdateSpringBoneJob, colliders) == 32 &&
              offsetof(UpdateSpringBoneJob, logics) == 48 &&
              offsetof(UpdateSpringBoneJob, transforms) == 64 &&
              offsetof(UpdateSpringBoneJob, deltaTime) == 80);

// Pull: record u of transforms describes entry u of the job's transform access array.
struct PullTransformsJob {
    NativeArray transforms;  // BlittableTransform, written
};
static_assert(sizeof(PullTransformsJob) == 16);

// Push: sets each transform's world rotation from its record.
struct PushRotationsJob {
    NativeArray transforms;  // BlittableTransform, read only
};
static_assert(sizeof(PushRotationsJob) == 16);

struct CopySpringsJob {
    NativeArray source;       // BlittableSpringChain
    StridedView destination;  // BlittableSpringChain
    int32_t colliderOffset;   // added to colliderStart
    int32_t jointOffset;      // added to jointStart
    int32_t transformOffset;  // replaces transformOffset
};
static_assert(sizeof(CopySpringsJob) == 48 && offsetof(CopySpringsJob, destination) == 16 &&
              offsetof(CopySpringsJob, colliderOffset) == 32 &&
              offsetof(CopySpringsJob, jointOffset) == 36 &&
              offsetof(CopySpringsJob, transformOffset) == 40);

struct CopyJointsJob {
    StridedView logicSource;       // BlittableLogic
    StridedView jointSource;       // BlittableJoint
    StridedView logicDestination;  // BlittableLogic
    StridedView jointDestination;  // BlittableJoint
};
static_assert(sizeof(CopyJointsJob) == 64 && offsetof(CopyJointsJob, jointSource) == 16 &&
              offsetof(CopyJointsJob, logicDestination) == 32 &&
              offsetof(CopyJointsJob, jointDestination) == 48);

struct CopyCollidersJob {
    NativeArray source;       // BlittableCollider
    StridedView destination;  // BlittableCollider
};
static_assert(sizeof(CopyCollidersJob) == 32 && offsetof(CopyCollidersJob, destination) == 16);

struct CopyTransformsJob {
    NativeArray source;       // BlittableTransform
    StridedView destination;  // BlittableTransform
};
static_assert(sizeof(CopyTransformsJob) == 32 && offsetof(CopyTransformsJob, destination) == 16);

}  // namespace jobcore::springbone10
