// Builds the records of a VRM 0.x avatar's spring bones (points, transform records linked to their
// parents, collider groups, springs and the three job records) from a description in the terms of
// the avatar format: bone groups with root bones, a center, collider groups and their settings.
// Runs one simulation step (pull, update, push) on the engine.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/scene.h"
#include "springbone0/point_records.h"

namespace engine::springbone0 {

using jobcore::springbone0::BlittablePoint;
using jobcore::springbone0::BlittableTransform;
using jobcore::springbone0::ColliderGroup;
using jobcore::springbone0::PointSpring;
using jobcore::springbone0::PullPointTransformsJob;
using jobcore::springbone0::PushLocalPoseJob;
using jobcore::springbone0::RecordList;
using jobcore::springbone0::SphereCollider;
using jobcore::springbone0::UpdateSpringPointsJob;

inline constexpr int32_t kNoCenter = -1;

// Spheres attached to a scene transform (offsets in its local space).
struct ColliderGroupDescription {
    int32_t transform = 0;
    std::vector<SphereCollider> colliders;
};

// One spring: every root bone and all of its scene descendants are simulated with these settings.
struct BoneGroupDescription {
    std::vector<int32_t> rootBones;
    int32_t center = kNoCenter;           // scene transform whose space holds the tails
    std::vector<int32_t> colliderGroups;  // indices into AvatarDescription::colliderGroups
    float stiffnessForce = 1.0f;
    float gravityStrength = 0.0f;
    Vector3 gravityDirection{0.0f, -1.0f, 0.0f};
    float dragForce = 0.4f;
    float hitRadius = 0.02f;
    // A joint without children gets a tail this far beyond it, continuing the bone from its parent
    // (straight down in world space when the joint sits on its parent or has none).
    float leafTailLength = 0.07f;
};

struct AvatarDescription {
    std::vector<ColliderGroupDescription> colliderGroups;
    std::vector<BoneGroupDescription> boneGroups;
};

// The records of one avatar, built from the scene's current pose. Points are listed root first
// (depth-first, children in scene order), each with its first child as tail. Tails start at rest
// (current = previous), in the center's local space when the bone group has a center.
//
// Springs of one update job run in parallel, so the description is rejected (std::invalid_argument)
// when a joint would be simulated twice or when a spring would read (as center or collider
// transform) a joint that another spring writes; also for transforms that do not exist, collider
// group indices out of range and negative radii or lengths.
//
// Records are linked by pointers into this object: it can be neither copied nor moved.
class Avatar {
  public:
    Avatar(const Scene& scene, const AvatarDescription& description);
    Avatar(const Avatar&) = delete;
    Avatar& operator=(const Avatar&) = delete;

    int32_t springCount() const { return static_cast<int32_t>(springs_.size()); }
    int32_t pointCount() const;

    PointSpring& spring(int32_t spring) { return springs_.at(spring); }
    // The points of a spring in processing order. The spring's point list views this storage:
    // change or reorder points in place, never resize.
    std::vector<BlittablePoint>& points(int32_t spring) { return points_.at(spring); }
    const std::vector<BlittablePoint>& points(int32_t spring) const { return points_.at(spring); }
    // The scene transform of each point of a spring, in the points' order at build time.
    const std::vector<int32_t>& joints(int32_t spring) const { return joints_.at(spring); }
    // The record of a scene transform; throws std::out_of_range when the avatar has none for it.
    BlittableTransform& record(int32_t transform);
    const BlittableTransform& record(int32_t transform) const;

    // Pull reads every transform the springs use; push writes the joints only.
    const TransformAccessArray& pullTransforms() const { return pullTransforms_; }
    const TransformAccessArray& pushTransforms() const { return pushTransforms_; }
    PullPointTransformsJob& pullJob() { return pullJob_; }
    PushLocalPoseJob& pushJob() { return pushJob_; }
    UpdateSpringPointsJob& updateJob() { return updateJob_; }

    // One step: pull the scene pose, advance every spring by deltaTime, push the joints' local
    // poses; all three jobs run with options.
    void Step(Engine& engine, float deltaTime, Variant variant = Variant::Dispatcher,
              ParallelOptions options = {});

  private:
    // The steps of construction, in order. CollectJoints fills joints_ and returns, per scene
    // transform, the spring that simulates it (-1 for none).
    std::vector<int32_t> CollectJoints(const Scene& scene, const AvatarDescription& description,
                                       const std::vector<std::vector<int32_t>>& children);
    // Fills transforms_ and recordOf_; returns the scene transform of each record.
    std::vector<int32_t> BuildTransformRecords(const Scene& scene,
                                               const AvatarDescription& description);
    // Fills colliders_; returns the index of each collider group's first collider.
    std::vector<int32_t> GatherColliders(const AvatarDescription& description);
    void BuildSprings(const Scene& scene, const AvatarDescription& description,
                      const std::vector<std::vector<int32_t>>& children,
                      const std::vector<int32_t>& firstCollider);
    BlittablePoint PointOf(const Scene& scene, const BoneGroupDescription& bones, int32_t joint,
                           const std::vector<int32_t>& children,
                           RecordList<ColliderGroup>& colliderGroups);
    void BuildJobRecords(const Scene& scene, const std::vector<int32_t>& recordTransforms);

    std::map<int32_t, int32_t> recordOf_;  // scene transform -> index in transforms_
    std::vector<BlittableTransform> transforms_;
    std::vector<SphereCollider> colliders_;
    std::vector<std::vector<ColliderGroup>> groups_;  // per spring
    std::vector<RecordList<ColliderGroup>> groupLists_;
    std::vector<std::vector<BlittablePoint>> points_;  // per spring
    std::vector<std::vector<int32_t>> joints_;
    std::vector<RecordList<BlittablePoint>> pointLists_;
    std::vector<PointSpring> springs_;
    std::vector<PointSpring*> springPointers_;
    std::vector<BlittableTransform*> pullPointers_;
    std::vector<BlittableTransform*> pushPointers_;
    TransformAccessArray pullTransforms_;
    TransformAccessArray pushTransforms_;
    PullPointTransformsJob pullJob_{};
    PushLocalPoseJob pushJob_{};
    UpdateSpringPointsJob updateJob_{};
};

}  // namespace engine::springbone0
