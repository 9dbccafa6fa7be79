// The VRM 0.x pull and push jobs against the host's scene: records land at the user index of each
// transform whatever the engine's sorted order, in work-stealing and fixed-range mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/avatars/springbone0_avatar.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "support/value_checks.h"

namespace {

using engine::Engine;
using engine::ParallelOptions;
using engine::Scene;
using engine::Variant;
using jobcore::Quaternion;
using jobcore::Vector3;
using namespace jobcore::springbone0;

using testing_support::SameBytes;

// Every test runs each job under both of these options, the defaults and {1, 0, true}, so the
// checks cover both scheduling modes the tests are meant for.
const ParallelOptions kModes[] = {ParallelOptions{}, ParallelOptions{1, 0, true}};

class PointTransformJobs : public ::testing::Test {
  protected:
    // Two hierarchies with turned, scaled and offset transforms; the access array lists them in an
    // order of its own.
    void SetUp() override {
        // The engine and its scene are shared by every test through Engine::Get(), so transforms
        // left by an earlier test are cleared before this fixture builds its own.
        scene.Clear();
        const int32_t a =
            scene.Create(Scene::kNoParent, {1, 2, 3}, engine::math::AngleAxis(30, {0, 1, 0}));
        const int32_t b =
            scene.Create(a, {0, 0.5f, 0}, engine::math::AngleAxis(-45, {1, 0, 1}), {2, 2, 2});
        const int32_t c =
            scene.Create(b, {0.1f, 0.2f, 0.3f}, engine::math::AngleAxis(70, {0, 0, 1}));
        const int32_t d =
            scene.Create(Scene::kNoParent, {-4, 0, 0}, engine::math::AngleAxis(10, {1, 2, 3}));
        // e keeps the identity rotation but gets a scale that differs per axis, so a job that
        // mixed up scale components would fail on this transform.
        const int32_t e = scene.Create(d, {0, -1, 0}, {0, 0, 0, 1}, {1, 0.5f, 1});
        // User index u stands for transforms[u]. This order is neither creation order nor
        // parent-before-child order: record 0 belongs to c, the deepest child, and record 3 to the
        // root d. A job that wrote records in the engine's own order would put them in the wrong
        // slots.
        transforms = {c, e, a, d, b};
        // pointers[u] is &records[u], so the jobs reach record u only through this table. The
        // fixed-size array never moves, so the pointers stay valid for the whole test.
        for (BlittableTransform& record : records) pointers.push_back(&record);
    }

    Engine& engine = Engine::Get();
    Scene& scene = engine.scene();
    std::vector<int32_t> transforms;
    BlittableTransform records[5]{};
    std::vector<BlittableTransform*> pointers;
};

TEST_F(PointTransformJobs, PullFillsTheRecordOfEachTransformFromTheScene) {
    const engine::TransformAccessArray access = scene.CreateAccessArray(transforms);
    for (Variant variant : engine::kBothVariants)
        for (const ParallelOptions& mode : kModes) {
            SCOPED_TRACE(engine::VariantName(variant));
            // Filling every byte with 0xff before each run means a field the job skips keeps that
            // fill and fails its SameBytes check, even if an earlier run had already written the
            // right value.
            std::memset(static_cast<void*>(records), 0xff, sizeof records);
            // The parent link is set after the fill and checked below. The pull must leave it
            // alone and write only the pose fields.
            for (BlittableTransform& record : records) record.parent = &records[3];
            PullPointTransformsJob job{pointers.data()};
            engine.RunTransformJob(engine::ids::PullPointTransforms, job, access, mode, variant);
            for (size_t u = 0; u < transforms.size(); ++u) {
                const int32_t t = transforms[u];
                const BlittableTransform& r = records[u];
                EXPECT_EQ(r.parent, &records[3]);
                // SameBytes demands bit equality, so the pull must copy exactly what the scene
                // reports rather than recompute it, in every variant and mode.
                EXPECT_TRUE(SameBytes(r.position, scene.Position(t))) << u;
                EXPECT_TRUE(SameBytes(r.rotation, scene.Rotation(t))) << u;
                EXPECT_TRUE(SameBytes(r.localPosition, scene.LocalPosition(t))) << u;
                EXPECT_TRUE(SameBytes(r.localRotation, scene.LocalRotation(t))) << u;
                EXPECT_TRUE(SameBytes(r.localScale, scene.LocalScale(t))) << u;
                EXPECT_TRUE(SameBytes(r.localToWorldMatrix, scene.LocalToWorld(t))) << u;
            }
        }
}

TEST_F(PointTransformJobs, PullThenPushWritesBackTheScenesOwnLocalPose) {
    const engine::TransformAccessArray access = scene.CreateAccessArray(transforms);
    std::vector<Vector3> positions, scales;
    std::vector<Quaternion> rotations;
    // The local pose is snapshotted once, before any job runs, and every later iteration compares
    // against it. Repeated pull and push rounds must not drift by even one bit.
    for (int32_t t : transforms) {
        positions.push_back(scene.LocalPosition(t));
        rotations.push_back(scene.LocalRotation(t));
        scales.push_back(scene.LocalScale(t));
    }
    for (Variant variant : engine::kBothVariants)
        for (const ParallelOptions& mode : kModes) {
            PullPointTransformsJob pull{pointers.data()};
            PushLocalPoseJob push{pointers.data()};
            engine.RunTransformJob(engine::ids::PullPointTransforms, pull, access, mode, variant);
            engine.RunTransformJob(engine::ids::PushLocalPose, push, access, mode, variant);
            for (size_t u = 0; u < transforms.size(); ++u) {
                EXPECT_TRUE(SameBytes(scene.LocalPosition(transforms[u]), positions[u])) << u;
                EXPECT_TRUE(SameBytes(scene.LocalRotation(transforms[u]), rotations[u])) << u;
                EXPECT_TRUE(SameBytes(scene.LocalScale(transforms[u]), scales[u])) << u;
            }
        }
}

TEST_F(PointTransformJobs, PushSetsLocalPositionAndRotationFromEachRecord) {
    const engine::TransformAccessArray access = scene.CreateAccessArray(transforms);
    for (Variant variant : engine::kBothVariants)
        for (const ParallelOptions& mode : kModes) {
            for (size_t u = 0; u < transforms.size(); ++u) {
                // The pushed values depend on u and on the variant, so each record is distinct and
                // the two variants write different numbers. For example, u = 2 gives 2.25 under
                // Avx2 and 2.5 otherwise.
                const float f = static_cast<float>(u) + (variant == Variant::Avx2 ? 0.25f : 0.5f);
                records[u].localPosition = {f, -f, 2 * f};
                records[u].localRotation = {0.1f * f, 0.2f, -0.3f, 2.0f};  // taken as given
                records[u].localScale = {9, 9, 9};                         // not pushed
            }
            // Scales are read from the scene just before the push. Since the records' scale of 9
            // is not pushed, the scene must still hold these values afterwards.
            std::vector<Vector3> scales;
            for (int32_t t : transforms) scales.push_back(scene.LocalScale(t));
            PushLocalPoseJob push{pointers.data()};
            engine.RunTransformJob(engine::ids::PushLocalPose, push, access, mode, variant);
            for (size_t u = 0; u < transforms.size(); ++u) {
                // The scene's local position and rotation must equal the record's bytes exactly,
                // including the rotation that is not of unit length.
                EXPECT_TRUE(SameBytes(scene.LocalPosition(transforms[u]), records[u].localPosition))
                    << u;
                EXPECT_TRUE(SameBytes(scene.LocalRotation(transforms[u]), records[u].localRotation))
                    << u;
                EXPECT_TRUE(SameBytes(scene.LocalScale(transforms[u]), scales[u])) << u;
            }
        }
}

}  // namespace
