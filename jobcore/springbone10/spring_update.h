// UpdateSpringBoneJob: one simulation step of deltaTime seconds for every spring of the ranges the
// job is given. Per joint, in buffer order: recompute the head from the parent's matrix, integrate
// the tail (inertia, stiffness toward the rest direction, gravity, external force), keep the bone
// length, correct the tail against each collider of the spring, store the tails, turn the joint
// toward the tail and rebuild its transform record so that the next joint sees the moved parent.
//
// Engine services per joint: one FromToRotation, one TRS and one matrix Inverse, plus one
// quaternion Inverse when the joint has a parent; per collider one lossy-scale query (made before
// the shape is looked at). Nothing is allocated; the persistent state is the pair of tails in the
// logic buffer.
//
// Numeric contract: single precision in the operation order written here, no contraction; the two
// processor variants give the same bits (the engine services answer both alike).
#pragma once

#include "frame/raise.h"
#include "frame/services.h"
#include "springbone10/collider_resolution.h"

namespace jobcore::JC_NS::springbone10 {

// The typed buffers of an update job, with the transform offset of the spring being processed.
struct SpringBuffers {
    const BlittableJoint* joints;
    const BlittableCollider* colliders;
    BlittableLogic* logics;
    BlittableTransform* transforms;
    int32_t transformOffset;

    // The record of a relative transform index of the spring.
    BlittableTransform& Transform(int32_t relativeIndex) const {
        return transforms[relativeIndex + transformOffset];
    }
};

inline float LargestAbsoluteComponent(Vector3 v) {
    const float x = __builtin_fabsf(v.x), y = __builtin_fabsf(v.y), z = __builtin_fabsf(v.z);
    const float xy = x > y ? x : y;
    return xy > z ? xy : z;
}

// Corrects nextTail against colliders colliderStart .. colliderStart + colliderCount − 1, in
// buffer order, each seeing the result of the one before. placed holds the colliders placed in
// world space for the whole spring, or is null (each collider is then placed here). A shape code
// outside 0 .. 4 raises System.NotImplementedException (after that collider's lossy-scale query).
inline void ResolveCollisions(const SpringBuffers& buffers, const BlittableSpringChain& spring,
                              const BlittableJoint& joint, const BlittableTransform& headTransform,
                              const BlittableLogic& logic, const PlacedCollider* placed,
                              Vector3& nextTail) {
    for (int32_t k = 0; k < spring.colliderCount; ++k) {
        const BlittableCollider& collider = buffers.colliders[spring.colliderStart + k];
        const Matrix4x4& m = buffers.Transform(collider.transformIndex).localToWorldMatrix;
        Vector3 lossyScale;
        service::Matrix4x4_GetLossyScale(&m, &lossyScale);
        const float maxColliderScale = LargestAbsoluteComponent(lossyScale);
        const PlacedCollider here = placed ? placed[k] : PlaceCollider(collider, m);
        switch (static_cast<ColliderShape>(collider.colliderShape)) {
            case ColliderShape::Sphere:
                ResolveSphereCollision(here, headTransform, joint, collider, maxColliderScale,
                                       logic, nextTail);
                break;
            case ColliderShape::Capsule:
                ResolveCapsuleCollision(here, headTransform, joint, collider, maxColliderScale,
                                        logic, nextTail);
                break;
            case ColliderShape::Plane:
                ResolvePlaneCollision(here, joint, nextTail);
                break;
            case ColliderShape::SphereInside:
                ResolveSphereCollisionInside(here, joint, collider, nextTail);
                break;
            case ColliderShape::CapsuleInside:
                ResolveCapsuleCollisionInside(here, joint, collider, nextTail);
                break;
            default:
                Raise(text::NotImplementedException, text::EmptyMessage);
        }
    }
}

// The colliders of a spring placed once for all its joints, when the spring has at most
// kMaxPlacedColliders of them and none of its joints writes a collider's transform (without
// writeBack no joint writes any): then every joint reads the same records and matrices.
inline constexpr int32_t kMaxPlacedColliders = 32;
inline bool PlaceSpringColliders(const SpringBuffers& buffers, const BlittableSpringChain& spring,
                                 const SpringExternalData& external,
                                 PlacedCollider (&placed)[kMaxPlacedColliders]) {
    if (spring.colliderCount <= 0 || spring.colliderCount > kMaxPlacedColliders) return false;
    const BlittableCollider* colliders = buffers.colliders + spring.colliderStart;
    if (external.writeBack != 0) {
        for (int32_t j = 0; j < spring.jointCount; ++j) {
            const int32_t head = buffers.logics[spring.jointStart + j].headIndex;
            for (int32_t k = 0; k < spring.colliderCount; ++k)
                if (colliders[k].transformIndex == head) return false;
        }
    }
    for (int32_t k = 0; k < spring.colliderCount; ++k)
        placed[k] = PlaceCollider(
            colliders[k], buffers.Transform(colliders[k].transformIndex).localToWorldMatrix);
    return true;
}

// q divided by its four-component length when that length is at least the smallest positive
// single-precision value, else the identity.
inline Quaternion NormalizeRotation(Quaternion q) {
    const float length = __builtin_sqrtf(((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w);
    if (!(length >= __FLT_DENORM_MIN__)) return math::kIdentityRotation;
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}

// One joint of a spring: reads logic i, joint i and the head record, writes the tails of logic i
// and (when external.writeBack is set) the whole head record. The record keeps its loaded position
// (without a parent), localPosition and localScale and gets every other field anew, so the fields
// are read from the buffers and the new record is written field by field, the two matrices
// straight from the services that compute them: a whole-record copy through the stack would make
// the next loads wait for the copy's stores. Nothing is written before step 11, so a joint that
// raises leaves its records as they were, and every record read sees the buffers as the joint
// found them.
inline void UpdateJoint(const SpringBuffers& buffers, const BlittableSpringChain& spring,
                        const SpringExternalData& external, const PlacedCollider* placed,
                        float deltaTime, int32_t i) {
    BlittableLogic& logic = buffers.logics[i];
    const BlittableJoint& joint = buffers.joints[i];
    const int32_t headIndex = logic.headIndex;
    const BlittableTransform& stored = buffers.Transform(headIndex);
    BlittableTransform head;  // the fields the steps below read and set
    head.position = stored.position;
    head.localPosition = stored.localPosition;
    head.localScale = stored.localScale;

    // Parent: the head follows the parent's matrix.
    const bool hasParent = logic.parentIndex >= 0;
    const BlittableTransform* parent = hasParent ? &buffers.Transform(logic.parentIndex) : nullptr;
    Quaternion parentRotation = math::kIdentityRotation;
    if (hasParent) {
        head.position = math::ApplyAffine(parent->localToWorldMatrix, head.localPosition);
        parentRotation = parent->rotation;
    }

    // Center: the tails are kept in the center's space.
    const bool hasCenter = spring.centerIndex >= 0;
    const BlittableTransform* center = hasCenter ? &buffers.Transform(spring.centerIndex) : nullptr;
    Vector3 current = logic.currentTail;
    Vector3 previous = logic.previousTail;
    if (hasCenter) {
        current = math::ApplyAffine(center->localToWorldMatrix, current);
        previous = math::ApplyAffine(center->localToWorldMatrix, previous);
    }

    // Rest direction and integration.
    const Quaternion restRotation = parentRotation * logic.initialLocalRotation;
    const Vector3 axis = math::Rotate(restRotation, logic.restAxis);
    const Vector3 inertia = (current - previous) * (1.0f - joint.dragForce);
    const Vector3 stiffness = axis * joint.stiffnessForce * deltaTime;
    const Vector3 acceleration =
        (joint.gravityDirection * joint.gravityStrength + external.externalForce) * deltaTime;
    Vector3 nextTail = current + inertia + stiffness + acceleration;

    // Bone length (a tail on the head stays on the head), then the colliders.
    nextTail = head.position + math::Normalize(nextTail - head.position) * logic.length;
    ResolveCollisions(buffers, spring, joint, head, logic, placed, nextTail);

    Vector3 currentTail = nextTail, previousTail = current;
    if (hasCenter) {
        currentTail = math::ApplyAffine(center->worldToLocalMatrix, nextTail);
        previousTail = math::ApplyAffine(center->worldToLocalMatrix, current);
    }

    // Turn the joint toward the tail and rebuild its record.
    const Vector3 toTail = nextTail - head.position;
    Quaternion turn;
    service::Quaternion_FromToRotation(&axis, &toTail, &turn);
    const Quaternion newRotation = turn * restRotation;
    const bool writeBack = external.writeBack != 0;
    BlittableTransform& written = buffers.Transform(headIndex);
    Matrix4x4* localToWorld = writeBack ? &written.localToWorldMatrix : &head.localToWorldMatrix;
    Matrix4x4* worldToLocal = writeBack ? &written.worldToLocalMatrix : &head.worldToLocalMatrix;
    if (hasParent) {
        Quaternion inverseParent;
        service::Quaternion_Inverse(&parent->rotation, &inverseParent);
        const Quaternion local = NormalizeRotation(inverseParent * newRotation);
        head.localRotation = local;
        Matrix4x4 localMatrix;
        service::Matrix4x4_TRS(&head.localPosition, &local, &head.localScale, &localMatrix);
        *localToWorld = parent->localToWorldMatrix * localMatrix;
    } else {
        service::Matrix4x4_TRS(&head.position, &newRotation, &head.localScale, localToWorld);
        head.localRotation = newRotation;
    }
    service::Matrix4x4_Inverse(localToWorld, worldToLocal);

    if (writeBack) {
        written.position = head.position;
        written.rotation = newRotation;
        written.localPosition = head.localPosition;
        written.localRotation = head.localRotation;
        written.localScale = head.localScale;
    }
    logic.currentTail = currentTail;
    logic.previousTail = previousTail;
}

// The update job's kernel: springs begin .. end − 1. A spring with jointCount <= 0 is skipped;
// the joints of a spring are processed in increasing order, each seeing the transform buffer as
// the previous one left it.
inline void UpdateSpringBones(UpdateSpringBoneJob& job, int32_t begin, int32_t end) {
    const auto* springs = static_cast<const BlittableSpringChain*>(job.springs.buffer);
    for (int32_t s = begin; s < end; ++s) {
        const BlittableSpringChain spring = springs[s];
        if (spring.jointCount <= 0) continue;
        const SpringExternalData external = *spring.externalData;
        const SpringBuffers buffers{static_cast<const BlittableJoint*>(job.joints.buffer),
                                    static_cast<const BlittableCollider*>(job.colliders.buffer),
                                    static_cast<BlittableLogic*>(job.logics.buffer),
                                    static_cast<BlittableTransform*>(job.transforms.buffer),
                                    spring.transformOffset};
        PlacedCollider placed[kMaxPlacedColliders];
        const bool allPlaced = PlaceSpringColliders(buffers, spring, external, placed);
        for (int32_t k = 0; k < spring.jointCount; ++k)
            UpdateJoint(buffers, spring, external, allPlaced ? placed : nullptr, job.deltaTime,
                        spring.jointStart + k);
    }
}

}  // namespace jobcore::JC_NS::springbone10
