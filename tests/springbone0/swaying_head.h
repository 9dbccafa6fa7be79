// A small VRM 0.x avatar for multi-frame runs: a body (root → neck → head) whose head sways, with
// hair chains hanging from a ring on the upper half of the head, a sphere collider around the head
// and two on the shoulders. Shared by the tests and the benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/avatars/springbone0_avatar.h"
#include "engine/engine_math.h"
#include "engine/scene.h"

namespace springbone0_fixture {

using engine::Scene;
using engine::springbone0::AvatarDescription;
using engine::springbone0::BoneGroupDescription;
using engine::springbone0::ColliderGroupDescription;
using jobcore::Quaternion;
using jobcore::Vector3;

inline constexpr float kHeadRadius = 0.1f;
inline constexpr float kHairRadius = 0.01f;
inline constexpr float kHairBone = 0.04f;
inline constexpr float kFrameTime = 1.0f / 60.0f;

struct SwayingHead {
    int32_t root = 0, neck = 0, head = 0;
    AvatarDescription description;
};

struct SwayingHeadOptions {
    int32_t chains = 8;
    int32_t jointsPerChain = 5;
    bool colliders = true;
    bool centerOnOddChains = true;  // every second chain keeps its tails in the root's space
};

// Builds the body and the hair in the scene; each chain is one bone group.
inline SwayingHead BuildSwayingHead(Scene& scene, const SwayingHeadOptions& options = {}) {
    SwayingHead rig;
    rig.root = scene.Create(Scene::kNoParent, {0.0f, 0.0f, 0.0f});
    rig.neck = scene.Create(rig.root, {0.0f, 1.4f, 0.0f});
    rig.head = scene.Create(rig.neck, {0.0f, 0.1f, 0.0f});

    if (options.colliders) {
        rig.description.colliderGroups.push_back(
            ColliderGroupDescription{rig.head, {{{0.0f, 0.0f, 0.0f}, kHeadRadius}}});
        rig.description.colliderGroups.push_back(ColliderGroupDescription{
            rig.neck, {{{0.18f, -0.05f, 0.0f}, 0.06f}, {{-0.18f, -0.05f, 0.0f}, 0.06f}}});
    }

    const float elevation = 1.0f;  // radians above the head's equator
    const float rootDistance = kHeadRadius + kHairRadius + 0.005f;
    for (int32_t c = 0; c < options.chains; ++c) {
        const float around = 2.0f * static_cast<float>(M_PI) * (c + 0.5f) / options.chains;
        const Vector3 outward{std::cos(around), 0.0f, std::sin(around)};
        // Each chain starts tilted a little differently, so the chains move apart.
        const Quaternion tilt = engine::math::AngleAxis(10.0f * c, {0.0f, 1.0f, 0.0f});
        int32_t parent = scene.Create(
            rig.head,
            {rootDistance * std::cos(elevation) * outward.x, rootDistance * std::sin(elevation),
             rootDistance * std::cos(elevation) * outward.z},
            tilt);
        BoneGroupDescription bones;
        bones.rootBones = {parent};
        for (int32_t j = 1; j < options.jointsPerChain; ++j)
            parent = scene.Create(
                parent, engine::math::Rotate(engine::math::Inverse(tilt),
                                             {outward.x * kHairBone, 0.0f, outward.z * kHairBone}));
        bones.stiffnessForce = 1.0f;
        bones.gravityStrength = 1.0f;
        bones.gravityDirection = {0.0f, -1.0f, 0.0f};
        bones.dragForce = 0.4f;
        bones.hitRadius = kHairRadius;
        bones.leafTailLength = kHairBone;
        if (options.centerOnOddChains && c % 2 == 1) bones.center = rig.root;
        for (int32_t g = 0; g < static_cast<int32_t>(rig.description.colliderGroups.size()); ++g)
            bones.colliderGroups.push_back(g);
        rig.description.boneGroups.push_back(bones);
    }
    return rig;
}

// The body's pose at a frame: the root drifts sideways, the head nods and tilts.
inline void PoseSwayingHead(Scene& scene, const SwayingHead& rig, int32_t frame) {
    const float t = frame * kFrameTime;
    const float tau = 2.0f * static_cast<float>(M_PI);
    scene.SetLocalPosition(rig.root, {0.15f * std::sin(tau * 0.5f * t), 0.0f, 0.0f});
    const Quaternion tilt =
        engine::math::AngleAxis(25.0f * std::sin(tau * 0.8f * t), {0.0f, 0.0f, 1.0f});
    const Quaternion nod =
        engine::math::AngleAxis(20.0f * std::sin(tau * 1.3f * t), {1.0f, 0.0f, 0.0f});
    scene.SetLocalRotation(rig.head, engine::math::Multiply(tilt, nod));
}

}  // namespace springbone0_fixture
