// The pull and push jobs against the host's scene: records in user order (which differs from the
// engine's sorted order), the services they call, and what the push writes.
#include <gtest/gtest.h>

#include "spring_fixtures.h"

namespace springtest {
namespace {

// Two small hierarchies with rotations, scales and offsets; the access array lists them in an
// order of its own.
std::vector<int32_t> BuildHierarchies(engine::Scene& scene) {
    // Clearing first leaves only these five transforms in the scene. The push test calls this once
    // per variant, so the second variant starts from the original rotations rather than from the
    // first variant's pushed ones.
    scene.Clear();
    const int32_t a = scene.Create(engine::Scene::kNoParent, {1, 2, 3},
                                   engine::math::AngleAxis(30, {0, 1, 0}), {2, 2, 2});
    // b has a negative y scale and non-uniform scale under a's uniform scale of 2, so c hangs
    // below a mirrored parent.
    const int32_t b =
        scene.Create(a, {0, 0.5f, 0}, engine::math::AngleAxis(-45, {1, 0, 0}), {1, -1, 1});
    const int32_t c = scene.Create(b, {0.2f, 0, 0.1f}, engine::math::AngleAxis(10, {0, 0, 1}));
    const int32_t d = scene.Create(engine::Scene::kNoParent, {-1, 0, 0});
    const int32_t e =
        scene.Create(d, {0, 1, 0}, engine::math::AngleAxis(90, {0, 0, 1}), {0.5f, 1, 1});
    // The order c, e, a, d, b lists children before their parents and mixes the two hierarchies.
    // This makes user index u differ from the engine's sorted order.
    return {c, e, a, d, b};
}

TEST(SpringTransformJobs, PullStoresEachTransformAtItsUserIndex) {
    Engine& host = Engine::Get();
    const std::vector<int32_t> transforms = BuildHierarchies(host.scene());
    const engine::TransformAccessArray access = host.scene().CreateAccessArray(transforms);
    // The test means something only if sorting changed the order. With an identity mapping, a pull
    // that ignored sortedToUser would still pass.
    ASSERT_NE(access.sortedToUser(), std::vector<int32_t>({0, 1, 2, 3, 4}));
    for (Variant variant : engine::kBothVariants) {
        SCOPED_TRACE(engine::VariantName(variant));
        std::vector<BlittableTransform> records(transforms.size());
        // Every byte is filled with a non-zero pattern. A record the pull skipped or only partly
        // wrote then fails the byte compare instead of matching by chance.
        std::memset(records.data(), 0xCD, records.size() * sizeof(BlittableTransform));
        jobcore::springbone10::PullTransformsJob job{
            {records.data(), static_cast<int32_t>(records.size()), 1}};
        host.recorder().ResetServiceCalls();
        host.RunTransformJob(engine::ids::PullTransforms, job, access, ParallelOptions{1, 2, false},
                             variant);
        for (size_t u = 0; u < transforms.size(); ++u) {
            const BlittableTransform expected = SnapshotOf(host.scene(), transforms[u]);
            // Record u must be the snapshot of transforms[u], its user index, not of the transform
            // at sorted position u. The byte compare demands every field exactly, matrices
            // included.
            EXPECT_EQ(std::memcmp(&records[u], &expected, sizeof expected), 0) << "record " << u;
        }
        // Seven getters per transform; the sorted arrays once per job index.
        for (auto getter :
             {jobcore::S::TransformAccess_GetPosition, jobcore::S::TransformAccess_GetRotation,
              jobcore::S::TransformAccess_GetLocalPosition,
              jobcore::S::TransformAccess_GetLocalRotation,
              jobcore::S::TransformAccess_GetLocalScale,
              jobcore::S::TransformAccess_GetLocalToWorldMatrix,
              jobcore::S::TransformAccess_GetWorldToLocalMatrix})
            EXPECT_EQ(host.recorder().ServiceCalls(getter), 5u) << engine::ServiceOf(getter).key;
        EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::GetSortedToUserIndex), 2u);
        EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::GetSortedTransformAccess), 2u);
        // The pull only reads the scene, so no rotation may be set.
        EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::TransformAccess_SetRotation), 0u);
    }
}

// The push sets world rotations only. It runs on one job index here: a parent's world rotation
// must be set before its child's, which the sorted order gives on one thread.
TEST(SpringTransformJobs, PushSetsEachTransformsWorldRotationFromItsRecord) {
    Engine& host = Engine::Get();
    for (Variant variant : engine::kBothVariants) {
        SCOPED_TRACE(engine::VariantName(variant));
        engine::Scene& scene = host.scene();
        const std::vector<int32_t> transforms = BuildHierarchies(scene);
        const engine::TransformAccessArray access = scene.CreateAccessArray(transforms);
        std::vector<BlittableTransform> records(transforms.size());
        std::vector<BlittableTransform> before;
        for (size_t u = 0; u < transforms.size(); ++u) {
            records[u] = SnapshotOf(scene, transforms[u]);
            // Each record gets its own rotation (17, 34, 51, 68 and 85 degrees about one axis). A
            // record pushed to the wrong transform would therefore show up.
            records[u].rotation = engine::math::AngleAxis(17.0f * (u + 1), {0.2f, 1.0f, -0.4f});
            // Taken from the scene, not from records, so it keeps the original local position and
            // scale for the checks below.
            before.push_back(SnapshotOf(scene, transforms[u]));
        }
        // A copy of the inputs, used to check that the job leaves the records untouched and as the
        // expected rotations.
        const std::vector<BlittableTransform> pushed = records;
        jobcore::springbone10::PushRotationsJob job{
            {records.data(), static_cast<int32_t>(records.size()), 1}};
        host.recorder().ResetServiceCalls();
        host.RunTransformJob(engine::ids::PushRotations, job, access, ParallelOptions{0, 1, false},
                             variant);
        EXPECT_TRUE(SameBytes(records, pushed));  // read only
        // Five transforms, one SetRotation each.
        EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::TransformAccess_SetRotation), 5u);
        for (size_t u = 0; u < transforms.size(); ++u) {
            SCOPED_TRACE(u);
            const Quaternion rotation = scene.Rotation(transforms[u]);
            // The same quaternion sign is required, not only the same rotation: a scene holding −q
            // for a pushed q would fail.
            ExpectNear({rotation.x, rotation.y, rotation.z},
                       {pushed[u].rotation.x, pushed[u].rotation.y, pushed[u].rotation.z}, 1e-6);
            EXPECT_NEAR(rotation.w, pushed[u].rotation.w, 1e-6);
            const Vector3 localPosition = scene.LocalPosition(transforms[u]);
            const Vector3 localScale = scene.LocalScale(transforms[u]);
            // Setting a world rotation must leave local position and local scale exactly as they
            // were.
            EXPECT_EQ(std::memcmp(&localPosition, &before[u].localPosition, sizeof(Vector3)), 0);
            EXPECT_EQ(std::memcmp(&localScale, &before[u].localScale, sizeof(Vector3)), 0);
        }
    }
}

// Pull followed by push, with no update between: every transform gets its own world rotation back.
TEST(SpringTransformJobs, PullThenPushGivesEveryTransformItsOwnRotation) {
    Engine& host = Engine::Get();
    const std::vector<int32_t> transforms = BuildHierarchies(host.scene());
    // Built once for both variants: a pull then push puts each rotation back, so the scene stays
    // as built, within tolerance.
    const engine::TransformAccessArray access = host.scene().CreateAccessArray(transforms);
    for (Variant variant : engine::kBothVariants) {
        SCOPED_TRACE(engine::VariantName(variant));
        std::vector<BlittableTransform> records(transforms.size());
        // Pull and push share one records buffer, so the push reads exactly what the pull wrote.
        jobcore::springbone10::PullTransformsJob pull{
            {records.data(), static_cast<int32_t>(records.size()), 1}};
        jobcore::springbone10::PushRotationsJob push{
            {records.data(), static_cast<int32_t>(records.size()), 1}};
        host.RunTransformJob(engine::ids::PullTransforms, pull, access,
                             ParallelOptions{1, 2, false}, variant);
        // Reset after the pull so that the SetRotation count covers the push alone.
        host.recorder().ResetServiceCalls();
        host.RunTransformJob(engine::ids::PushRotations, push, access, ParallelOptions{0, 1, false},
                             variant);
        EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::TransformAccess_SetRotation), 5u);
        for (size_t u = 0; u < transforms.size(); ++u) {
            const BlittableTransform now = SnapshotOf(host.scene(), transforms[u]);
            ExpectNear({now.rotation.x, now.rotation.y, now.rotation.z},
                       {records[u].rotation.x, records[u].rotation.y, records[u].rotation.z}, 1e-6);
            // Positions are not pushed. They still match the pulled ones, which shows that
            // re-setting a parent's rotation to its own value did not move its children.
            ExpectNear(now.position, records[u].position, 1e-6);
        }
    }
}

}  // namespace
}  // namespace springtest
