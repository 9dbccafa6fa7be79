// Synthetic avatars for jobcore-run springs and demo: a body with hips, chest and head in the
// engine's scene, hair chains hanging from the head and skirt chains from the hips, colliders on
// the head, chest and floor, the hips as the chains' center; and a sway that moves them per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/avatars/springbone0_avatar.h"
#include "engine/avatars/springbone10_avatar.h"
#include "engine/scene.h"

namespace app {

struct SyntheticBody {
    int32_t root, hips, chest, head;
    // Scene transforms of each chain, root first.
    std::vector<std::vector<int32_t>> hair;   // hanging from the head
    std::vector<std::vector<int32_t>> skirt;  // hanging from the hips
};

struct SyntheticAvatarShape {
    int hairChains = 8;
    int hairJoints = 6;  // transforms per hair chain (its last one is the tip)
    int skirtChains = 8;
    int skirtJoints = 5;
};

// Adds one body to the scene, placed at x.
SyntheticBody AddSyntheticBody(engine::Scene& scene, float x, const SyntheticAvatarShape& shape);

// The VRM 1.0 description: a sphere on the head, a capsule along the chest, a floor plane; hair
// collides with head and chest, skirt with chest and floor; the hips are every chain's center.
engine::springbone10::AvatarDescription SpringBones10Of(const SyntheticBody& body);

// The VRM 0.x description: spheres only (head, and two along the chest); same chains and center.
engine::springbone0::AvatarDescription SpringBones0Of(const SyntheticBody& body);

// Sways the body at time t (seconds): the hips move from side to side and the head turns.
void Sway(engine::Scene& scene, const SyntheticBody& body, double t);

// Scene transforms that are simulated joints (every chain transform but the tips).
int JointCount(const SyntheticBody& body);

}  // namespace app
