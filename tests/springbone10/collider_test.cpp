// The five collider shapes, through the update job: a root joint whose candidate tail is fixed
// (no inertia, stiffness or gravity) meets one collider, or two in either order.
#include <gtest/gtest.h>

#include "spring_fixtures.h"

namespace springtest {
namespace {

// The outside shapes' correction in double precision: out of the sphere (center, radius) onto its
// surface, then back to length from the head.
Vector3 PushedOut(Vector3 center, double radius, Vector3 head, double length, Vector3 tail) {
    double d[3] = {double(tail.x) - center.x, double(tail.y) - center.y, double(tail.z) - center.z};
    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (dl > radius) return tail;
    double p[3] = {center.x + d[0] / dl * radius, center.y + d[1] / dl * radius,
                   center.z + d[2] / dl * radius};
    double h[3] = {p[0] - head.x, p[1] - head.y, p[2] - head.z};
    const double hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    return {float(head.x + h[0] / hl * length), float(head.y + h[1] / hl * length),
            float(head.z + h[2] / hl * length)};
}

struct ColliderCase {
    const char* name;
    ColliderShape shape;
    Vector3 offset;
    float radius;
    Vector3 tail;
    BlittableTransform colliderTransform;
    float jointRadius;
    Vector3 head, candidate;  // the candidate lies at the bone length from the head
    Vector3 expected;
};

Vector3 RunOne(const ColliderCase& c) {
    const float length = static_cast<float>(Distance(c.candidate, c.head));
    SpringBoneBuffers input = OneJoint(c.head, c.candidate, length, StillJoint(c.jointRadius));
    AddCollider(input, c.shape, c.offset, c.radius, c.tail, c.colliderTransform);
    return UpdatedUnderBothVariants(input, 1.0f / 60.0f).logics[0].currentTail;
}

TEST(SpringColliders, OutsideShapesPushTheTailOutAndKeepTheBoneLength) {
    const BlittableTransform origin = RecordOf({0, 0, 0});
    const Vector3 offAxisHead{0, 2, 0}, offAxisTail{0, 1, 0};
    const Vector3 sphereCenter{-0.6f, 1, 0};
    const Vector3 pushedFromLeft = PushedOut(sphereCenter, 0.8, offAxisHead, 1.0, offAxisTail);
    // The capsule runs from (0, 0, 0) to (2, 0, 0) with radius 0.5; the head picks its sphere.
    auto capsule = [](Vector3 head, Vector3 candidate, Vector3 center) {
        return PushedOut(center, 0.5, head, Distance(candidate, head), candidate);
    };
    // clang-format off
    const ColliderCase cases[] = {
        // Head (0, 2, 0), length 1: the tail (0, 1, 0) on the unit sphere's surface counts as a
        // contact, is pushed to the surface and kept at the length, so it stays at (0, 1, 0).
        {"sphere surface", ColliderShape::Sphere, {0, 0, 0}, 1.0f, {}, origin, 0, {0, 2, 0}, {0, 1, 0}, {0, 1, 0}},
        {"sphere beside", ColliderShape::Sphere, sphereCenter, 0.8f, {}, origin, 0, offAxisHead, offAxisTail,
         pushedFromLeft},
        {"sphere out of reach", ColliderShape::Sphere, {-2, 1, 0}, 0.8f, {}, origin, 0, offAxisHead, offAxisTail,
         offAxisTail},
        {"joint radius adds", ColliderShape::Sphere, sphereCenter, 0.5f, {}, origin, 0.3f, offAxisHead, offAxisTail,
         pushedFromLeft},
        // Scale (-2, 1, 1): the largest absolute component doubles the radius 0.4 to 0.8.
        {"sphere scaled by -2", ColliderShape::Sphere, {}, 0.4f, {}, RecordOf(sphereCenter, kIdentity, {-2, 1, 1}), 0,
         offAxisHead, offAxisTail, pushedFromLeft},
        {"sphere unscaled", ColliderShape::Sphere, {}, 0.4f, {}, RecordOf(sphereCenter), 0, offAxisHead, offAxisTail,
         offAxisTail},
        {"capsule start", ColliderShape::Capsule, {0, 0, 0}, 0.5f, {2, 0, 0}, origin, 0, {-0.5f, 1, 0},
         {0.3f, 0.2f, 0}, capsule({-0.5f, 1, 0}, {0.3f, 0.2f, 0}, {0, 0, 0})},
        {"capsule end", ColliderShape::Capsule, {0, 0, 0}, 0.5f, {2, 0, 0}, origin, 0, {2.5f, 1, 0},
         {1.7f, 0.2f, 0}, capsule({2.5f, 1, 0}, {1.7f, 0.2f, 0}, {2, 0, 0})},
        {"capsule middle", ColliderShape::Capsule, {0, 0, 0}, 0.5f, {2, 0, 0}, origin, 0, {1, 1, 0},
         {1.2f, 0.2f, 0}, capsule({1, 1, 0}, {1.2f, 0.2f, 0}, {1, 0, 0})},
        {"capsule scaled by 2", ColliderShape::Capsule, {0, 0, 0}, 0.25f, {1, 0, 0},
         RecordOf({0, 0, 0}, kIdentity, {2, 2, 2}), 0, {-0.5f, 1, 0}, {0.3f, 0.2f, 0},
         capsule({-0.5f, 1, 0}, {0.3f, 0.2f, 0}, {0, 0, 0})},
        {"capsule with equal ends", ColliderShape::Capsule, {1, 0, 0}, 0.5f, {1, 0, 0}, origin, 0, {0, 1, 0},
         {0.8f, 0.2f, 0}, capsule({0, 1, 0}, {0.8f, 0.2f, 0}, {1, 0, 0})},
    };
    // clang-format on
    for (const ColliderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector3 tail = RunOne(c);
        ExpectNear(tail, c.expected);
        EXPECT_NEAR(Distance(tail, c.head), Distance(c.candidate, c.head), 1e-5);
    }
}

TEST(SpringColliders, PlaneAndInsideShapesMoveTheTailWithoutKeepingTheLength) {
    const BlittableTransform origin = RecordOf({0, 0, 0});
    const BlittableTransform turned =
        RecordOf({0.5f, 0, 0}, engine::math::AngleAxis(90, {0, 0, 1}));
    // clang-format off
    const ColliderCase cases[] = {
        // Plane through the origin with normal (0, 1, 0), joint radius 0.1.
        {"plane below radius", ColliderShape::Plane, {}, 0, {0, 1, 0}, origin, 0.1f, {0, 1.05f, 0}, {0, 0.05f, 0},
         {0, 0.1f, 0}},
        {"plane clear", ColliderShape::Plane, {}, 0, {0, 1, 0}, origin, 0.1f, {0, 1.2f, 0}, {0, 0.2f, 0},
         {0, 0.2f, 0}},
        // Turned a quarter about z and moved to x = 0.5: the normal points to −x.
        {"plane turned", ColliderShape::Plane, {}, 0, {0, 1, 0}, turned, 0.1f, {-0.5f, 0, 0}, {0.5f, 0, 0},
         {0.4f, 0, 0}},
        {"plane zero normal", ColliderShape::Plane, {}, 0, {0, 0, 0}, origin, 0.1f, {0, 1.05f, 0},
         {0, 0.05f, 0}, {0, 0.05f, 0}},
        // Sphere of radius 1, joint radius 0.2: pulled back to 0.8 from the center, never scaled.
        {"inside sphere", ColliderShape::SphereInside, {}, 1, {}, origin, 0.2f, {0, 0, 0}, {0, -1, 0}, {0, -0.8f, 0}},
        {"inside sphere within", ColliderShape::SphereInside, {}, 1, {}, origin, 0.2f, {0, 0, 0}, {0, -0.5f, 0},
         {0, -0.5f, 0}},
        {"inside sphere scale ignored", ColliderShape::SphereInside, {}, 1, {},
         RecordOf({0, 0, 0}, kIdentity, {2, 2, 2}), 0.2f, {0, 0, 0}, {0, -1, 0}, {0, -0.8f, 0}},
        // Capsule from (0, 0, 0) to (2, 0, 0), radius 1, joint radius 0.2: the tail's own projection.
        {"inside capsule middle", ColliderShape::CapsuleInside, {0, 0, 0}, 1, {2, 0, 0}, origin, 0.2f, {1, 0, 0},
         {1, 1, 0}, {1, 0.8f, 0}},
        {"inside capsule beyond end", ColliderShape::CapsuleInside, {0, 0, 0}, 1, {2, 0, 0}, origin, 0.2f,
         {2, 0, 0}, {3, 0, 0}, {2.8f, 0, 0}},
        {"inside capsule before start", ColliderShape::CapsuleInside, {0, 0, 0}, 1, {2, 0, 0}, origin, 0.2f,
         {0, 0, 0}, {-1, 0, 0}, {-0.8f, 0, 0}},
        {"inside capsule equal ends", ColliderShape::CapsuleInside, {1, 0, 0}, 1, {1, 0, 0}, origin, 0.2f,
         {0, 0, 0}, {3, 0, 0}, {3, 0, 0}},
    };
    // clang-format on
    for (const ColliderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectNear(RunOne(c), c.expected);
    }
}

// Two overlapping spheres on either side of the tail: each sees the result of the one before, so
// the order decides on which side the tail ends.
TEST(SpringColliders, AreAppliedInBufferOrder) {
    const Vector3 head{0, 2, 0}, candidate{0, 1, 0};
    const Vector3 left{-0.6f, 1, 0}, right{0.6f, 1, 0};
    Vector3 results[2];
    for (int order = 0; order < 2; ++order) {
        SpringBoneBuffers input = OneJoint(head, candidate, 1.0f);
        AddCollider(input, ColliderShape::Sphere, order == 0 ? left : right, 0.8f, {},
                    RecordOf({0, 0, 0}));
        AddCollider(input, ColliderShape::Sphere, order == 0 ? right : left, 0.8f, {},
                    RecordOf({0, 0, 0}));
        results[order] = UpdatedUnderBothVariants(input, 1.0f / 60.0f).logics[0].currentTail;
    }
    ExpectNear(results[0],
               PushedOut(right, 0.8, head, 1.0, PushedOut(left, 0.8, head, 1.0, candidate)));
    ExpectNear(results[1],
               PushedOut(left, 0.8, head, 1.0, PushedOut(right, 0.8, head, 1.0, candidate)));
    EXPECT_LT(results[0].x, -0.1f);
    EXPECT_GT(results[1].x, 0.1f);
}

}  // namespace
}  // namespace springtest
