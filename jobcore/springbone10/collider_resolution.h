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

// What a collider's shape needs from its record and its transform's matrix M, in world space:
// computed once per spring when no joint of the spring writes the collider's transform (every
// joint would compute the same values), else once per joint.
struct PlacedCollider {
    Vector3 start;      // Sphere, SphereInside: the center; Capsule: worldPosition; Plane: the
                        // point; CapsuleInside: a
    Vector3 end;        // Capsule: worldTail; CapsuleInside: b
    Vector3 axis;       // Capsule: worldTail − worldPosition; CapsuleInside: b − a
    Vector3 direction;  // Capsule: normalize(axis); Plane: the normal
    float axisSquaredLength;
    float axisLength;  // Capsule
};

// The shapes' points: Sphere and Capsule through ApplyAffine(M, ·), the others through
// ApplyProjective(M, ·) (the plane's normal through ApplyLinear); a capsule's direction and length
// only when its axis is not zero. Other shape codes place nothing.
inline PlacedCollider PlaceCollider(const BlittableCollider& collider, const Matrix4x4& m) {
    PlacedCollider placed{};
    switch (static_cast<ColliderShape>(collider.colliderShape)) {
        case ColliderShape::Sphere:
            placed.start = math::ApplyAffine(m, collider.offset);
            break;
        case ColliderShape::Capsule:
            placed.start = math::ApplyAffine(m, collider.offset);
            placed.end = math::ApplyAffine(m, collider.tail);
            placed.axis = placed.end - placed.start;
            placed.axisSquaredLength = math::SquaredLength(placed.axis);
            if (placed.axisSquaredLength != 0.0f) {
                placed.axisLength = math::Length(placed.axis);
                placed.direction = math::Normalize(placed.axis);
            }
            break;
        case ColliderShape::Plane:
            placed.start = math::ApplyProjective(m, collider.offset);
            placed.direction = math::Normalize(math::ApplyLinear(m, collider.tail));
            break;
        case ColliderShape::SphereInside:
            placed.start = math::ApplyProjective(m, collider.offset);
            break;
        case ColliderShape::CapsuleInside:
            placed.start = math::ApplyProjective(m, collider.offset);
            placed.end = math::ApplyProjective(m, collider.tail);
            placed.axis = placed.end - placed.start;
            placed.axisSquaredLength = math::Dot(placed.axis, placed.axis);
            break;
    }
    return placed;
}

// Sphere: center ApplyAffine(M, offset), radius collider.radius × maxColliderScale + joint.radius.
inline void ResolveSphereCollision(const PlacedCollider& sphere,
                                   const BlittableTransform& headTransform,
                                   const BlittableJoint& joint, const BlittableCollider& collider,
                                   float maxColliderScale, const BlittableLogic& logic,
                                   Vector3& nextTail) {
    const float radius = collider.radius * maxColliderScale + joint.radius;
    PushOutOfSphere(sphere.start, radius, headTransform.position, logic.length, nextTail);
}

// Capsule from worldPosition (start) to worldTail (end), both transformed with ApplyAffine; radius
// maxColliderScale × collider.radius + joint.radius. The segment point nearest to the joint's head
// (not the tail) is the center of the sphere the tail is pushed out of: the start sphere when the
// head projects before the start, the end sphere beyond the end, and the start sphere for a
// capsule whose ends coincide.
inline void ResolveCapsuleCollision(const PlacedCollider& capsule,
                                    const BlittableTransform& headTransform,
                                    const BlittableJoint& joint, const BlittableCollider& collider,
                                    float maxColliderScale, const BlittableLogic& logic,
                                    Vector3& nextTail) {
    const float radius = maxColliderScale * collider.radius + joint.radius;
    const Vector3 head = headTransform.position;
    Vector3 center = capsule.start;
    if (capsule.axisSquaredLength != 0.0f) {
        const float t = math::Dot(head - capsule.start, capsule.direction);
        if (t <= 0.0f) {
            center = capsule.start;
        } else if (t >= capsule.axisLength) {
            center = capsule.end;
        } else {
            center = capsule.start + capsule.direction * t;
        }
    }
    PushOutOfSphere(center, radius, head, logic.length, nextTail);
}

// Plane through ApplyProjective(M, offset) with normal normalize(ApplyLinear(M, tail)): a tail
// closer than joint.radius to the normal side (s = dot(tail − point, n) − radius < 0) is moved to
// exactly that distance, nextTail − n × s. A zero normal leaves the tail unchanged.
inline void ResolvePlaneCollision(const PlacedCollider& plane, const BlittableJoint& joint,
                                  Vector3& nextTail) {
    const float s = math::Dot(nextTail - plane.start, plane.direction) - joint.radius;
    if (s < 0.0f) nextTail = nextTail - plane.direction * s;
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
inline void ResolveSphereCollisionInside(const PlacedCollider& sphere, const BlittableJoint& joint,
                                         const BlittableCollider& collider, Vector3& nextTail) {
    PullBackInside(nextTail - sphere.start, joint, collider, nextTail);
}

// CapsuleInside: keeps the tail within collider.radius − joint.radius of the segment from
// a = ApplyProjective(M, offset) to b = ApplyProjective(M, tail); the segment point is chosen by
// the tail's own projection t = dot(tail − a, b − a). A capsule whose transformed ends coincide
// (|b − a|² = 0) leaves the tail unchanged.
inline void ResolveCapsuleCollisionInside(const PlacedCollider& capsule,
                                          const BlittableJoint& joint,
                                          const BlittableCollider& collider, Vector3& nextTail) {
    const Vector3 ab = capsule.axis;
    const Vector3 ap = nextTail - capsule.start;
    const float t = math::Dot(ap, ab);
    const float q = capsule.axisSquaredLength;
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
