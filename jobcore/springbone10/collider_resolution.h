// Correction of a joint's candidate tail against one collider of its spring, for the five collider
// shapes. Every function reads its records and corrects nextTail (world space) in place.
//
// Outside shapes (Sphere, Capsule) scale their radius with the collider's largest absolute lossy
// scale component, push the tail onto the collider surface and then put it back at the bone length
// from the head. Plane and the inside shapes work in unscaled units and leave the length alone.
// Degenerate geometry falls back to the zero vector of Normalize: a pushed point stays on the
// center (outside shapes), the tail stays where it is (plane, inside shapes).
//
// Numeric contract: single precision, operations in the order written here (no contraction), the
// same bits under both processor variants.
#pragma once

#include "base/variant.h"
#include "math/vector_math.h"
#include "springbone10/spring_records.h"

namespace jobcore::JC_NS::springbone10 {

// The records are shared with the host (jobcore::springbone10).
using namespace ::jobcore::springbone10;
using math::operator+;
using math::operator-;
using math::operator*;

// If nextTail lies in the sphere (center, radius) or on its surface (|d|² <= r²), moves it to the
// surface point along d = nextTail − center, then to headPosition + normalize(surface − head) ×
// length. Outside the sphere nothing changes.
inline void PushOutOfSphere(Vector3 center, float radius, Vector3 headPosition, float length,
                            Vector3& nextTail) {
    const Vector3 d = nextTail - center;
    if (math::SquaredLength(d) > radius * radius) return;
    const Vector3 surface = center + math::Normalize(d) * radius;
    nextTail = headPosition + math::Normalize(surface - headPosition) * length;
}

// Sphere: center ApplyAffine(M, offset), radius collider.radius × maxColliderScale + joint.radius.
inline void ResolveSphereCollision(const BlittableTransform& headTransform,
                                   const BlittableJoint& joint, const BlittableCollider& collider,
                                   const BlittableTransform& colliderTransform,
                                   float maxColliderScale, const BlittableLogic& logic,
                                   Vector3& nextTail) {
    const Vector3 center = math::ApplyAffine(colliderTransform.localToWorldMatrix, collider.offset);
    const float radius = collider.radius * maxColliderScale + joint.radius;
    PushOutOfSphere(center, radius, headTransform.position, logic.length, nextTail);
}

// Capsule from worldPosition (start) to worldTail (end), both already transformed with ApplyAffine
// by the caller; radius maxColliderScale × collider.radius + joint.radius. The segment point
// nearest to the joint's head (not the tail) is the center of the sphere the tail is pushed out
// of: the start sphere when the head projects before the start, the end sphere beyond the end,
// and the start sphere for a capsule whose ends coincide.
inline void ResolveCapsuleCollision(Vector3 worldTail, Vector3 worldPosition,
                                    const BlittableTransform& headTransform,
                                    const BlittableJoint& joint, const BlittableCollider& collider,
                                    float maxColliderScale, const BlittableLogic& logic,
                                    Vector3& nextTail) {
    const float radius = maxColliderScale * collider.radius + joint.radius;
    const Vector3 head = headTransform.position;
    const Vector3 axis = worldTail - worldPosition;
    Vector3 center = worldPosition;
    if (math::SquaredLength(axis) != 0.0f) {
        const float length = math::Length(axis);
        const Vector3 direction = math::Normalize(axis);
        const float t = math::Dot(head - worldPosition, direction);
        if (t <= 0.0f) {
            center = worldPosition;
        } else if (t >= length) {
            center = worldTail;
        } else {
            center = worldPosition + direction * t;
        }
    }
    PushOutOfSphere(center, radius, head, logic.length, nextTail);
}

// Plane through ApplyProjective(M, offset) with normal normalize(ApplyLinear(M, tail)): a tail
// closer than joint.radius to the normal side (s = dot(tail − point, n) − radius < 0) is moved to
// exactly that distance, nextTail − n × s. A zero normal leaves the tail unchanged.
inline void ResolvePlaneCollision(const BlittableJoint& joint, const BlittableCollider& collider,
                                  const BlittableTransform& colliderTransform, Vector3& nextTail) {
    const Matrix4x4& m = colliderTransform.localToWorldMatrix;
    const Vector3 point = math::ApplyProjective(m, collider.offset);
    const Vector3 normal = math::Normalize(math::ApplyLinear(m, collider.tail));
    const float s = math::Dot(nextTail - point, normal) - joint.radius;
    if (s < 0.0f) nextTail = nextTail - normal * s;
}

// Moves nextTail along d (its offset from the inner volume's nearest point) by e when
// e = (collider.radius − joint.radius) − |d| is negative, so that it ends at that distance.
inline void PullBackInside(Vector3 d, const BlittableJoint& joint,
                           const BlittableCollider& collider, Vector3& nextTail) {
    const float e = (collider.radius - joint.radius) - math::Length(d);
    if (e < 0.0f) nextTail = nextTail + math::Normalize(d) * e;
}

// SphereInside: keeps the tail within collider.radius − joint.radius of ApplyProjective(M, offset)
// (the radius is not scaled).
inline void ResolveSphereCollisionInside(const BlittableJoint& joint,
                                         const BlittableCollider& collider,
                                         const BlittableTransform& colliderTransform,
                                         Vector3& nextTail) {
    const Vector3 center =
        math::ApplyProjective(colliderTransform.localToWorldMatrix, collider.offset);
    PullBackInside(nextTail - center, joint, collider, nextTail);
}

// CapsuleInside: keeps the tail within collider.radius − joint.radius of the segment from
// a = ApplyProjective(M, offset) to b = ApplyProjective(M, tail); the segment point is chosen by
// the tail's own projection t = dot(tail − a, b − a). A capsule whose transformed ends coincide
// (|b − a|² = 0) leaves the tail unchanged.
inline void ResolveCapsuleCollisionInside(const BlittableJoint& joint,
                                          const BlittableCollider& collider,
                                          const BlittableTransform& colliderTransform,
                                          Vector3& nextTail) {
    const Matrix4x4& m = colliderTransform.localToWorldMatrix;
    const Vector3 a = math::ApplyProjective(m, collider.offset);
    const Vector3 b = math::ApplyProjective(m, collider.tail);
    const Vector3 ab = b - a;
    const Vector3 ap = nextTail - a;
    const float t = math::Dot(ap, ab);
    const float q = math::Dot(ab, ab);
    if (q == 0.0f) return;
    Vector3 v;
    if (t < 0.0f) {
        v = ap;
    } else if (t > q) {
        v = ap - ab;
    } else {
        v = ap - ab * (t / q);
    }
    PullBackInside(v, joint, collider, nextTail);
}

}  // namespace jobcore::JC_NS::springbone10
