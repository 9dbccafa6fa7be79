/*
 * Turns a description of joint chains and colliders into flat spring-bone buffers, combines the
 * buffers of several avatars into one set, and steps such a set. BuildAvatarBuffers validates
 * every collider and chain, gives each scene transform a relative record index the first time a
 * chain refers to it, appends springs, logics, joints and colliders in chain order, and snapshots
 * the transforms last. AssembleBuffers concatenates avatars with engine copy jobs that receive the
 * running collider, joint and transform offsets. Step runs pull, update and push over an access
 * array whose size must match the buffers' transforms.
 */
#include "engine/avatars/springbone10_avatar.h"

#include <map>
#include <stdexcept>
#include <string>

#include "engine/engine_math.h"
#include "engine/native_array.h"

namespace engine::springbone10 {

using jobcore::NativeArray;
using jobcore::StridedView;
using jobcore::springbone10::CopyCollidersJob;
using jobcore::springbone10::CopyJointsJob;
using jobcore::springbone10::CopySpringsJob;
using jobcore::springbone10::CopyTransformsJob;
using jobcore::springbone10::PullTransformsJob;
using jobcore::springbone10::PushRotationsJob;

namespace {

template <class Record>
StridedView ViewOf(std::vector<Record>& records, size_t first = 0) {
    return StridedView{records.data() + first, static_cast<int32_t>(sizeof(Record)), 0};
}

Vector3 UnitOrZero(const Vector3& v) {
    const float length = math::Length(v);
    // The negated test also sends a NaN length to the zero vector.
    if (!(length > 0.0f)) return {0.0f, 0.0f, 0.0f};
    return {v.x / length, v.y / length, v.z / length};
}

// Relative transform indices of one avatar: each scene transform gets a record the first time a
// spring refers to it.
class TransformRecords {
  public:
    explicit TransformRecords(std::vector<int32_t>& sceneTransforms)
        : sceneTransforms_(sceneTransforms) {}
    // Returns the existing index of a known transform; otherwise the next index, appending the
    // transform so that its position in sceneTransforms_ equals its index. IndexOf(9), IndexOf(4),
    // IndexOf(9) return 0, 1, 0.
    int32_t IndexOf(int32_t transform) {
        const auto [found, added] =
            indices_.emplace(transform, static_cast<int32_t>(sceneTransforms_.size()));
        if (added) sceneTransforms_.push_back(transform);
        return found->second;
    }

  private:
    std::vector<int32_t>& sceneTransforms_;
    std::map<int32_t, int32_t> indices_;
};

void CheckChain(const Scene& scene, const AvatarDescription& avatar, size_t chainIndex) {
    const ChainDescription& chain = avatar.chains[chainIndex];
    const std::string name = "chain " + std::to_string(chainIndex);
    // Each consecutive pair is a joint and its tail, so n transforms yield n - 1 joints.
    if (chain.transforms.size() < 2)
        throw std::invalid_argument(name + " needs at least two transforms (a joint and its tail)");
    // Each transform after the first must be the direct child of the one before, so a chain
    // follows the hierarchy.
    for (size_t k = 1; k < chain.transforms.size(); ++k)
        if (scene.Parent(chain.transforms[k]) != chain.transforms[k - 1])
            throw std::invalid_argument(
                name + ": transform " + std::to_string(chain.transforms[k]) +
                " is not the child of transform " + std::to_string(chain.transforms[k - 1]));
    // The result is discarded; the call is made only for its check.
    if (chain.center != Scene::kNoParent) scene.Parent(chain.center);  // throws for a missing one
    for (int32_t collider : chain.colliders)
        if (collider < 0 || static_cast<size_t>(collider) >= avatar.colliders.size())
            throw std::invalid_argument(name + " names collider " + std::to_string(collider) +
                                        " of " + std::to_string(avatar.colliders.size()));
}

void CheckCollider(const Scene& scene, const ColliderDescription& collider, size_t index) {
    const auto shape = static_cast<int32_t>(collider.shape);
    // Any value cast from outside 0 to CapsuleInside is rejected.
    if (shape < 0 || shape > static_cast<int32_t>(ColliderShape::CapsuleInside))
        throw std::invalid_argument("collider " + std::to_string(index) +
                                    " has the unknown shape " + std::to_string(shape));
    scene.Parent(collider.transform);  // throws for a missing transform
}

}  // namespace

BlittableTransform SnapshotOf(const Scene& scene, int32_t transform) {
    return BlittableTransform{scene.Position(transform),      scene.Rotation(transform),
                              scene.LocalPosition(transform), scene.LocalRotation(transform),
                              scene.LocalScale(transform),    scene.LocalToWorld(transform),
                              scene.WorldToLocal(transform)};
}

SpringBoneBuffers BuildAvatarBuffers(const Scene& scene, const AvatarDescription& avatar) {
    // Every collider and chain is validated before any buffer is written.
    for (size_t c = 0; c < avatar.colliders.size(); ++c)
        CheckCollider(scene, avatar.colliders[c], c);
    for (size_t c = 0; c < avatar.chains.size(); ++c) CheckChain(scene, avatar, c);

    SpringBoneBuffers buffers;
    TransformRecords records(buffers.sceneTransforms);
    // Chains listing the same colliders in the same order share one range; another order gets its
    // own copy. Lists {2,5}, {2,5}, {5,2} start at 0, 0 and 2.
    std::map<std::vector<int32_t>, int32_t> colliderRanges;  // collider list -> first record

    for (const ChainDescription& chain : avatar.chains) {
        BlittableSpringChain spring{};
        spring.colliderCount = static_cast<int32_t>(chain.colliders.size());
        const auto [range, added] =
            colliderRanges.emplace(chain.colliders, static_cast<int32_t>(buffers.colliders.size()));
        if (added) {
            for (int32_t index : chain.colliders) {
                const ColliderDescription& collider = avatar.colliders[index];
                buffers.colliders.push_back(BlittableCollider{
                    static_cast<int32_t>(collider.shape), collider.offset, collider.radius,
                    collider.tail, records.IndexOf(collider.transform)});
            }
        }
        spring.colliderStart = range->second;
        spring.jointStart = static_cast<int32_t>(buffers.joints.size());
        spring.jointCount = static_cast<int32_t>(chain.transforms.size()) - 1;
        spring.centerIndex = chain.center == Scene::kNoParent ? -1 : records.IndexOf(chain.center);
        // Zero marks buffers not yet combined; AssembleBuffers rejects any nonzero value.
        spring.transformOffset = 0;
        // Held through unique_ptr so the raw pointer stored in the spring keeps its target when
        // externalData reallocates or the buffers are moved.
        buffers.externalData.push_back(std::make_unique<SpringExternalData>(SpringExternalData{
            chain.externalForce, static_cast<uint8_t>(chain.writeBack ? 1 : 0)}));
        spring.externalData = buffers.externalData.back().get();

        // The center's world-to-local matrix at build time; identity when there is no center.
        const Matrix4x4 toCenter =
            chain.center == Scene::kNoParent ? math::Identity() : scene.WorldToLocal(chain.center);
        // Stops one short: the last transform serves only as the tail of the joint before it.
        for (size_t k = 0; k + 1 < chain.transforms.size(); ++k) {
            const int32_t head = chain.transforms[k];
            const int32_t parent = scene.Parent(head);
            const Vector3 headPosition = scene.Position(head);
            const Vector3 tailPosition = scene.Position(chain.transforms[k + 1]);
            const Vector3 toTail = math::Subtract(tailPosition, headPosition);
            const Vector3 tail = chain.center == Scene::kNoParent
                                     ? tailPosition
                                     : math::MultiplyPoint(toCenter, tailPosition);
            BlittableLogic logic{};
            // A chain root with no scene parent stores -1; otherwise its parent gets a record too.
            logic.parentIndex = parent == Scene::kNoParent ? -1 : records.IndexOf(parent);
            logic.headIndex = records.IndexOf(head);
            logic.length = math::Length(toTail);
            logic.currentTail = tail;
            // Current and previous tails are equal, so the chain starts at rest.
            logic.previousTail = tail;
            logic.initialLocalRotation = scene.LocalRotation(head);
            // The tail direction in the head's own frame, zero for a zero-length bone.
            logic.restAxis = UnitOrZero(math::Rotate(math::Inverse(scene.Rotation(head)), toTail));
            buffers.logics.push_back(logic);

            const JointSettings& s = chain.settings;
            // Every joint of a chain copies the chain's single settings.
            buffers.joints.push_back(BlittableJoint{s.stiffnessForce, s.gravityStrength,
                                                    s.gravityDirection, s.dragForce, s.radius});
        }
        buffers.springs.push_back(spring);
    }
    // Taken after all chains because sceneTransforms is complete only then; transforms[i] is the
    // pose of sceneTransforms[i].
    for (int32_t transform : buffers.sceneTransforms)
        buffers.transforms.push_back(SnapshotOf(scene, transform));
    return buffers;
}

SpringBoneBuffers AssembleBuffers(Engine& engine,
                                  const std::vector<const SpringBoneBuffers*>& avatars,
                                  ParallelOptions options, Variant variant) {
    SpringBoneBuffers combined;
    size_t springs = 0, joints = 0, colliders = 0, transforms = 0;
    for (const SpringBoneBuffers* avatar : avatars) {
        // A nonzero transformOffset marks springs that were already combined.
        for (const BlittableSpringChain& spring : avatar->springs)
            if (spring.transformOffset != 0)
                throw std::invalid_argument(
                    "the avatar's springs are already part of combined buffers");
        springs += avatar->springs.size();
        joints += avatar->joints.size();
        colliders += avatar->colliders.size();
        transforms += avatar->transforms.size();
    }
    // The destination is sized once to the totals so the views taken below stay within it; logics
    // get one entry per joint, like joints.
    combined.springs.resize(springs);
    combined.joints.resize(joints);
    combined.logics.resize(joints);
    combined.colliders.resize(colliders);
    combined.transforms.resize(transforms);

    size_t springOffset = 0, jointOffset = 0, colliderOffset = 0, transformOffset = 0;
    for (const SpringBoneBuffers* constAvatar : avatars) {
        // The jobs read the sources through non-const views; they do not write them.
        auto& avatar = const_cast<SpringBoneBuffers&>(*constAvatar);
        // The offsets are the current avatar's start positions in combined.
        CopySpringsJob copySprings{ArrayOf(avatar.springs), ViewOf(combined.springs, springOffset),
                                   static_cast<int32_t>(colliderOffset),
                                   static_cast<int32_t>(jointOffset),
                                   static_cast<int32_t>(transformOffset)};
        engine.RunParallelFor(ids::CopySprings, copySprings,
                              static_cast<int32_t>(avatar.springs.size()), options, variant);
        CopyJointsJob copyJoints{ViewOf(avatar.logics), ViewOf(avatar.joints),
                                 ViewOf(combined.logics, jointOffset),
                                 ViewOf(combined.joints, jointOffset)};
        engine.RunParallelFor(ids::CopyJoints, copyJoints,
                              static_cast<int32_t>(avatar.joints.size()), options, variant);
        CopyCollidersJob copyColliders{ArrayOf(avatar.colliders),
                                       ViewOf(combined.colliders, colliderOffset)};
        engine.RunParallelFor(ids::CopyColliders, copyColliders,
                              static_cast<int32_t>(avatar.colliders.size()), options, variant);
        CopyTransformsJob copyTransforms{ArrayOf(avatar.transforms),
                                         ViewOf(combined.transforms, transformOffset)};
        engine.RunParallelFor(ids::CopyTransforms, copyTransforms,
                              static_cast<int32_t>(avatar.transforms.size()), options, variant);
        // Appended in the same order as transforms, keeping combined.sceneTransforms[i] the
        // transform of combined.transforms[i].
        combined.sceneTransforms.insert(combined.sceneTransforms.end(),
                                        avatar.sceneTransforms.begin(),
                                        avatar.sceneTransforms.end());
        // Offsets advance only after this avatar's copies were issued.
        springOffset += avatar.springs.size();
        jointOffset += avatar.joints.size();
        colliderOffset += avatar.colliders.size();
        transformOffset += avatar.transforms.size();
    }
    return combined;
}

UpdateSpringBoneJob UpdateJobOf(SpringBoneBuffers& buffers, float deltaTime) {
    // The update job covers all five arrays and runs once per spring.
    return UpdateSpringBoneJob{ArrayOf(buffers.springs),    ArrayOf(buffers.joints),
                               ArrayOf(buffers.colliders),  ArrayOf(buffers.logics),
                               ArrayOf(buffers.transforms), deltaTime};
}

void Step(Engine& engine, SpringBoneBuffers& buffers, const TransformAccessArray& access,
          float deltaTime, ParallelOptions options, Variant variant) {
    // Only the count is checked, not that entries follow the record order.
    if (access.size() != static_cast<int32_t>(buffers.transforms.size()))
        throw std::invalid_argument("the access array does not list the buffers' transforms");
    // Pull writes the scene's current pose into the records before the update reads them.
    PullTransformsJob pull{ArrayOf(buffers.transforms)};
    engine.RunTransformJob(ids::PullTransforms, pull, access, options, variant);
    UpdateSpringBoneJob update = UpdateJobOf(buffers, deltaTime);
    engine.RunParallelFor(ids::UpdateSpringBones, update,
                          static_cast<int32_t>(buffers.springs.size()), options, variant);
    // A world rotation is set relative to the parent's current one, so a parent must be pushed
    // before its children: the host hands each hierarchy, parents first, to one thread.
    PushRotationsJob push{ArrayOf(buffers.transforms)};
    engine.RunTransformJob(ids::PushRotations, push, access, options, variant);
}

}  // namespace engine::springbone10
