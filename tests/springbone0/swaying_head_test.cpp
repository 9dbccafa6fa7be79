// Many frames of a swaying head with hair chains, pull → update → push on several worker threads:
// tails keep their length and stay out of the sphere colliders, chains listed root first follow
// their parents' new pose, and the result does not depend on the worker count or the variant.
#include "swaying_head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/avatars/springbone0_avatar.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "point_state.h"
#include "support/value_checks.h"

namespace {

using engine::Engine;
using engine::ParallelOptions;
using engine::Variant;
using engine::springbone0::Avatar;
using jobcore::Vector3;
using namespace jobcore::springbone0;
using namespace springbone0_fixture;
using testing_support::Distance;

constexpr int32_t kFrames = 300;

Vector3 WorldTail(const BlittablePoint& point) {
    return point.center
               ? engine::math::MultiplyPoint(point.center->localToWorldMatrix, point.currentTail)
               : point.currentTail;
}

// The worst of each property over every point of every frame.
struct Measures {
    double lengthError = 0;  // | |tail - joint| - length | / length
    // Depth of a tail inside a collider sphere (radius r = collider + point radius), beyond what
    // the bone length L allows: a pushed tail is put back at length L on the way from its joint to
    // the sphere's surface, a chord that can cut up to L² / 2r into the sphere.
    double penetration = 0;
    // Distance of a joint from where its parent's final matrix puts it.
    double parentMismatch = 0;
    // Frames × points × spheres where the tail lies on the sphere's surface or inside.
    int32_t contacts = 0;
    std::vector<float> state;  // everything simulated, after the last frame

    void Measure(const Avatar& avatar) {
        for (int32_t s = 0; s < avatar.springCount(); ++s)
            for (const BlittablePoint& point : avatar.points(s)) {
                const Vector3 tail = WorldTail(point), joint = point.transform->position;
                lengthError = std::max(
                    lengthError, std::fabs(Distance(tail, joint) - point.length) / point.length);
                const RecordList<ColliderGroup>& groups = *point.colliderGroups;
                for (int32_t g = 0; g < groups.count; ++g)
                    for (int32_t c = 0; c < groups.data[g].count; ++c) {
                        const SphereCollider& sphere = groups.data[g].colliders[c];
                        const Vector3 center = engine::math::MultiplyPoint(
                            groups.data[g].transform->localToWorldMatrix, sphere.offset);
                        const double radius = sphere.radius + point.radius;
                        const double depth = radius - Distance(tail, center);
                        penetration = std::max(penetration,
                                               depth - point.length * point.length / (2 * radius));
                        contacts += depth > -1e-4;
                    }
                const BlittableTransform& t = *point.transform;
                const Vector3 placed =
                    engine::math::MultiplyPoint(t.parent->localToWorldMatrix, t.localPosition);
                parentMismatch = std::max(parentMismatch, Distance(placed, t.position));
            }
    }
};

struct RunOptions {
    SwayingHeadOptions rig;
    Variant variant = Variant::Avx2;
    int32_t workers = 2;
    bool withoutColliders = false;  // empties every spring's collider list after building
    bool childrenFirst = false;     // reverses every spring's point list
};

Measures Simulate(const RunOptions& options) {
    Engine& engine = Engine::Get();
    engine.SetWorkerCount(options.workers);
    engine::Scene& scene = engine.scene();
    scene.Clear();
    const SwayingHead rig = BuildSwayingHead(scene, options.rig);
    Avatar avatar(scene, rig.description);
    // Without colliders, the points get an empty list for the update only; the measures still read
    // the spheres from the avatar's lists.
    RecordList<ColliderGroup> noGroups{nullptr, 0};
    std::vector<RecordList<ColliderGroup>*> groups;
    for (int32_t s = 0; s < avatar.springCount(); ++s) {
        groups.push_back(avatar.points(s)[0].colliderGroups);
        if (options.childrenFirst) std::reverse(avatar.points(s).begin(), avatar.points(s).end());
    }
    Measures measures;
    for (int32_t frame = 1; frame <= kFrames; ++frame) {
        PoseSwayingHead(scene, rig, frame);
        if (options.withoutColliders)
            for (int32_t s = 0; s < avatar.springCount(); ++s)
                for (BlittablePoint& point : avatar.points(s)) point.colliderGroups = &noGroups;
        avatar.Step(engine, kFrameTime, options.variant, ParallelOptions{1, 0, false});
        for (int32_t s = 0; s < avatar.springCount(); ++s)
            for (BlittablePoint& point : avatar.points(s)) point.colliderGroups = groups[s];
        measures.Measure(avatar);
    }
    for (int32_t s = 0; s < avatar.springCount(); ++s)
        for (const BlittablePoint& point : avatar.points(s)) AppendState(measures.state, point);
    for (int32_t s = 0; s < avatar.springCount(); ++s)
        for (int32_t joint : avatar.joints(s)) {
            const jobcore::Quaternion q = scene.LocalRotation(joint);
            measures.state.insert(measures.state.end(), {q.x, q.y, q.z, q.w});
        }
    return measures;
}

class ManyFramesOfASwayingHead : public ::testing::Test {
  protected:
    void TearDown() override { Engine::Get().SetWorkerCount(workers_); }

  private:
    int32_t workers_ = Engine::Get().workerCount();
};

TEST_F(ManyFramesOfASwayingHead, TailsKeepTheirLengthAndStayOutOfTheSphereColliders) {
    RunOptions options;
    options.workers = 4;
    const Measures run = Simulate(options);
    EXPECT_LT(run.lengthError, 1e-5);
    EXPECT_LT(run.penetration, 1e-5);
    EXPECT_GT(run.contacts, 100);  // the hair rests on the head

    // The same hair without colliders falls into the head.
    options.withoutColliders = true;
    EXPECT_GT(Simulate(options).penetration, 0.02);
}

TEST_F(ManyFramesOfASwayingHead, AChainListedRootFirstSeesItsParentsNewPose) {
    RunOptions options;
    options.workers = 4;
    EXPECT_LT(Simulate(options).parentMismatch, 1e-6);
    // Listed children first, each joint follows its parent's pose of the frame before.
    options.childrenFirst = true;
    EXPECT_GT(Simulate(options).parentMismatch, 1e-3);
}

TEST_F(ManyFramesOfASwayingHead, TheResultIsTheSameWithOneWorkerAndWithSeveral) {
    RunOptions options;
    options.workers = 1;
    const std::vector<float> one = Simulate(options).state;
    for (int32_t workers : {2, 4}) {
        options.workers = workers;
        EXPECT_TRUE(SameBytes(Simulate(options).state, one)) << workers << " workers";
    }
}

TEST_F(ManyFramesOfASwayingHead, BothVariantsAgreeBitForBit) {
    RunOptions options;
    options.workers = 2;
    options.variant = Variant::Avx2;
    const Measures avx2 = Simulate(options);
    options.variant = Variant::Sse2;
    const Measures sse2 = Simulate(options);
    ASSERT_EQ(avx2.state.size(), sse2.state.size());
    EXPECT_TRUE(SameBytes(avx2.state, sse2.state));
    EXPECT_GT(avx2.contacts, 0);  // the run went through collisions
}

}  // namespace
