// VRM 1.0 spring bones on the host side: builds the five simulation buffers of an avatar from a
// simple description (chains of scene transforms in their rest pose, colliders, an optional center
// per chain) the way an application does, appends avatars into combined buffers with the library's
// assembly jobs, and runs one frame (pull, update, push).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "springbone10/spring_records.h"

namespace engine::springbone10 {

using jobcore::springbone10::BlittableCollider;
using jobcore::springbone10::BlittableJoint;
using jobcore::springbone10::BlittableLogic;
using jobcore::springbone10::BlittableSpringChain;
using jobcore::springbone10::BlittableTransform;
using jobcore::springbone10::ColliderShape;
using jobcore::springbone10::SpringExternalData;
using jobcore::springbone10::UpdateSpringBoneJob;

// Parameters shared by every joint of a chain (BlittableJoint).
struct JointSettings {
    float stiffnessForce = 1.0f;
    float gravityStrength = 0.0f;
    Vector3 gravityDirection{0.0f, -1.0f, 0.0f};
    float dragForce = 0.4f;
    float radius = 0.0f;
};

// A collider attached to a scene transform; offset, radius and tail as in BlittableCollider
// (collider-local).
struct ColliderDescription {
    int32_t transform = Scene::kNoParent;
    ColliderShape shape = ColliderShape::Sphere;
    Vector3 offset{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    Vector3 tail{0.0f, 0.0f, 0.0f};
};

// A chain of scene transforms from its root to its tip, each the scene child of the one before.
// Every transform but the tip is a simulated joint whose tail is the next transform; the rest pose
// is the scene's pose when the buffers are built.
struct ChainDescription {
    std::vector<int32_t> transforms;
    JointSettings settings;
    std::vector<int32_t> colliders;     // indices into AvatarDescription::colliders, in order
    int32_t center = Scene::kNoParent;  // transform whose space holds the tails; none: world
    Vector3 externalForce{0.0f, 0.0f, 0.0f};
    bool writeBack = true;
};

struct AvatarDescription {
    std::vector<ChainDescription> chains;
    std::vector<ColliderDescription> colliders;
};

// The five buffers, and the scene transform each transform record describes (record order: make
// the job's transform access array from sceneTransforms). The buffers of one avatar own the
// springs' external data; combined buffers point at their avatars' external data, so the avatars'
// buffers must outlive them. Move only, since the spring records point into externalData.
struct SpringBoneBuffers {
    std::vector<BlittableSpringChain> springs;
    std::vector<BlittableJoint> joints;
    std::vector<BlittableLogic> logics;
    std::vector<BlittableCollider> colliders;
    std::vector<BlittableTransform> transforms;
    std::vector<int32_t> sceneTransforms;
    std::vector<std::unique_ptr<SpringExternalData>> externalData;
};

// Builds one avatar's buffers from the scene's current (rest) pose. Per joint: parentIndex is the
// head's scene parent (added to the transform records; -1 for a scene root), length the rest
// distance from head to tail, initialLocalRotation the head's local rotation, restAxis the unit
// direction to the tail in the head's rotation space, and both tails the tail's rest position (in
// the center's space when the chain has a center). Colliders are laid out per chain in the given
// order; chains with the same collider list share one range. The transform records are filled
// from the scene as a pull would fill them. Throws std::invalid_argument for a chain of fewer than
// two transforms, a transform that is not the scene child of the one before it, a collider index
// outside the avatar's colliders or a shape outside the five codes, and std::out_of_range for a
// transform the scene does not have.
SpringBoneBuffers BuildAvatarBuffers(const Scene& scene, const AvatarDescription& avatar);

// The transform record of a scene transform, as the pull job fills it.
BlittableTransform SnapshotOf(const Scene& scene, int32_t transform);

// Appends the avatars, in order, into one set of combined buffers with the four assembly jobs
// (springs rebased onto the combined collider, joint and transform ranges). Throws
// std::invalid_argument when a source spring already has a transform offset (combined buffers
// cannot be combined again).
SpringBoneBuffers AssembleBuffers(Engine& engine,
                                  const std::vector<const SpringBoneBuffers*>& avatars,
                                  ParallelOptions options = {},
                                  Variant variant = Variant::Dispatcher);

// The update job's record over the buffers.
UpdateSpringBoneJob UpdateJobOf(SpringBoneBuffers& buffers, float deltaTime);

// One frame: pull the transform records from the scene, advance every spring by deltaTime, push
// the world rotations back. access is the access array of buffers.sceneTransforms. All three run
// with options; the host keeps each hierarchy on one thread, so parents are pushed before children.
void Step(Engine& engine, SpringBoneBuffers& buffers, const TransformAccessArray& access,
          float deltaTime, ParallelOptions options = {}, Variant variant = Variant::Dispatcher);

}  // namespace engine::springbone10
