// The VRM 0.x update job on one hand-built point: integration, bone length, sphere collision,
// turning the joint toward the tail, centers, empty springs and the engine calls per point. Every
// case runs under both variants, which must agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/avatars/springbone0_avatar.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "point_state.h"
#include "support/value_checks.h"

namespace {

using engine::Engine;
using engine::Variant;
using jobcore::Matrix4x4;
using jobcore::Quaternion;
using jobcore::S;
using jobcore::Vector3;
using namespace jobcore::springbone0;
using springbone0_fixture::AppendState;
using testing_support::Distance;
using testing_support::ExpectNear;
using testing_support::ExpectSameRotation;
using testing_support::SameBytes;

// The quaternion literals here list x, y, z, w, so a zero vector part with w = 1 is the identity
// rotation.
constexpr Quaternion kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

// Builds a parentless record whose world fields equal its local ones: rotation and localRotation
// match, position is localPosition and the matrix is the TRS of all three. A case can use it as an
// already posed transform. The parent link keeps its value-initialised state.
BlittableTransform TransformAt(Vector3 position, Quaternion rotation = kIdentity,
                               Vector3 scale = {1.0f, 1.0f, 1.0f}) {
    BlittableTransform t{};
    t.rotation = rotation;
    t.localPosition = position;
    t.localScale = scale;
    t.localRotation = rotation;
    t.localToWorldMatrix = engine::math::TRS(position, rotation, scale);
    t.position = position;
    return t;
}

// One spring with one point on a root joint at the origin: length 1, rest axis +y, no center, an
// empty collider group, drag 1, no stiffness and no gravity, so the tail stays where it is unless
// a case says otherwise.
struct OnePoint {
    // Becomes the joint's parent only in the local-rotation test, which links joint.parent to it;
    // elsewhere the joint stays a root.
    BlittableTransform parent = TransformAt({0.0f, 0.0f, 0.0f});
    BlittableTransform joint = TransformAt({0.0f, 0.0f, 0.0f});
    // Takes part only in cases that set point.center to it.
    BlittableTransform center = TransformAt({0.0f, 0.0f, 0.0f});
    BlittableTransform colliderTransform = TransformAt({0.0f, 0.0f, 0.0f});
    // Two slots so the collider-order test can fit two spheres. The group starts with count 0, and
    // the collider cases check that a count of 0 is skipped.
    SphereCollider spheres[2]{};
    ColliderGroup group{spheres, 0, &colliderTransform};
    RecordList<ColliderGroup> groups{&group, 1};
    BlittablePoint point{};
    RecordList<BlittablePoint> points{&point, 1};
    PointSpring spring{};
    // The job reads an array of spring pointers. This one-element array, run with a count of 1,
    // gives the job just this spring.
    PointSpring* springPointer = &spring;
    // deltaTime starts at one 60 Hz frame; cases that need another value overwrite job.deltaTime
    // before the run.
    UpdateSpringPointsJob job{&springPointer, 1.0f / 60.0f};

    // Rest axis +y, length 1 and both tails at (0, 1, 0) put the tail on the rest direction at the
    // right length, so the joint starts at rest.
    OnePoint() {
        point.length = 1.0f;
        point.initialLocalRotation = kIdentity;
        point.restAxis = {0.0f, 1.0f, 0.0f};
        point.colliderGroups = &groups;
        point.transform = &joint;
        point.currentTail = point.previousTail = {0.0f, 1.0f, 0.0f};
        spring.dragForce = 1.0f;
        spring.points = &points;
    }
    // The members point into each other (the group into spheres and colliderTransform, the lists
    // into group and point, the job into springPointer), so a copy would still aim at the source's
    // records. Deleting copy also removes the implicit move, which is why instances live behind
    // unique_ptr.
    OnePoint(const OnePoint&) = delete;
    OnePoint& operator=(const OnePoint&) = delete;

    // Flattens the two tails and the joint's record without its parent link, so instances at
    // different addresses compare by value alone.
    std::vector<float> State() const {
        std::vector<float> state;
        AppendState(state, point);
        return state;
    }
};

// Builds the case once per variant, runs one update step, checks that both variants wrote the
// same bits and hands back the AVX2 result.
template <class Configure>
std::unique_ptr<OnePoint> UpdateUnderBothVariants(Configure configure) {
    // Each variant gets a freshly built case, so neither run sees the other's output; the index-0
    // result is the one returned.
    std::unique_ptr<OnePoint> results[2];
    for (int i = 0; i < 2; ++i) {
        results[i] = std::make_unique<OnePoint>();
        configure(*results[i]);
        // One job iteration (count 1) with default parallel options under the chosen variant.
        Engine::Get().RunParallelFor(engine::ids::UpdateSpringPoints, results[i]->job, 1, {},
                                     engine::kBothVariants[i]);
    }
    // EXPECT rather than ASSERT: a mismatch is reported, but the caller still checks the returned
    // result.
    EXPECT_TRUE(SameBytes(results[0]->State(), results[1]->State()));
    return std::move(results[0]);
}

// The tail direction the joint's new world rotation gives to the rest axis.
void ExpectJointPointsAtTail(const OnePoint& p, Vector3 worldTail) {
    // Normalises the rotated rest axis in double, scales it by the bone length and adds the joint
    // position. Example: identity rotation, rest axis (0, 1, 0), length 1 and a joint at the
    // origin give (0, 1, 0).
    const Vector3 axis = engine::math::Rotate(p.joint.rotation, p.point.restAxis);
    const double axisLength = Distance(axis, {0, 0, 0});
    const Vector3 expected{
        static_cast<float>(p.joint.position.x + axis.x / axisLength * p.point.length),
        static_cast<float>(p.joint.position.y + axis.y / axisLength * p.point.length),
        static_cast<float>(p.joint.position.z + axis.z / axisLength * p.point.length)};
    ExpectNear(worldTail, expected, 2e-6f);
}

// Drag 1 scales the inertia (current − previous) to zero, so the candidate is the current tail (0,
// 2, 0). Projected to length 1 from the joint at the origin it becomes (0, 1, 0), still on the
// rest axis, so the local rotation stays identity.
TEST(SpringPointUpdate, WithoutCenterCollidersStiffnessAndDragTheTailIsOnlyProjectedToItsLength) {
    const auto p = UpdateUnderBothVariants([](OnePoint& p) {
        p.point.currentTail = {0.0f, 2.0f, 0.0f};
        p.point.previousTail = {5.0f, -3.0f, 2.0f};  // no inertia carries over with drag 1
    });
    EXPECT_EQ(p->point.currentTail.x, 0.0f);
    EXPECT_EQ(p->point.currentTail.y, 1.0f);
    EXPECT_EQ(p->point.currentTail.z, 0.0f);
    EXPECT_EQ(p->point.previousTail.y, 2.0f);  // the old current tail
    ExpectSameRotation(p->joint.localRotation, kIdentity);
}

TEST(SpringPointUpdate, TurnsTheJointFromItsRestAxisToTheTail) {
    struct Case {
        const char* name;
        Vector3 restAxis;
        Vector3 tail;
        Quaternion expected;  // w < 0 marks "compute from the double-precision angle"
    };
    // sin 45° equals cos 45°, giving the z and w parts of a 90-degree turn about z.
    const float half = std::sqrt(0.5f);
    // In the opposite case the cross product of rest axis and tail is zero, so there is no axis to
    // turn about.
    const Case cases[] = {
        {"x to y: 90 degrees about z", {1, 0, 0}, {0, 1, 0}, {0, 0, half, half}},
        {"parallel: identity", {0, 1, 0}, {0, 3, 0}, kIdentity},
        {"opposite: zero axis, the engine's identity", {0, 1, 0}, {0, -2, 0}, kIdentity},
        {"general", {1, 2, 2}, {-2, 1, 0.5f}, {0, 0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = UpdateUnderBothVariants([&](OnePoint& p) {
            p.point.restAxis = c.restAxis;
            p.point.currentTail = p.point.previousTail = c.tail;
        });
        Quaternion expected = c.expected;
        // For "general": rest (1, 2, 2) has length 3 and tail (−2, 1, 0.5) has length √5.25 ≈
        // 2.291. Their dot product is 1, so the cosine is ≈ 0.1455 and the angle ≈ 81.6°. The
        // cross-product axis is (−1, −4.5, 5).
        if (expected.w < 0) {
            const double fromLength = Distance(c.restAxis, {0, 0, 0}),
                         toLength = Distance(c.tail, {0, 0, 0});
            const double cosine =
                (c.restAxis.x * c.tail.x + c.restAxis.y * c.tail.y + c.restAxis.z * c.tail.z) /
                (fromLength * toLength);
            // 57.29578 is 180/π, turning the radian result of acos into the degrees AngleAxis
            // takes.
            const float degrees = static_cast<float>(std::acos(cosine)) * 57.29578f;
            const Vector3 axis = {c.restAxis.y * c.tail.z - c.restAxis.z * c.tail.y,
                                  c.restAxis.z * c.tail.x - c.restAxis.x * c.tail.z,
                                  c.restAxis.x * c.tail.y - c.restAxis.y * c.tail.x};
            expected = engine::math::AngleAxis(degrees, axis);
        }
        ExpectSameRotation(p->joint.localRotation, expected);
        // Skips the opposite case. There the joint keeps identity, so its rest axis still points
        // +y while the tail ends at (0, −1, 0).
        if (c.tail.y >= 0) ExpectJointPointsAtTail(*p, p->point.currentTail);
    }
}

TEST(SpringPointUpdate, LocalRotationIsTheWorldRotationRelativeToTheParentOrItselfForARoot) {
    const Quaternion parentRotation = engine::math::AngleAxis(90.0f, {0, 1, 0});
    const Quaternion initial = engine::math::AngleAxis(40.0f, {0, 0, 1});
    for (bool withParent : {false, true}) {
        SCOPED_TRACE(withParent ? "child of a rotated parent" : "root");
        const auto p = UpdateUnderBothVariants([&](OnePoint& p) {
            p.point.initialLocalRotation = initial;
            // The record starts at world (0, 1, 0). With a parent, the expected position is (1, 2,
            // 3) + (0, 1, 0) = (1, 3, 3), because a turn about y leaves +y unchanged.
            p.joint = TransformAt({0.0f, 1.0f, 0.0f}, initial);
            if (withParent) {
                p.parent = TransformAt({1.0f, 2.0f, 3.0f}, parentRotation);
                p.joint.parent = &p.parent;
            }
            // The tail 30 degrees further about z than the rest direction, seen from the joint.
            const Quaternion rest =
                withParent ? engine::math::Multiply(parentRotation, initial) : initial;
            // A 30° turn about the rest frame's own z equals rest × AngleAxis(30, z). The expected
            // local rotation is therefore initial × AngleAxis(30, z). Both factors turn about z,
            // so they commute and the order written in the expectation below does not matter.
            const Quaternion turned = engine::math::Multiply(
                engine::math::AngleAxis(30.0f, engine::math::Rotate(rest, {0, 0, 1})), rest);
            const Vector3 position =
                withParent ? Vector3{1.0f, 3.0f, 3.0f} : Vector3{0.0f, 1.0f, 0.0f};
            // The turned +y axis has unit length, so the tail lies exactly one bone length (1)
            // from the joint.
            const Vector3 direction = engine::math::Rotate(turned, {0, 1, 0});
            p.point.currentTail = p.point.previousTail = {
                position.x + direction.x, position.y + direction.y, position.z + direction.z};
        });
        // For a root the parent factor is identity, so world and local rotation must come out
        // equal.
        const Quaternion parent = withParent ? parentRotation : kIdentity;
        ExpectSameRotation(p->joint.rotation,
                           engine::math::Multiply(parent, p->joint.localRotation));
        ExpectSameRotation(
            p->joint.localRotation,
            engine::math::Multiply(engine::math::AngleAxis(30.0f, {0, 0, 1}), initial));
        ExpectNear(p->joint.position,
                   withParent ? Vector3{1.0f, 3.0f, 3.0f} : Vector3{0.0f, 1.0f, 0.0f});
        ExpectJointPointsAtTail(*p, p->point.currentTail);
    }
}

// The tail candidate is (0, 0.5, 0), 1.5 below a joint at (0, 2, 0); the point's radius is 0.1.
TEST(SpringPointUpdate, SphereCollidersPushTheTailOutThenBackToItsLength) {
    // Where a sphere at (0.5, 0.5, 0) of radius 0.5 + 0.1 sends the tail: its surface point
    // (-0.1, 0.5, 0), then 1.5 from the joint in that direction.
    const double dx = -0.1, dy = -1.5, n = std::sqrt(dx * dx + dy * dy);
    // n = √(0.01 + 2.25) ≈ 1.5033, so pushed ≈ (−0.0998, 0.5033, 0).
    const Vector3 pushed{static_cast<float>(dx / n * 1.5), static_cast<float>(2.0 + dy / n * 1.5),
                         0.0f};
    const Vector3 unchanged{0.0f, 0.5f, 0.0f};
    struct Case {
        const char* name;
        BlittableTransform colliderTransform;
        SphereCollider sphere;
        int32_t count;
        Vector3 expected;
    };
    // Unless a case says otherwise, the sphere's world center is (0.5, 0.5, 0). In the second case
    // the transform adds 0.5 to x of offset (0, 0.5, 0). In the third, scale 2 turns (0.125, 0.25)
    // into (0.25, 0.5) before 0.25 is added to x. Its reach of 0.3 + 0.1 = 0.4 is short of the
    // distance 0.5, while a scaled 0.6 + 0.1 would reach the tail. The fourth sphere is 0.8 away,
    // beyond its reach of 0.6.
    const Case cases[] = {
        {"sphere holds the tail", TransformAt({0, 0, 0}), {{0.5f, 0.5f, 0}, 0.5f}, 1, pushed},
        {"offset moved by the group's transform",
         TransformAt({0.5f, 0, 0}),
         {{0, 0.5f, 0}, 0.5f},
         1,
         pushed},
        {"radius not scaled by the group's transform",
         TransformAt({0.25f, 0, 0}, kIdentity, {2, 2, 2}),
         {{0.125f, 0.25f, 0}, 0.3f},
         1,
         unchanged},
        {"sphere beside the tail", TransformAt({0, 0, 0}), {{0.8f, 0.5f, 0}, 0.5f}, 1, unchanged},
        {"group with count 0 is skipped",
         TransformAt({0, 0, 0}),
         {{0.5f, 0.5f, 0}, 0.5f},
         0,
         unchanged},
        {"group with a negative count is skipped",
         TransformAt({0, 0, 0}),
         {{0.5f, 0.5f, 0}, 0.5f},
         -1,
         unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = UpdateUnderBothVariants([&](OnePoint& p) {
            // With rest axis −y, the joint at (0, 2, 0) and length 1.5, the unchanged tail (0,
            // 0.5, 0) lies on the rest direction, so without a sphere the step leaves it alone.
            p.joint = TransformAt({0.0f, 2.0f, 0.0f});
            p.point.length = 1.5f;
            p.point.radius = 0.1f;
            p.point.restAxis = {0.0f, -1.0f, 0.0f};
            p.point.currentTail = p.point.previousTail = unchanged;
            p.colliderTransform = c.colliderTransform;
            p.spheres[0] = c.sphere;
            // Only spheres[0] is filled, so count 1 exposes that sphere, while 0 and −1 must make
            // the step use none.
            p.group.count = c.count;
        });
        ExpectNear(p->point.currentTail, c.expected);
        // Whatever the sphere did, the final projection puts the tail back at the bone length from
        // the joint.
        EXPECT_NEAR(Distance(p->point.currentTail, p->joint.position), 1.5, 1e-6);
        ExpectJointPointsAtTail(*p, p->point.currentTail);
    }
}

TEST(SpringPointUpdate, EachColliderSeesTheResultOfThePreviousOne) {
    // Sphere A holds the candidate (0, 0.5, 0) and moves it to x = -0.1; sphere B holds only that
    // moved tail, and pushes it back toward +x.
    const SphereCollider a{{0.3f, 0.5f, 0.0f}, 0.4f}, b{{-0.3f, 0.5f, 0.0f}, 0.25f};
    // The point radius stays 0 here, so each sphere's reach is its own radius. A pushes the tail,
    // 0.3 from its center, to x = 0.3 − 0.4 = −0.1 before reprojection. B is 0.3 from the original
    // tail, outside its 0.25, but only about 0.2 from A's result. So A followed by B ends near
    // −0.05.
    auto update = [](std::vector<SphereCollider> spheres) {
        // The inner lambda captures spheres by reference. That is fine because the call finishes
        // inside update, and the tail is copied out before the returned unique_ptr is destroyed.
        return UpdateUnderBothVariants([&](OnePoint& p) {
                   p.joint = TransformAt({0.0f, 2.0f, 0.0f});
                   p.point.length = 1.5f;
                   p.point.currentTail = p.point.previousTail = {0.0f, 0.5f, 0.0f};
                   for (size_t i = 0; i < spheres.size(); ++i) p.spheres[i] = spheres[i];
                   p.group.count = static_cast<int32_t>(spheres.size());
               })
            ->point.currentTail;
    };
    const Vector3 onlyA = update({a}), onlyB = update({b}), both = update({a, b});
    EXPECT_NEAR(onlyA.x, -0.0998f, 1e-4f);
    // B never reaches the tail, and the projection along x = 0 from the joint keeps x exactly
    // zero.
    EXPECT_EQ(onlyB.x, 0.0f);
    EXPECT_NEAR(both.x, -0.0502f, 1e-4f);
}

TEST(SpringPointUpdate, ZeroDeltaTimeLeavesOnlyInertia) {
    const auto p = UpdateUnderBothVariants([](OnePoint& p) {
        // With deltaTime 0, the stiffness and gravity terms, which scale with it, add nothing.
        // Drag 0.5 then halves the inertia (−0.2, −0.2, 0) to (−0.1, −0.1, 0).
        p.job.deltaTime = 0.0f;
        p.spring.stiffnessForce = 3.0f;
        p.spring.gravityStrength = 9.8f;
        p.spring.gravityDirection = {0.0f, -1.0f, 0.0f};
        p.spring.dragForce = 0.5f;
        p.point.restAxis = {1.0f, 0.0f, 0.0f};
        p.point.currentTail = {0.6f, -0.8f, 0.0f};
        p.point.previousTail = {0.8f, -0.6f, 0.0f};
    });
    // current + (current - previous) × 0.5 = (0.5, -0.9, 0), brought back to length 1.
    const double n = std::sqrt(0.5 * 0.5 + 0.9 * 0.9);
    ExpectNear(p->point.currentTail,
               {static_cast<float>(0.5 / n), static_cast<float>(-0.9 / n), 0.0f});
    // Tolerance 0: the previous tail must be the old current tail, unchanged.
    ExpectNear(p->point.previousTail, {0.6f, -0.8f, 0.0f}, 0.0f);
}

TEST(SpringPointUpdate, StiffnessAndGravityScaleWithDeltaTime) {
    // One step of 0.5 s from rest along -y, rest axis +x: the candidate is (0, -1, 0) + (1, 0, 0) ×
    // 2 × 0.5
    // + (0, 0, 1) × (4 × 0.5) = (1, -1, 2).
    const auto p = UpdateUnderBothVariants([](OnePoint& p) {
        p.job.deltaTime = 0.5f;
        p.spring.stiffnessForce = 2.0f;
        p.spring.gravityStrength = 4.0f;
        p.spring.gravityDirection = {0.0f, 0.0f, 1.0f};
        p.point.restAxis = {1.0f, 0.0f, 0.0f};
        p.point.currentTail = p.point.previousTail = {0.0f, -1.0f, 0.0f};
    });
    // √6 is the length of (1, −1, 2), so third scales it to the unit bone length. Drag stays 1 and
    // the tails are equal, so no inertia enters.
    const float third = 1.0f / std::sqrt(6.0f);
    ExpectNear(p->point.currentTail, {third, -third, 2 * third});
}

TEST(SpringPointUpdate, WithACenterTheTailsAreHeldInTheCentersSpace) {
    // Center and joint at (10, 0, 0), the center turned 90 degrees about y: the tail (0, 0, 1) in
    // center space is (11, 0, 0) in the world. At rest it stays there.
    const auto p = UpdateUnderBothVariants([](OnePoint& p) {
        // Drag 0 would keep all inertia, but the equal tails carry none, so only the center's
        // transform could move the tail.
        p.spring.dragForce = 0.0f;
        p.center = TransformAt({10.0f, 0.0f, 0.0f}, engine::math::AngleAxis(90.0f, {0, 1, 0}));
        p.point.center = &p.center;
        p.joint = TransformAt({10.0f, 0.0f, 0.0f});
        // From (10, 0, 0), rest axis +x already points at the world tail (11, 0, 0), so no turn is
        // expected.
        p.point.restAxis = {1.0f, 0.0f, 0.0f};
        p.point.currentTail = p.point.previousTail = {0.0f, 0.0f, 1.0f};
    });
    // The tails come back in center space, not as the world point (11, 0, 0).
    ExpectNear(p->point.currentTail, {0.0f, 0.0f, 1.0f});
    ExpectNear(p->point.previousTail, {0.0f, 0.0f, 1.0f});
    ExpectSameRotation(p->joint.localRotation, kIdentity);
}

TEST(SpringPointUpdate, AsksTheEngineForTheMatricesAndRotationsOfEachPoint) {
    for (bool withCenter : {false, true}) {
        SCOPED_TRACE(withCenter ? "with center" : "without center");
        Engine& engine = Engine::Get();
        OnePoint p;
        // Both copies share the joint record and collider groups. Assigning p.points in place
        // retargets the spring, which holds a pointer to that list.
        BlittablePoint two[2] = {p.point, p.point};
        if (withCenter) two[0].center = two[1].center = &p.center;
        p.points = {two, 2};
        // Reset right before the run so that only this step's calls are counted.
        engine.recorder().ResetServiceCalls();
        // No variant argument, so the engine's default variant runs.
        engine.RunParallelFor(engine::ids::UpdateSpringPoints, p.job, 1);
        // Over two points these totals mean two TRS and two GetRotation calls per point, plus one
        // quaternion inverse and one AngleAxis per point. A matrix inverse appears once per point,
        // and only when a center is set.
        EXPECT_EQ(engine.recorder().ServiceCalls(S::Matrix4x4_TRS), 4u);
        EXPECT_EQ(engine.recorder().ServiceCalls(S::Matrix4x4_GetRotation), 4u);
        EXPECT_EQ(engine.recorder().ServiceCalls(S::Quaternion_Inverse), 2u);
        EXPECT_EQ(engine.recorder().ServiceCalls(S::Quaternion_AngleAxis), 2u);
        EXPECT_EQ(engine.recorder().ServiceCalls(S::Matrix4x4_Inverse), withCenter ? 2u : 0u);
    }
}

TEST(SpringPointUpdate, ASpringWithoutPointsDoesNothing) {
    // A zero and a negative point count must both leave everything untouched.
    for (int32_t count : {0, -1}) {
        SCOPED_TRACE(count);
        for (Variant variant : engine::kBothVariants) {
            Engine& engine = Engine::Get();
            OnePoint p;
            // Gravity 1 and a tail 3 away from the joint would each change the state if the point
            // were processed, so an unchanged state shows it was not.
            p.spring.gravityStrength = 1.0f;
            p.point.currentTail = {3.0f, 0.0f, 0.0f};
            p.points.count = count;
            const std::vector<float> before = p.State();
            engine.recorder().ResetServiceCalls();
            engine.RunParallelFor(engine::ids::UpdateSpringPoints, p.job, 1, {}, variant);
            EXPECT_TRUE(SameBytes(p.State(), before));
            // No TRS calls means no per-point matrix work started either.
            EXPECT_EQ(engine.recorder().ServiceCalls(S::Matrix4x4_TRS), 0u);
        }
    }
}

}  // namespace
