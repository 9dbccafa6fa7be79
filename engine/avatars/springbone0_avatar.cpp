/*
 * Builds one avatar's spring-bone records from a scene and a description, then steps them on the
 * engine. The constructor validates as it builds: collider groups first, then each bone group's
 * settings and root subtrees while collecting joints, then the rule that no spring reads a
 * transform another spring writes. Transform records, a flat collider array, per-spring points and
 * springs and the three job records follow in that order. Each step takes pointers into storage
 * that earlier steps sized once, so none of these vectors may grow afterwards. Step runs pull,
 * update and push in sequence.
 */
#include "engine/avatars/springbone0_avatar.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/engine_math.h"

namespace engine::springbone0 {

namespace {

// Marks, in the per-transform writer table, a transform that no spring simulates.
constexpr int32_t kNoSpring = -1;

Vector3 AddScaled(Vector3 a, Vector3 direction, float scale) {
    return {a.x + direction.x * scale, a.y + direction.y * scale, a.z + direction.z * scale};
}
// Lengths at or below 1e-5 give the zero vector instead of a division by a near-zero length;
// TailOf relies on that zero to fall back to straight down.
Vector3 Normalized(Vector3 v) {
    const float length = math::Length(v);
    return length > 1e-5f ? Vector3{v.x / length, v.y / length, v.z / length} : Vector3{0, 0, 0};
}

[[noreturn]] void Reject(const std::string& message) {
    throw std::invalid_argument("VRM 0.x avatar: " + message);
}

// Any negative index, -1 included, is rejected, so callers test sentinels such as kNoCenter before
// calling.
void CheckTransform(const Scene& scene, int32_t transform, const std::string& what) {
    if (transform < 0 || transform >= scene.size())
        Reject(what + " is transform " + std::to_string(transform) +
               ", which the scene does not have");
}

// NaN fails isfinite and is rejected along with infinities and negatives; zero passes.
void CheckRadius(float value, const std::string& what) {
    if (!std::isfinite(value) || value < 0.0f)
        Reject(what + " must be finite and not negative (is " + std::to_string(value) + ")");
}

// The tail of a joint at build time: its first child, or a leaf tail continuing the bone.
Vector3 TailOf(const Scene& scene, int32_t joint, const std::vector<int32_t>& children,
               float leafTailLength) {
    const Vector3 position = scene.Position(joint);
    // With children the tail is the first child's position, so each point aims at the next joint
    // in scene order.
    if (!children.empty()) return scene.Position(children.front());
    const int32_t parent = scene.Parent(joint);
    Vector3 direction{0.0f, 0.0f, 0.0f};
    // A joint without a parent keeps the zero direction and so falls through to straight down.
    if (parent != Scene::kNoParent)
        direction = Normalized(math::Subtract(position, scene.Position(parent)));
    // Also catches a joint sitting exactly on its parent, where Normalized returns zero; a leaf at
    // (0,1,0) in that case with leafTailLength 0.07 gets its tail at (0,0.93,0).
    if (math::Length(direction) == 0.0f) direction = {0.0f, -1.0f, 0.0f};
    return AddScaled(position, direction, leafTailLength);
}

// The children of every scene transform, in scene order.
std::vector<std::vector<int32_t>> ChildrenOf(const Scene& scene) {
    // Transforms are visited in ascending order, so every child list comes out in scene order.
    std::vector<std::vector<int32_t>> children(scene.size());
    for (int32_t t = 0; t < scene.size(); ++t)
        if (scene.Parent(t) != Scene::kNoParent) children[scene.Parent(t)].push_back(t);
    return children;
}

// Must run before CheckSpringsIndependent, which indexes writer by each collider group's
// transform.
void CheckColliderGroups(const Scene& scene, const AvatarDescription& description) {
    for (size_t g = 0; g < description.colliderGroups.size(); ++g) {
        const ColliderGroupDescription& group = description.colliderGroups[g];
        CheckTransform(scene, group.transform, "collider group " + std::to_string(g));
        for (const SphereCollider& collider : group.colliders)
            CheckRadius(collider.radius, "a collider radius of group " + std::to_string(g));
    }
}

// Checks everything of one bone group except its root bones, which CollectJoints checks while
// walking them.
void CheckBoneGroupSettings(const Scene& scene, const AvatarDescription& description,
                            int32_t spring) {
    const BoneGroupDescription& bones = description.boneGroups[spring];
    const int32_t groupCount = static_cast<int32_t>(description.colliderGroups.size());
    const std::string name = "bone group " + std::to_string(spring);
    CheckRadius(bones.hitRadius, "the hit radius of " + name);
    CheckRadius(bones.leafTailLength, "the leaf tail length of " + name);
    if (bones.center != kNoCenter) CheckTransform(scene, bones.center, "the center of " + name);
    // After this check, later steps index colliderGroups[g] without bounds checks.
    for (int32_t g : bones.colliderGroups)
        if (g < 0 || g >= groupCount)
            Reject(name + " names collider group " + std::to_string(g) + " of " +
                   std::to_string(groupCount));
}

// Springs run in parallel: none may read (as center or collider transform) a transform that
// another one writes. writer holds the spring that simulates each transform.
void CheckSpringsIndependent(const AvatarDescription& description,
                             const std::vector<int32_t>& writer) {
    for (size_t s = 0; s < description.boneGroups.size(); ++s) {
        const BoneGroupDescription& bones = description.boneGroups[s];
        // A spring may read its own joints, and any transform no spring writes; centers and
        // collider transforms were range-checked earlier, so these indices lie within writer.
        auto checkRead = [&](int32_t transform, const std::string& role) {
            if (writer[transform] != kNoSpring && writer[transform] != static_cast<int32_t>(s))
                Reject("bone group " + std::to_string(s) + " reads transform " +
                       std::to_string(transform) + " (" + role + "), which bone group " +
                       std::to_string(writer[transform]) + " simulates; springs run in parallel");
        };
        if (bones.center != kNoCenter) checkRead(bones.center, "its center");
        for (int32_t g : bones.colliderGroups)
            checkRead(description.colliderGroups[g].transform,
                      "collider group " + std::to_string(g));
    }
}

}  // namespace

Avatar::Avatar(const Scene& scene, const AvatarDescription& description) {
    const std::vector<std::vector<int32_t>> children = ChildrenOf(scene);
    CheckColliderGroups(scene, description);
    // CollectJoints also checks each bone group's settings, so CheckSpringsIndependent only sees
    // valid centers and collider group indices.
    const std::vector<int32_t> writer = CollectJoints(scene, description, children);
    CheckSpringsIndependent(description, writer);
    // Records must exist before springs are built: points and collider groups store pointers into
    // transforms_ obtained through record().
    const std::vector<int32_t> recordTransforms = BuildTransformRecords(scene, description);
    const std::vector<int32_t> firstCollider = GatherColliders(description);
    // colliders_ is complete by now; collider groups point into it at the offsets in
    // firstCollider.
    BuildSprings(scene, description, children, firstCollider);
    BuildJobRecords(scene, recordTransforms);
}

std::vector<int32_t> Avatar::CollectJoints(const Scene& scene, const AvatarDescription& description,
                                           const std::vector<std::vector<int32_t>>& children) {
    // Ends holding, for each scene transform, the spring that simulates it.
    std::vector<int32_t> writer(scene.size(), kNoSpring);
    const int32_t springCount = static_cast<int32_t>(description.boneGroups.size());
    // One joint list per bone group, even for a group with no root bones.
    joints_.resize(springCount);
    for (int32_t s = 0; s < springCount; ++s) {
        CheckBoneGroupSettings(scene, description, s);
        for (int32_t root : description.boneGroups[s].rootBones) {
            CheckTransform(scene, root, "a root bone of bone group " + std::to_string(s));
            // Depth-first walk with an explicit stack; children are pushed in reverse so the first
            // child pops next. A root 3 with children 4 and 7 yields 3, then 4 and its subtree,
            // then 7.
            std::vector<int32_t> pending{root};
            while (!pending.empty()) {
                const int32_t joint = pending.back();
                pending.pop_back();
                // Catches overlap between groups and also a root listed twice or lying under
                // another root of the same group, where both numbers printed are s.
                if (writer[joint] != kNoSpring)
                    Reject("transform " + std::to_string(joint) +
                           " would be simulated twice (bone groups " +
                           std::to_string(writer[joint]) + " and " + std::to_string(s) + ")");
                writer[joint] = s;
                joints_[s].push_back(joint);
                pending.insert(pending.end(), children[joint].rbegin(), children[joint].rend());
            }
        }
    }
    return writer;
}

std::vector<int32_t> Avatar::BuildTransformRecords(const Scene& scene,
                                                   const AvatarDescription& description) {
    // The joints, their parents, the centers and the collider transforms, each once.
    std::vector<int32_t> recordTransforms;
    auto addRecord = [&](int32_t transform) {
        // emplace fails for a transform already present, so each gets one record; indices follow
        // first sight: all joints, then their parents, then centers, then collider transforms.
        if (recordOf_.emplace(transform, static_cast<int32_t>(recordTransforms.size())).second)
            recordTransforms.push_back(transform);
    };
    for (const auto& joints : joints_)
        for (int32_t joint : joints) addRecord(joint);
    for (const auto& joints : joints_)
        for (int32_t joint : joints)
            if (scene.Parent(joint) != Scene::kNoParent) addRecord(scene.Parent(joint));
    for (const BoneGroupDescription& bones : description.boneGroups)
        if (bones.center != kNoCenter) addRecord(bones.center);
    for (const ColliderGroupDescription& group : description.colliderGroups)
        addRecord(group.transform);

    // Sized once before any address is taken; the parent pointers below point into this vector.
    transforms_.resize(recordTransforms.size());
    for (size_t i = 0; i < recordTransforms.size(); ++i) {
        const int32_t transform = recordTransforms[i];
        BlittableTransform& record = transforms_[i];
        const int32_t parent = scene.Parent(transform);
        // A parent without a record, kNoParent included, leaves parent null; every joint's scene
        // parent does have one, since parents were added above.
        const auto parentRecord = recordOf_.find(parent);
        record.parent =
            parentRecord == recordOf_.end() ? nullptr : &transforms_[parentRecord->second];
        // The snapshot is the scene's pose at construction time.
        record.rotation = scene.Rotation(transform);
        record.localPosition = scene.LocalPosition(transform);
        record.localScale = scene.LocalScale(transform);
        record.localRotation = scene.LocalRotation(transform);
        record.localToWorldMatrix = scene.LocalToWorld(transform);
        record.position = scene.Position(transform);
    }
    return recordTransforms;
}

std::vector<int32_t> Avatar::GatherColliders(const AvatarDescription& description) {
    std::vector<int32_t> firstCollider;  // per collider group
    for (const ColliderGroupDescription& group : description.colliderGroups) {
        // Groups of 2 and 3 spheres get first indices 0 and 2 in the concatenated colliders_.
        firstCollider.push_back(static_cast<int32_t>(colliders_.size()));
        colliders_.insert(colliders_.end(), group.colliders.begin(), group.colliders.end());
    }
    return firstCollider;
}

void Avatar::BuildSprings(const Scene& scene, const AvatarDescription& description,
                          const std::vector<std::vector<int32_t>>& children,
                          const std::vector<int32_t>& firstCollider) {
    // Sized once: the records below point into these vectors.
    const size_t springCount = description.boneGroups.size();
    // Each per-spring vector is sized once before pointers into it are taken; only inner vectors
    // grow below, and their data() is read after they are complete.
    groups_.resize(springCount);
    groupLists_.resize(springCount);
    points_.resize(springCount);
    pointLists_.resize(springCount);
    springs_.resize(springCount);
    for (size_t s = 0; s < springCount; ++s) {
        const BoneGroupDescription& bones = description.boneGroups[s];
        for (int32_t g : bones.colliderGroups) {
            const ColliderGroupDescription& group = description.colliderGroups[g];
            // Spheres are shared, not copied per spring: the group views the range of colliders_
            // that starts at firstCollider[g].
            groups_[s].push_back(ColliderGroup{colliders_.data() + firstCollider[g],
                                               static_cast<int32_t>(group.colliders.size()),
                                               &record(group.transform)});
        }
        groupLists_[s] = {groups_[s].data(), static_cast<int32_t>(groups_[s].size())};
        for (int32_t joint : joints_[s])
            points_[s].push_back(PointOf(scene, bones, joint, children[joint], groupLists_[s]));
        pointLists_[s] = {points_[s].data(), static_cast<int32_t>(points_[s].size())};
        springs_[s] = PointSpring{bones.gravityStrength, bones.gravityDirection, bones.dragForce,
                                  bones.stiffnessForce, &pointLists_[s]};
    }
    // Filled after springs_ is complete, since the update job receives this pointer array.
    for (PointSpring& spring : springs_) springPointers_.push_back(&spring);
}

BlittablePoint Avatar::PointOf(const Scene& scene, const BoneGroupDescription& bones, int32_t joint,
                               const std::vector<int32_t>& children,
                               RecordList<ColliderGroup>& colliderGroups) {
    // Tails start at rest (current = previous), in the center's local space when there is one.
    BlittableTransform* center = bones.center == kNoCenter ? nullptr : &record(bones.center);
    const Vector3 position = scene.Position(joint);
    const Vector3 tail = TailOf(scene, joint, children, bones.leafTailLength);
    const Vector3 toTail = math::Subtract(tail, position);
    // With a center, the world tail goes into the center's local space through the center's
    // current world-to-local matrix.
    const Vector3 storedTail =
        center == nullptr ? tail : math::MultiplyPoint(scene.WorldToLocal(bones.center), tail);
    BlittablePoint point{};
    // Zero when the first child sits on the joint.
    point.length = math::Length(toTail);
    point.initialLocalRotation = scene.LocalRotation(joint);
    // The tail direction in the joint's own frame: the inverse world rotation applied to toTail,
    // then normalized, giving zero for lengths at or below 1e-5.
    point.restAxis = Normalized(math::Rotate(math::Inverse(scene.Rotation(joint)), toTail));
    point.radius = bones.hitRadius;
    point.previousTail = storedTail;
    point.colliderGroups = &colliderGroups;
    point.center = center;
    point.currentTail = storedTail;
    point.transform = &record(joint);
    return point;
}

void Avatar::BuildJobRecords(const Scene& scene, const std::vector<int32_t>& recordTransforms) {
    // Pull reads every transform record; push writes the joints only.
    for (BlittableTransform& record : transforms_) pullPointers_.push_back(&record);
    // pushed lists joints in the same order as pushPointers_, so entry i of the push access array
    // and pointer i name the same transform; recordTransforms likewise matches transforms_ and
    // pullPointers_.
    std::vector<int32_t> pushed;
    for (const auto& joints : joints_)
        for (int32_t joint : joints) {
            pushed.push_back(joint);
            pushPointers_.push_back(&record(joint));
        }
    pullTransforms_ = scene.CreateAccessArray(recordTransforms);
    pushTransforms_ = scene.CreateAccessArray(pushed);
    pullJob_.transformPointers = pullPointers_.data();
    pushJob_.transformPointers = pushPointers_.data();
    updateJob_.springs = springPointers_.data();
    // Step overwrites this before each update run.
    updateJob_.deltaTime = 0.0f;
}

int32_t Avatar::pointCount() const {
    int32_t count = 0;
    // Sums the point counts of every spring.
    for (const auto& points : points_) count += static_cast<int32_t>(points.size());
    return count;
}

BlittableTransform& Avatar::record(int32_t transform) {
    return transforms_[recordOf_.at(transform)];
}
const BlittableTransform& Avatar::record(int32_t transform) const {
    return transforms_[recordOf_.at(transform)];
}

void Avatar::Step(Engine& engine, float deltaTime, Variant variant, ParallelOptions options) {
    engine.RunTransformJob(ids::PullPointTransforms, pullJob_, pullTransforms_, options, variant);
    // Stored in updateJob_ before the parallel run so the job reads it; the value stays there
    // after Step returns.
    updateJob_.deltaTime = deltaTime;
    engine.RunParallelFor(ids::UpdateSpringPoints, updateJob_, springCount(), options, variant);
    engine.RunTransformJob(ids::PushLocalPose, pushJob_, pushTransforms_, options, variant);
}

}  // namespace engine::springbone0
