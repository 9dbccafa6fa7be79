// The spring-bone settings of a VRM avatar, read from its file: VRM 1.0 (VRMC_springBone, with the
// plane and inside shapes of VRMC_springBone_extended_collider) or VRM 0.x (the secondaryAnimation
// of the VRM extension). Values stay as the file gives them: VRM 1.0 in glTF's axes, VRM 0.x
// (collider offsets, gravity) in the engine's, which mirror glTF's z.
#pragma once

#include <tiny_gltf.h>

#include <string>
#include <vector>

#include "engine/avatars/springbone0_avatar.h"
#include "engine/avatars/springbone10_avatar.h"

namespace app {

using jobcore::Vector3;

enum class VrmGeneration { Vrm0, Vrm1 };

// How one joint (VRM 1.0) or one bone group (VRM 0.x) moves.
struct SpringSettings {
    float stiffness = 1.0f;
    float gravityPower = 0.0f;
    Vector3 gravityDir{0.0f, -1.0f, 0.0f};
    float dragForce = 0.5f;
    float hitRadius = 0.0f;
};

// A VRM 1.0 collider: offset, radius and tail (the capsule's end, or the plane's normal) in the
// node's local space.
struct SpringCollider {
    int node = 0;
    engine::springbone10::ColliderShape shape = engine::springbone10::ColliderShape::Sphere;
    Vector3 offset{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    Vector3 tail{0.0f, 0.0f, 0.0f};
};

// A VRM 1.0 spring: joints from the root to the tip, each the child node of the one before. Every
// joint but the last moves with its settings (settings[k] for joints[k]); the last is the tip.
struct Spring {
    std::string name;
    std::vector<int> joints;
    std::vector<SpringSettings> settings;
    std::vector<int> colliders;  // indices into VrmSprings::colliders, in the order they act
    int center = -1;             // node; -1: tails in world space
};

// A VRM 0.x collider group: spheres in the node's local space.
struct SphereColliderGroup {
    int node = 0;
    std::vector<engine::springbone0::SphereCollider> spheres;
};

// A VRM 0.x bone group: every root bone and all of its descendants move with these settings.
struct BoneGroup {
    std::string comment;
    std::vector<int> roots;
    int center = -1;
    std::vector<int> colliderGroups;  // indices into VrmSprings::colliderGroups
    SpringSettings settings;
};

struct VrmSprings {
    VrmGeneration generation = VrmGeneration::Vrm1;
    // VRM 1.0
    std::vector<Spring> springs;
    std::vector<SpringCollider> colliders;
    // VRM 0.x
    std::vector<BoneGroup> boneGroups;
    std::vector<SphereColliderGroup> colliderGroups;
};

// The generation of a VRM model: VRM 1.0 when it has VRMC_vrm or VRMC_springBone, VRM 0.x when it
// has the VRM extension. Throws WorkError for a glTF model that is neither.
VrmGeneration GenerationOf(const tinygltf::Model& model);

// Reads and checks the spring bones. Throws WorkError with one line naming the spring, joint,
// bone group or collider for: a reference to a node, collider, collider group that does not exist;
// VRM 1.0 joints that are not a parent-child chain or belong to two springs; VRM 0.x bones
// simulated twice, or read (as center or collider) by a bone group other than the one that moves
// them; non-finite or negative parameters, a drag outside 0 to 1 and a zero plane normal.
VrmSprings ReadVrmSprings(const tinygltf::Model& model);

}  // namespace app
