// Fixtures of the VRM 1.0 spring-bone tests: hand-made buffers for one joint, runs of the update
// job under both variants, and a scene with a swaying head and several hanging chains.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/avatars/springbone10_avatar.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "support/value_checks.h"

namespace springtest {

using namespace engine::springbone10;
using engine::Engine;
using engine::ParallelOptions;
using engine::Variant;
using jobcore::Matrix4x4;
using jobcore::Quaternion;
using jobcore::Vector3;

inline constexpr Quaternion kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

using testing_support::SameBytes;

using testing_support::Distance;

// Within a distance of the expected point.
inline void ExpectNear(Vector3 actual, Vector3 expected, double tolerance = 1e-5) {
    EXPECT_LE(Distance(actual, expected), tolerance)
        << "actual (" << actual.x << ", " << actual.y << ", " << actual.z << "), expected ("
        << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

// A deep copy whose springs point at the copy's own external data.
inline SpringBoneBuffers Clone(const SpringBoneBuffers& source) {
    SpringBoneBuffers copy;
    copy.springs = source.springs;
    copy.joints = source.joints;
    copy.logics = source.logics;
    copy.colliders = source.colliders;
    copy.transforms = source.transforms;
    copy.sceneTransforms = source.sceneTransforms;
    for (size_t s = 0; s < copy.springs.size(); ++s) {
        copy.externalData.push_back(
            std::make_unique<SpringExternalData>(*source.springs[s].externalData));
        copy.springs[s].externalData = copy.externalData.back().get();
    }
    return copy;
}

// One update step under each variant, each on its own copy of input; the two must agree bit for
// bit. Returns the AVX2 result.
inline SpringBoneBuffers UpdatedUnderBothVariants(const SpringBoneBuffers& input, float deltaTime,
                                                  ParallelOptions options = {}) {
    std::vector<SpringBoneBuffers> results;
    for (Variant variant : engine::kBothVariants) {
        results.push_back(Clone(input));
        UpdateSpringBoneJob job = UpdateJobOf(results.back(), deltaTime);
        Engine::Get().RunParallelFor(engine::ids::UpdateSpringBones, job,
                                     static_cast<int32_t>(input.springs.size()), options, variant);
    }
    EXPECT_TRUE(SameBytes(results[0].logics, results[1].logics))
        << "logics differ between variants";
    EXPECT_TRUE(SameBytes(results[0].transforms, results[1].transforms))
        << "transforms differ between variants";
    return std::move(results[0]);
}

// A transform record of a root transform at position with rotation and scale.
inline BlittableTransform RecordOf(Vector3 position, Quaternion rotation = kIdentity,
                                   Vector3 scale = {1.0f, 1.0f, 1.0f}) {
    const Matrix4x4 localToWorld = engine::math::TRS(position, rotation, scale);
    return BlittableTransform{position,
                              rotation,
                              position,
                              rotation,
                              scale,
                              localToWorld,
                              engine::math::Inverse(localToWorld)};
}

// Joint parameters that leave the tail where it is: no inertia, stiffness or gravity.
inline BlittableJoint StillJoint(float radius = 0.0f) {
    return BlittableJoint{0.0f, 0.0f, {0.0f, -1.0f, 0.0f}, 1.0f, radius};
}

// One spring of one root joint whose head record (transform 0) lies at head; both tails at tail.
// With StillJoint the step's candidate is head + normalize(tail − head) × length.
inline SpringBoneBuffers OneJoint(Vector3 head, Vector3 tail, float length,
                                  BlittableJoint joint = StillJoint()) {
    SpringBoneBuffers buffers;
    buffers.externalData.push_back(
        std::make_unique<SpringExternalData>(SpringExternalData{{0, 0, 0}, 1}));
    buffers.springs.push_back(
        BlittableSpringChain{0, 0, 0, 1, -1, 0, buffers.externalData.back().get()});
    buffers.joints.push_back(joint);
    buffers.logics.push_back(
        BlittableLogic{-1, 0, length, tail, tail, kIdentity, {0.0f, -1.0f, 0.0f}});
    buffers.transforms.push_back(RecordOf(head));
    return buffers;
}

// Appends a collider with its own transform record to the spring's collider range (the spring's
// colliders must be the last ones of the buffer).
inline void AddCollider(SpringBoneBuffers& buffers, ColliderShape shape, Vector3 offset,
                        float radius, Vector3 tail, const BlittableTransform& colliderTransform,
                        size_t spring = 0) {
    const int32_t relativeIndex =
        static_cast<int32_t>(buffers.transforms.size()) - buffers.springs[spring].transformOffset;
    buffers.colliders.push_back(
        BlittableCollider{static_cast<int32_t>(shape), offset, radius, tail, relativeIndex});
    buffers.transforms.push_back(colliderTransform);
    buffers.springs[spring].colliderCount += 1;
}

// ---- a swaying head with hanging chains
// -------------------------------------------------------------

// An avatar root, a neck and a head that sways about z and x, a sphere collider on the head and a
// capsule collider on the neck, and chains of joints hanging from points around the head.
struct SwayScene {
    int32_t root = -1, neck = -1, head = -1;
    AvatarDescription avatar;
    float headRadius = 0.12f;
    float neckRadius = 0.06f;
};

inline Quaternion SwayAt(int frame, float amplitudeDegrees, float phase) {
    const float t = static_cast<float>(frame) / 60.0f;
    const Quaternion z =
        engine::math::AngleAxis(amplitudeDegrees * std::sin(3.0f * t + phase), {0, 0, 1});
    const Quaternion x =
        engine::math::AngleAxis(0.5f * amplitudeDegrees * std::sin(5.0f * t), {1, 0, 0});
    return engine::math::Multiply(z, x);
}

// Builds the scene into the engine's scene (cleared first). rootPosition places the avatar.
inline SwayScene BuildSwayScene(engine::Scene& scene, int chains, int jointsPerChain,
                                bool withCenter, Vector3 rootPosition = {0, 0, 0},
                                bool clear = true) {
    if (clear) scene.Clear();
    SwayScene s;
    s.root = scene.Create(engine::Scene::kNoParent, rootPosition);
    s.neck = scene.Create(s.root, {0.0f, 1.4f, 0.0f});
    s.head = scene.Create(s.neck, {0.0f, 0.12f, 0.0f});
    s.avatar.colliders.push_back(
        {s.head, ColliderShape::Sphere, {0.0f, 0.1f, 0.0f}, s.headRadius, {}});
    s.avatar.colliders.push_back(
        {s.neck, ColliderShape::Capsule, {0.0f, -0.1f, 0.0f}, s.neckRadius, {0.0f, 0.1f, 0.0f}});
    for (int c = 0; c < chains; ++c) {
        const float angle = 6.2831853f * static_cast<float>(c) / static_cast<float>(chains);
        // The chain starts just outside the top of the head sphere and hangs outward and down.
        const Vector3 start{0.13f * std::cos(angle), 0.16f, 0.13f * std::sin(angle)};
        ChainDescription chain;
        int32_t parent = scene.Create(s.head, start);
        chain.transforms.push_back(parent);
        for (int j = 0; j < jointsPerChain; ++j) {
            const Vector3 step{0.04f * std::cos(angle), -0.05f, 0.04f * std::sin(angle)};
            parent = scene.Create(parent, step);
            chain.transforms.push_back(parent);
        }
        chain.settings = JointSettings{0.6f, 2.0f, {0.0f, -1.0f, 0.0f}, 0.3f, 0.02f};
        chain.colliders = {0, 1};
        chain.center = withCenter ? s.root : engine::Scene::kNoParent;
        s.avatar.chains.push_back(chain);
    }
    return s;
}

// Sets the head's sway of a frame.
inline void Sway(engine::Scene& scene, const SwayScene& s, int frame, float phase = 0.0f) {
    scene.SetLocalRotation(s.head, SwayAt(frame, 35.0f, phase));
}

}  // namespace springtest
