/*
 * Builds synthetic avatars in the engine scene and describes their spring bones for VRM 1.0 and
 * VRM 0.x. AddSyntheticBody puts a root at x, with hips, chest and head stacked above it. Hair
 * chains are ringed around the head and skirt chains around the hips. The two description
 * functions refer to those transforms by scene index, so they only fit the scene the body was
 * added to. Sway poses hips, head and chest for a time; JointCount counts chain transforms other
 * than tips.
 */
#include "app/synthetic_avatars.h"

#include <cmath>

#include "engine/engine_math.h"

namespace app {

namespace {

using jobcore::Vector3;
namespace m = engine::math;

// Each transform after the first hangs step below the previous one in its local space, so 6
// transforms at 0.06 end 0.3 below start. Fewer than 1 still creates one.
std::vector<int32_t> AddChain(engine::Scene& scene, int32_t parent, Vector3 start, int transforms,
                              float step) {
    std::vector<int32_t> chain;
    int32_t previous = scene.Create(parent, start);
    chain.push_back(previous);
    for (int i = 1; i < transforms; ++i)
        chain.push_back(previous = scene.Create(previous, {0, -step, 0}));
    return chain;
}

}  // namespace

SyntheticBody AddSyntheticBody(engine::Scene& scene, float x, const SyntheticAvatarShape& shape) {
    SyntheticBody body;
    // Heights add up locally: the hips are 1.0 up, the chest is 0.3 above them and the head 0.35
    // above that, so the head sits at 1.65 before any sway.
    body.root = scene.Create(engine::Scene::kNoParent, {x, 0, 0});
    body.hips = scene.Create(body.root, {0, 1.0f, 0});
    body.chest = scene.Create(body.hips, {0, 0.3f, 0});
    body.head = scene.Create(body.chest, {0, 0.35f, 0});
    constexpr float kPi = 3.14159265f;
    for (int c = 0; c < shape.hairChains; ++c) {
        // Hair roots are evenly spaced on a radius-0.11 circle: 8 chains lie 45 degrees apart.
        // With zero chains the loop never runs, so there is no division.
        const float angle = 2 * kPi * c / shape.hairChains;
        body.hair.push_back(AddChain(scene, body.head,
                                     {0.11f * std::cos(angle), 0.05f, 0.11f * std::sin(angle)},
                                     shape.hairJoints, 0.06f));
    }
    for (int c = 0; c < shape.skirtChains; ++c) {
        // The half-step offset puts the skirt roots between the hair angles: 22.5, 67.5 degrees
        // and so on for 8 chains.
        const float angle = 2 * kPi * (c + 0.5f) / shape.skirtChains;
        body.skirt.push_back(AddChain(scene, body.hips,
                                      {0.17f * std::cos(angle), -0.05f, 0.17f * std::sin(angle)},
                                      shape.skirtJoints, 0.08f));
    }
    return body;
}

engine::springbone10::AvatarDescription SpringBones10Of(const SyntheticBody& body) {
    using engine::springbone10::ColliderShape;
    engine::springbone10::AvatarDescription avatar;
    // Chains name colliders by position here: 0 head sphere, 1 chest capsule, 2 floor plane.
    avatar.colliders = {
        {body.head, ColliderShape::Sphere, {0, 0.02f, 0}, 0.1f, {0, 0, 0}},
        {body.chest, ColliderShape::Capsule, {0, -0.2f, 0}, 0.13f, {0, 0.15f, 0}},
        {body.root, ColliderShape::Plane, {0, 0, 0}, 0, {0, 1, 0}},
    };
    auto add = [&](const std::vector<int32_t>& transforms, float stiffness,
                   std::vector<int32_t> colliders) {
        engine::springbone10::ChainDescription chain;
        chain.transforms = transforms;
        chain.settings = {stiffness, 0.6f, {0, -1, 0}, 0.35f, 0.02f};
        chain.colliders = std::move(colliders);
        chain.center = body.hips;
        avatar.chains.push_back(chain);
    };
    // Hair uses head and chest; the skirt is stiffer and uses chest and floor.
    for (const auto& chain : body.hair) add(chain, 0.8f, {0, 1});
    for (const auto& chain : body.skirt) add(chain, 1.2f, {1, 2});
    return avatar;
}

engine::springbone0::AvatarDescription SpringBones0Of(const SyntheticBody& body) {
    engine::springbone0::AvatarDescription avatar;
    avatar.colliderGroups = {
        {body.head, {{{0, 0.02f, 0}, 0.1f}}},
        {body.chest, {{{0, -0.2f, 0}, 0.13f}, {{0, 0.05f, 0}, 0.13f}}},
    };
    engine::springbone0::BoneGroupDescription hair, skirt;
    // VRM 0.x takes only each chain's root bone.
    for (const auto& chain : body.hair) hair.rootBones.push_back(chain.front());
    for (const auto& chain : body.skirt) skirt.rootBones.push_back(chain.front());
    for (auto* group : {&hair, &skirt}) {
        group->center = body.hips;
        group->gravityStrength = 0.6f;
        group->dragForce = 0.35f;
        group->hitRadius = 0.02f;
    }
    hair.stiffnessForce = 0.8f;
    hair.colliderGroups = {0, 1};
    skirt.stiffnessForce = 1.2f;
    skirt.colliderGroups = {1};
    avatar.boneGroups = {hair, skirt};
    return avatar;
}

void Sway(engine::Scene& scene, const SyntheticBody& body, double t) {
    // The hips shift ±0.15 at 0.7 Hz; the head turns ±25 about y at 0.5 Hz; the chest tilts ±10
    // about z in phase with the hips. All three are at rest at t = 0.
    const float side = static_cast<float>(0.15 * std::sin(2 * M_PI * 0.7 * t));
    scene.SetLocalPosition(body.hips, {side, 1.0f, 0});
    scene.SetLocalRotation(
        body.head, m::AngleAxis(static_cast<float>(25 * std::sin(2 * M_PI * 0.5 * t)), {0, 1, 0}));
    scene.SetLocalRotation(
        body.chest, m::AngleAxis(static_cast<float>(10 * std::sin(2 * M_PI * 0.7 * t)), {0, 0, 1}));
}

int JointCount(const SyntheticBody& body) {
    int joints = 0;
    for (const auto* chains : {&body.hair, &body.skirt})
        for (const auto& chain : *chains) joints += static_cast<int>(chain.size()) - 1;
    return joints;
}

}  // namespace app
