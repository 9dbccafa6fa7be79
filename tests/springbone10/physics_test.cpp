// Physical properties over many frames of pull, update and push on the host's worker threads: a
// swaying head with chains hanging around it, a chain settling under gravity, the same results
// with one worker and several, two avatars assembled into combined buffers, and both variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "spring_fixtures.h"

namespace springtest {
namespace {

constexpr float kDeltaTime = 1.0f / 60.0f;
constexpr int kChains = 6;
constexpr int kJointsPerChain = 4;

class SpringPhysics : public ::testing::Test {
  protected:
    void TearDown() override {
        Engine::Get().SetWorkerCount(
            static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())));
    }
};

// Ranges of one spring each, spread over the workers.
ParallelOptions Spread(int32_t workers) {
    return ParallelOptions{1, workers, false};
}

struct SwayResult {
    std::vector<BlittableLogic> logics;
    std::vector<BlittableTransform> transforms;
    std::vector<Quaternion> sceneRotations;
};

SwayResult Collect(const SpringBoneBuffers& buffers) {
    SwayResult result{buffers.logics, buffers.transforms, {}};
    for (int32_t t : buffers.sceneTransforms)
        result.sceneRotations.push_back(Engine::Get().scene().Rotation(t));
    return result;
}

// The sway scene with a wind on its first chain.
SwayScene WindySway(engine::Scene& scene, bool withCenter, Vector3 rootPosition = {0, 0, 0},
                    bool clear = true) {
    SwayScene s = BuildSwayScene(scene, kChains, kJointsPerChain, withCenter, rootPosition, clear);
    s.avatar.chains[0].externalForce = {0.8f, 0.0f, 0.3f};
    return s;
}

SwayResult RunSway(
    int frames, int32_t workers, Variant variant, bool withCenter,
    const std::function<void(const SwayScene&, const SpringBoneBuffers&)>& check = {},
    bool withColliders = true) {
    Engine& host = Engine::Get();
    host.SetWorkerCount(workers);
    SwayScene s = WindySway(host.scene(), withCenter);
    if (!withColliders)
        for (ChainDescription& chain : s.avatar.chains) chain.colliders.clear();
    SpringBoneBuffers buffers = BuildAvatarBuffers(host.scene(), s.avatar);
    const engine::TransformAccessArray access =
        host.scene().CreateAccessArray(buffers.sceneTransforms);
    for (int frame = 0; frame < frames; ++frame) {
        Sway(host.scene(), s, frame);
        Step(host, buffers, access, kDeltaTime, Spread(workers), variant);
        if (check) check(s, buffers);
    }
    return Collect(buffers);
}

double DistanceToSegment(Vector3 p, Vector3 a, Vector3 b) {
    const double ab[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double ap[3] = {double(p.x) - a.x, double(p.y) - a.y, double(p.z) - a.z};
    const double q = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const double t = std::clamp((ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / q, 0.0, 1.0);
    const Vector3 nearest{float(a.x + t * ab[0]), float(a.y + t * ab[1]), float(a.z + t * ab[2])};
    return Distance(p, nearest);
}

// Gravity pulls the chains into the head, which pushes them out. A tail pushed onto a collider's
// surface is then put back at the bone length along the ray from its head, which from a head close
// to the surface may reach back in by a small fraction of the bone length; without the colliders
// the tails would sink centimetres deep.
TEST_F(SpringPhysics, SwayingHeadKeepsBoneLengthsAndTailsOutOfTheColliders) {
    engine::Scene& scene = Engine::Get().scene();
    double worstLength = 0, deepest = 0, worstRotation = 0;
    int contacts = 0;
    auto measure = [&](const SwayScene& s, const SpringBoneBuffers& b) {
        const Matrix4x4 head = scene.LocalToWorld(s.head), neck = scene.LocalToWorld(s.neck);
        const Vector3 sphereCenter =
            engine::math::MultiplyPoint(head, s.avatar.colliders[0].offset);
        const Vector3 capsuleStart =
            engine::math::MultiplyPoint(neck, s.avatar.colliders[1].offset);
        const Vector3 capsuleEnd = engine::math::MultiplyPoint(neck, s.avatar.colliders[1].tail);
        // The push gave every simulated transform its record's world rotation.
        for (size_t t = 0; t < b.transforms.size(); ++t) {
            const Quaternion q = scene.Rotation(b.sceneTransforms[t]), r = b.transforms[t].rotation;
            worstRotation = std::max({worstRotation, Distance({q.x, q.y, q.z}, {r.x, r.y, r.z}),
                                      std::abs(double(q.w) - r.w)});
        }
        for (const BlittableLogic& logic : b.logics) {
            const float jointRadius = b.joints[0].radius;
            const Vector3 headPosition = b.transforms[logic.headIndex].position;
            worstLength = std::max(
                worstLength, std::abs(Distance(logic.currentTail, headPosition) - logic.length));
            const double intoSphere =
                s.headRadius + jointRadius - Distance(logic.currentTail, sphereCenter);
            const double intoCapsule =
                s.neckRadius + jointRadius -
                DistanceToSegment(logic.currentTail, capsuleStart, capsuleEnd);
            deepest = std::max({deepest, intoSphere, intoCapsule});
            contacts += intoSphere > -1e-4;
        }
    };
    RunSway(240, 3, Variant::Dispatcher, false, measure);
    EXPECT_LT(worstLength, 2e-6);
    EXPECT_LT(worstRotation, 1e-5);
    EXPECT_LT(deepest, 5e-4);  // under 0.5 mm with a head of radius 12 cm and bones of 6.4 cm
    EXPECT_GT(contacts, 100);  // the chains do lie on the head

    deepest = 0;
    RunSway(240, 3, Variant::Dispatcher, false, measure, /*withColliders=*/false);
    EXPECT_GT(deepest, 0.02);
}

TEST_F(SpringPhysics, ChainWithDragComesToRestUnderGravity) {
    Engine& host = Engine::Get();
    host.SetWorkerCount(2);
    engine::Scene& scene = host.scene();
    scene.Clear();
    // A fixed bone and a chain of three joints sticking out sideways.
    const int32_t bone = scene.Create(engine::Scene::kNoParent, {0, 2, 0});
    ChainDescription chain;
    chain.transforms = {scene.Create(bone, {0.1f, 0, 0})};
    for (int k = 0; k < 3; ++k)
        chain.transforms.push_back(scene.Create(chain.transforms.back(), {0.2f, 0, 0}));
    chain.settings = JointSettings{0.0f, 9.8f, {0, -1, 0}, 0.4f, 0.0f};
    SpringBoneBuffers buffers = BuildAvatarBuffers(scene, AvatarDescription{{chain}, {}});
    const engine::TransformAccessArray access = scene.CreateAccessArray(buffers.sceneTransforms);
    for (int frame = 0; frame < 600; ++frame) Step(host, buffers, access, kDeltaTime, Spread(2));
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        const BlittableLogic& logic = buffers.logics[j];
        EXPECT_LT(Distance(logic.currentTail, logic.previousTail), 1e-6);
        const Vector3 head = buffers.transforms[logic.headIndex].position;
        ExpectNear(logic.currentTail, {head.x, head.y - logic.length, head.z}, 1e-4);
    }
}

TEST_F(SpringPhysics, SameTailsWithOneWorkerAndWithSeveral) {
    const SwayResult one = RunSway(120, 1, Variant::Dispatcher, true);
    const SwayResult several = RunSway(120, 3, Variant::Dispatcher, true);
    EXPECT_TRUE(SameBytes(one.logics, several.logics));
    EXPECT_TRUE(SameBytes(one.transforms, several.transforms));
}

TEST_F(SpringPhysics, BothVariantsAgreeBitForBitOverManyFrames) {
    for (bool withCenter : {false, true}) {
        SCOPED_TRACE(withCenter ? "center" : "no center");
        const SwayResult avx2 = RunSway(120, 2, Variant::Avx2, withCenter);
        const SwayResult sse2 = RunSway(120, 2, Variant::Sse2, withCenter);
        EXPECT_TRUE(SameBytes(avx2.logics, sse2.logics));
        EXPECT_TRUE(SameBytes(avx2.transforms, sse2.transforms));
        // The tails did move away from the rest pose.
        const SwayResult rest = RunSway(0, 1, Variant::Avx2, withCenter);
        EXPECT_FALSE(SameBytes(avx2.logics, rest.logics));
    }
}

// Two avatars in one scene, each alone and then assembled by the copy jobs into combined buffers:
// the combined run gives each avatar's records exactly.
TEST_F(SpringPhysics, TwoAssembledAvatarsSimulateExactlyAsEachAlone) {
    Engine& host = Engine::Get();
    host.SetWorkerCount(3);
    engine::Scene& scene = host.scene();
    constexpr int kFrames = 90;
    auto buildBoth = [&] {
        std::pair<SwayScene, SwayScene> both{WindySway(scene, false, {0, 0, 0}),
                                             WindySway(scene, true, {2, 0, 1}, /*clear=*/false)};
        return both;
    };
    auto animate = [&](const std::pair<SwayScene, SwayScene>& both, int frame) {
        Sway(scene, both.first, frame);
        Sway(scene, both.second, frame, 1.3f);
    };

    std::vector<SpringBoneBuffers> alone;
    for (int which = 0; which < 2; ++which) {
        const auto both = buildBoth();
        SpringBoneBuffers buffers =
            BuildAvatarBuffers(scene, (which == 0 ? both.first : both.second).avatar);
        const engine::TransformAccessArray access =
            scene.CreateAccessArray(buffers.sceneTransforms);
        for (int frame = 0; frame < kFrames; ++frame) {
            animate(both, frame);
            Step(host, buffers, access, kDeltaTime, Spread(3));
        }
        alone.push_back(std::move(buffers));
    }

    const auto both = buildBoth();
    const SpringBoneBuffers first = BuildAvatarBuffers(scene, both.first.avatar);
    const SpringBoneBuffers second = BuildAvatarBuffers(scene, both.second.avatar);
    SpringBoneBuffers combined = AssembleBuffers(host, {&first, &second}, Spread(3));
    EXPECT_EQ(combined.springs[kChains].transformOffset,
              static_cast<int32_t>(first.transforms.size()));
    EXPECT_EQ(combined.springs[kChains].jointStart, static_cast<int32_t>(first.joints.size()));
    EXPECT_EQ(combined.springs[kChains].colliderStart,
              static_cast<int32_t>(first.colliders.size()));
    const engine::TransformAccessArray access = scene.CreateAccessArray(combined.sceneTransforms);
    for (int frame = 0; frame < kFrames; ++frame) {
        animate(both, frame);
        Step(host, combined, access, kDeltaTime, Spread(3));
    }

    auto slice = [](const auto& records, size_t begin, size_t count) {
        return std::vector(records.begin() + begin, records.begin() + begin + count);
    };
    const size_t joints = alone[0].logics.size(), transforms = alone[0].transforms.size();
    EXPECT_TRUE(SameBytes(slice(combined.logics, 0, joints), alone[0].logics));
    EXPECT_TRUE(SameBytes(slice(combined.logics, joints, alone[1].logics.size()), alone[1].logics));
    EXPECT_TRUE(SameBytes(slice(combined.transforms, 0, transforms), alone[0].transforms));
    EXPECT_TRUE(SameBytes(slice(combined.transforms, transforms, alone[1].transforms.size()),
                          alone[1].transforms));
}

}  // namespace
}  // namespace springtest
