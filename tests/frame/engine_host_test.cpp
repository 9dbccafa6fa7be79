// The host's scene and its matrix and quaternion services, against hand-computed cases and
// identities that do not depend on how the host computes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "engine/engine_math.h"
#include "engine/job_system.h"
#include "engine/scene.h"
#include "support/value_checks.h"

namespace {

namespace m = engine::math;
using jobcore::Matrix4x4;
using jobcore::Quaternion;
using jobcore::Vector3;

// A float approximation of pi; the checks that use it compare within a tolerance.
constexpr float kPi = 3.14159265f;

using testing_support::ExpectNear;
using testing_support::ExpectSameRotation;

// In a flattened 4x4 matrix the diagonal sits at indices 0, 5, 10 and 15, the ones where i % 5 ==
// 0.
void ExpectIdentity(const Matrix4x4& matrix, float tolerance) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(matrix.m[i], i % 5 == 0 ? 1.0f : 0.0f, tolerance) << "element " << i;
}

// Four independent normal draws, normalized, give a uniformly distributed unit quaternion.
Quaternion RandomRotation(std::mt19937& random) {
    std::normal_distribution<float> normal;
    const Quaternion q{normal(random), normal(random), normal(random), normal(random)};
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

TEST(EngineMath, RotationsTurnTheAxesAsExpected) {
    struct Case {
        const char* name;
        Quaternion rotation;
        Vector3 from, to;
    };
    const Case cases[] = {
        {"AngleAxis 90 about z", m::AngleAxis(90, {0, 0, 1}), {1, 0, 0}, {0, 1, 0}},
        {"AngleAxis with an unnormalized axis", m::AngleAxis(90, {0, 0, 5}), {1, 0, 0}, {0, 1, 0}},
        {"AngleAxis about a zero axis is the identity",
         m::AngleAxis(90, {0, 0, 0}),
         {1, 2, 3},
         {1, 2, 3}},
        {"Euler x 90", m::FromEulerRadians({kPi / 2, 0, 0}), {0, 1, 0}, {0, 0, 1}},
        {"Euler z then y: x goes to y",
         m::FromEulerRadians({0, kPi / 2, kPi / 2}),
         {1, 0, 0},
         {0, 1, 0}},
        {"Euler z then y: z goes to x",
         m::FromEulerRadians({0, kPi / 2, kPi / 2}),
         {0, 0, 1},
         {1, 0, 0}},
        {"inverse undoes",
         m::Multiply(m::Inverse(m::AngleAxis(33, {1, 2, 3})), m::AngleAxis(33, {1, 2, 3})),
         {4, 5, 6},
         {4, 5, 6}},
    };
    // SCOPED_TRACE labels any failure with the case's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectNear(m::Rotate(c.rotation, c.from), c.to);
    }
}

TEST(EngineMath, FromToRotationTurnsTheFirstDirectionOntoTheSecond) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    for (int i = 0; i < 100; ++i) {
        const Vector3 a{normal(random), normal(random), normal(random)};
        const Vector3 b{normal(random), normal(random), normal(random)};
        const Vector3 turned = m::Rotate(m::FromToRotation(a, b), a);
        const float la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z),
                    lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
        // A rotation keeps length, so a is expected to land on b's direction at a's length; for
        // example, a of length 2 and b = (0, 3, 0) gives (0, 2, 0).
        ExpectNear(turned, {b.x / lb * la, b.y / lb * la, b.z / lb * la}, 1e-4f);
    }
    ExpectSameRotation(m::FromToRotation({1, 0, 0}, {2, 0, 0}), {0, 0, 0, 1});  // parallel
    ExpectSameRotation(m::FromToRotation({0, 0, 0}, {1, 0, 0}), {0, 0, 0, 1});  // zero vector
    // Opposite directions need a half turn, so w comes out near 0.
    const Quaternion half = m::FromToRotation({0, 0, 1}, {0, 0, -3});           // opposite
    ExpectNear(m::Rotate(half, {0, 0, 1}), {0, 0, -1});
    EXPECT_NEAR(half.w, 0.0f, 1e-6f);
    ExpectNear(m::Rotate(m::FromToRotation({1, 0, 0}, {-1, 0, 0}), {1, 0, 0}), {-1, 0, 0});
}

TEST(EngineMath, LerpClampsItsWeightAndStaysInOneHemisphere) {
    const Quaternion a = m::AngleAxis(10, {0, 1, 0}), b = m::AngleAxis(70, {0, 1, 0});
    ExpectSameRotation(m::Lerp(a, b, 0), a);
    ExpectSameRotation(m::Lerp(a, b, 1), b);
    ExpectSameRotation(m::Lerp(a, b, 3), b);
    ExpectSameRotation(m::Lerp(a, b, -2), a);
    // The blend is clamped to [0, 1], and halfway between 10 and 70 degrees about y is 40.
    ExpectSameRotation(m::Lerp(a, b, 0.5f), m::AngleAxis(40, {0, 1, 0}));
    const Quaternion minusB{-b.x, -b.y, -b.z, -b.w};
    // Negating b gives the same rotation as b. The halfway result is still 40 degrees only if Lerp
    // first brings b into a's hemisphere.
    ExpectSameRotation(m::Lerp(a, minusB, 0.5f), m::AngleAxis(40, {0, 1, 0}));
}

TEST(EngineMath, MatricesInvertAndDecompose) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-3, 3);
    for (int i = 0; i < 50; ++i) {
        const Quaternion r = RandomRotation(random);
        const Vector3 p{uniform(random), uniform(random), uniform(random)};
        // Scale components lie in [0.5, 6.5): positive and away from zero, so the matrix can be
        // inverted and its scale read back.
        const Vector3 s{uniform(random) + 3.5f, uniform(random) + 3.5f, uniform(random) + 3.5f};
        const Matrix4x4 trs = m::TRS(p, r, s);
        ExpectIdentity(m::Multiply(trs, m::Inverse(trs)), 1e-4f);
        ExpectIdentity(m::Multiply(m::Inverse(trs), trs), 1e-4f);
        ExpectSameRotation(m::RotationOf(trs), r, 1e-4f);
        ExpectNear(m::LossyScaleOf(trs), s, 1e-4f);
        // The origin maps to the translation.
        ExpectNear(m::MultiplyPoint(trs, {0, 0, 0}), p);
    }
    // A mirroring scale keeps its magnitudes; its sign shows in x.
    const Vector3 mirrored =
        m::LossyScaleOf(m::TRS({0, 0, 0}, m::AngleAxis(30, {0, 0, 1}), {-2, 1, 1}));
    ExpectNear(mirrored, {-2, 1, 1});
    // A singular matrix has no inverse: the zero matrix.
    const Matrix4x4 singular = m::TRS({1, 2, 3}, {0, 0, 0, 1}, {1, 0, 1});
    const Matrix4x4 inverse = m::Inverse(singular);
    EXPECT_TRUE(std::all_of(inverse.m, inverse.m + 16, [](float v) { return v == 0.0f; }));
}

TEST(Scene, WorldValuesFollowTheParents) {
    engine::Scene scene;
    const int32_t root =
        scene.Create(engine::Scene::kNoParent, {1, 0, 0}, m::AngleAxis(90, {0, 0, 1}), {2, 2, 2});
    const int32_t child = scene.Create(root, {1, 0, 0});
    ExpectNear(scene.Position(child), {1, 2, 0});  // 1 + rotate(90 about z, 2 * (1, 0, 0))
    scene.SetLocalPosition(root, {0, 0, 5});
    // With the root moved to (0, 0, 5), the child's offset (0, 2, 0) is unchanged, giving (0, 2,
    // 5).
    ExpectNear(scene.Position(child), {0, 2, 5});
    ExpectSameRotation(scene.Rotation(child), m::AngleAxis(90, {0, 0, 1}));
    ExpectIdentity(m::Multiply(scene.LocalToWorld(child), scene.WorldToLocal(child)), 1e-5f);

    // Setting the world rotation keeps the parent's and changes the local one.
    const Quaternion wanted = m::AngleAxis(-30, {1, 0, 0});
    scene.SetRotation(child, wanted);
    ExpectSameRotation(scene.Rotation(child), wanted);
    ExpectSameRotation(scene.Rotation(root), m::AngleAxis(90, {0, 0, 1}));
    // Local rotation is the inverse of the parent's world rotation times the wanted one, and the
    // inverse of 90 degrees about z is -90.
    ExpectSameRotation(scene.LocalRotation(child),
                       m::Multiply(m::AngleAxis(-90, {0, 0, 1}), wanted));
}

TEST(Scene, AccessArraysSortParentsFirstInAnOrderOfTheirOwn) {
    engine::Scene scene;
    std::vector<int32_t> user;
    for (int32_t chain = 0; chain < 3; ++chain) {
        int32_t parent = engine::Scene::kNoParent;
        // Three chains of depth four make 12 transforms, each created right after its parent, so
        // the user order is already parents first.
        for (int32_t depth = 0; depth < 4; ++depth) user.push_back(parent = scene.Create(parent));
    }
    const engine::TransformAccessArray array = scene.CreateAccessArray(user);
    std::vector<int32_t> order = array.sortedToUser();
    std::vector<int32_t> identity(user.size());
    std::iota(identity.begin(), identity.end(), 0);
    // Unequal to the identity, which shows the array uses an order of its own rather than the
    // user's.
    EXPECT_NE(order, identity);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, identity);  // a permutation of the user indices
    for (int32_t sorted = 0; sorted < array.size(); ++sorted) {
        EXPECT_EQ(scene.TransformOf(array.sorted()[sorted]), user[array.sortedToUser()[sorted]]);
        const int32_t parent = scene.Parent(user[array.sortedToUser()[sorted]]);
        // Checks every later entry against this entry's parent.
        for (int32_t later = sorted + 1; later < array.size(); ++later)
            EXPECT_NE(user[array.sortedToUser()[later]], parent)
                << "a parent sorted after its child";
    }
    scene.Clear();
    // After Clear, the array's sorted handles no longer resolve, and TransformOf throws
    // std::logic_error.
    EXPECT_THROW(scene.TransformOf(array.sorted()[0]), std::logic_error);
}

}  // namespace

namespace {

// Ranges over units (hierarchies) are runs of whole units, and every index is handed out once.
TEST(RangeState, HandsOutWholeUnitsOnly) {
    const std::vector<int32_t> starts = {0, 3,  4,
                                         9, 10, 17};  // units of 3, 1, 5, 1, 7 and 3 indices
    for (bool fixed : {false, true}) {
        for (int32_t batch : {1, 4, 100}) {
            engine::RangeState ranges(20, 3, batch, fixed, starts);
            std::vector<int32_t> handedOut(20, 0);
            // Each of the three job indices takes ranges until Next returns false.
            for (int32_t job = 0; job < 3; ++job)
                for (int32_t begin, end; ranges.Next(job, &begin, &end);) {
                    EXPECT_TRUE(std::count(starts.begin(), starts.end(), begin)) << begin;
                    // Each range must start at a unit start and end either at another unit start
                    // or at 20.
                    EXPECT_TRUE(end == 20 || std::count(starts.begin(), starts.end(), end)) << end;
                    for (int32_t i = begin; i < end; ++i) ++handedOut[i];
                }
            // Every one of the 20 indices was handed out exactly once, with no gaps and no
            // overlaps.
            EXPECT_EQ(handedOut, std::vector<int32_t>(20, 1))
                << "fixed " << fixed << ", batch " << batch;
        }
    }
}

}  // namespace
