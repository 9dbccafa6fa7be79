// One step of a VRM 0.x spring point: the joint's transform follows its parent, the tail is
// integrated (inertia, stiffness, gravity), held at the bone length, pushed out of sphere
// colliders, and the joint is turned toward the new tail.
//
// Single precision in the written operation order (the build keeps multiply and add separate),
// except the angle of FromToRotation, whose arccos runs in double precision. Matrices, matrix
// rotations, inverses and angle-axis rotations come from the engine's services. Both processor
// variants give the same bits.
//
// What differs from the VRM 1.0 update: records are linked by pointers (a transform points at its
// parent, a point at its transform, center and collider groups); the transform is rebuilt by
// UpdateLocalToWorldMatrix from its own local values and its parent's matrix; the new local
// rotation is stored as it comes out of the product, without normalization.
#pragma once

#include "frame/services.h"
#include "math/sleef.h"
#include "math/vector_math.h"
#include "springbone0/point_records.h"

namespace jobcore::JC_NS::springbone0 {

using namespace ::jobcore::JC_NS::math;
using ::jobcore::springbone0::BlittablePoint;
using ::jobcore::springbone0::BlittableTransform;
using ::jobcore::springbone0::ColliderGroup;
using ::jobcore::springbone0::RecordList;
using ::jobcore::springbone0::SphereCollider;

// Degrees per radian, in single precision.
inline constexpr float kDegreesPerRadian = 57.29578f;

// Rebuilds the transform from its local values: localToWorldMatrix = parent's localToWorldMatrix ×
// TRS(localPosition, localRotation, localScale) (TRS alone for a root), position = the matrix's
// translation column, rotation = the engine's rotation of the matrix. Two engine calls (TRS,
// GetRotation); the product is the shared 4 × 4 product.
inline void UpdateLocalToWorldMatrix(BlittableTransform& transform) {
    Matrix4x4 local;
    service::Matrix4x4_TRS(&transform.localPosition, &transform.localRotation,
                           &transform.localScale, &local);
    if (transform.parent != nullptr)
        transform.localToWorldMatrix = transform.parent->localToWorldMatrix * local;
    else
        transform.localToWorldMatrix = local;
    const Matrix4x4& matrix = transform.localToWorldMatrix;
    transform.position = {At(matrix, 0, 3), At(matrix, 1, 3), At(matrix, 2, 3)};
    service::Matrix4x4_GetRotation(&transform.localToWorldMatrix, &transform.rotation);
}

// The world rotation of the transform's parent; the identity for a root.
inline Quaternion ParentRotation(const BlittableTransform& transform) {
    return transform.parent != nullptr ? transform.parent->rotation : kIdentityRotation;
}

// The joint's rest rotation in world space: parent rotation · initialLocalRotation.
inline Quaternion RestRotation(const BlittablePoint& point) {
    return ParentRotation(*point.transform) * point.initialLocalRotation;
}

// The rotation turning the direction of from into the direction of to, built by the engine's
// AngleAxis: angle = arccos(clamp(dot(normalize(from), normalize(to)), -1, 1)) evaluated in double
// precision (SLEEF, within 1 ulp), rounded to float and multiplied by 57.29578 (float); axis =
// normalize(cross(from, to)) of the inputs as given. Parallel or opposite inputs give a zero axis,
// for which the engine's answer stands.
inline Quaternion FromToRotation(Vector3 from, Vector3 to) {
    const float cosine = Dot(Normalize(from), Normalize(to));
    const float clamped = cosine < -1.0f ? -1.0f : (cosine > 1.0f ? 1.0f : cosine);
    const float radians =
        static_cast<float>(Sleef_cinz_acosd1_u10purec(static_cast<double>(clamped)));
    const float degrees = radians * kDegreesPerRadian;
    const Vector3 axis = Normalize(Cross(from, to));
    Quaternion rotation;
    service::Quaternion_AngleAxis(degrees, &axis, &rotation);
    return rotation;
}

// The joint's new world rotation for a tail at nextTail: FromToRotation(rest axis in world space,
// nextTail - joint position) · rest rotation.
inline Quaternion ApplyRotation(const BlittablePoint& point, Vector3 nextTail) {
    const Quaternion restRotation = RestRotation(point);
    const Vector3 axis = Rotate(restRotation, point.restAxis);
    return FromToRotation(axis, nextTail - point.transform->position) * restRotation;
}

// Corrects the tail candidate nextPosition against the sphere colliders of the point's groups, in
// list order, each seeing the previous result. A sphere (center = group matrix applied to offset,
// radius = collider radius + point radius, not scaled) that holds the candidate (|d|² ≤ r², the
// surface counts) moves it to position + normalize(surface point - position) × length, where the
// surface point is center + normalize(d) × r. Groups with a count of 0 or less are skipped.
inline Vector3 Collision(const BlittablePoint& point, Vector3 nextPosition, Vector3 position) {
    const RecordList<ColliderGroup>& groups = *point.colliderGroups;
    for (int32_t g = 0; g < groups.count; ++g) {
        const ColliderGroup& group = groups.data[g];
        for (int32_t s = 0; s < group.count; ++s) {
            const SphereCollider collider = group.colliders[s];
            const Vector3 center =
                ApplyAffine(group.transform->localToWorldMatrix, collider.offset);
            const float radius = collider.radius + point.radius;
            const Vector3 d = nextPosition - center;
            if (SquaredLength(d) <= radius * radius) {
                const Vector3 surface = center + Normalize(d) * radius;
                nextPosition = position + Normalize(surface - position) * point.length;
            }
        }
    }
    return nextPosition;
}

// Advances the point by one step. stiffnessForce and external already include the step time.
// Writes the point's previousTail and currentTail (world space, or the center's local space when
// the point has a center) and the localRotation, localToWorldMatrix, position and rotation of the
// point's own transform; reads its parent's, center's and collider groups' transforms.
// Engine calls: TRS and GetRotation twice, Quaternion Inverse and AngleAxis once, and one matrix
// Inverse when the point has a center.
inline void Update(BlittablePoint& point, float stiffnessForce, float dragForce, Vector3 external) {
    BlittableTransform& transform = *point.transform;
    UpdateLocalToWorldMatrix(transform);  // follow the parent's current pose

    Vector3 current = point.currentTail;
    Vector3 previous = point.previousTail;
    if (point.center != nullptr) {
        current = ApplyAffine(point.center->localToWorldMatrix, point.currentTail);
        previous = ApplyAffine(point.center->localToWorldMatrix, point.previousTail);
    }

    const Quaternion parentRotation = ParentRotation(transform);
    const Vector3 axis = Rotate(parentRotation * point.initialLocalRotation, point.restAxis);

    Vector3 nextTail =
        ((current + (current - previous) * (1.0f - dragForce)) + axis * stiffnessForce) + external;
    nextTail = transform.position + Normalize(nextTail - transform.position) * point.length;
    nextTail = Collision(point, nextTail, transform.position);

    if (point.center == nullptr) {
        point.previousTail = current;
        point.currentTail = nextTail;
    } else {
        Matrix4x4 worldToCenter;
        service::Matrix4x4_Inverse(&point.center->localToWorldMatrix, &worldToCenter);
        point.previousTail = ApplyAffine(worldToCenter, current);
        point.currentTail = ApplyAffine(worldToCenter, nextTail);
    }

    const Quaternion worldRotation = ApplyRotation(point, nextTail);
    Quaternion inverseParentRotation;
    service::Quaternion_Inverse(&parentRotation, &inverseParentRotation);
    transform.localRotation = inverseParentRotation * worldRotation;
    UpdateLocalToWorldMatrix(transform);
}

}  // namespace jobcore::JC_NS::springbone0
