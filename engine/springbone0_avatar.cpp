/*
 * Builds, from a scene and a VRM 0.x avatar description, the flat records the spring-bone kernels
 * run on, and steps them. The constructor validates the description and collects each bone group's
 * joints depth first. It rejects a transform that two groups would simulate, or that one group
 * reads while another writes it. Every joint, joint parent, center and collider transform then
 * gets one BlittableTransform record, whose parent pointers link into the same vector. Collider
 * groups, points and springs live in vectors sized once, so the pointers between them stay valid.
 * Step runs PullPointTransforms over all record transforms, then UpdateSpringPoints per spring,
 * then PushLocalPose over the joints alone.
 */
#include "engine/springbone0_avatar.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/engine_math.h"

namespace engine::springbone0 {

namespace {

// Marks, in writer, a transform that no bone group simulates.
constexpr int32_t kNoSpring = -1;

// Returns a + direction · scale; for example (0,0.5,0), (0,-1,0) and 0.1 give (0,0.4,0).
Vector3 AddScaled(Vector3 a, Vector3 direction, float scale) {
    return {a.x + direction.x * scale, a.y + direction.y * scale, a.z + direction.z * scale};
}
// Lengths at or below 1e-5 give the zero vector, which callers can test for a degenerate
// direction.
Vector3 Normalized(Vector3 v) {
    const float length = math::Length(v);
    return length > 1e-5f ? Vector3{v.x / length, v.y / length, v.z / length} : Vector3{0, 0, 0};
}

// Every validation failure ends construction with std::invalid_argument, so no partly built Avatar
// is ever returned.
[[noreturn]] void Reject(const std::string& message) {
    throw std::invalid_argument("VRM 0.x avatar: " + message);
}

// Valid transforms are exactly [0, scene.size()).
void CheckTransform(const Scene& scene, int32_t transform, const std::string& what) {
    if (transform < 0 || transform >= scene.size())
        Reject(what + " is transform " + std::to_string(transform) +
               ", which the scene does not have");
}

// Rejects NaN, infinities and negatives; zero passes.
void CheckRadius(float value, const std::string& what) {
    if (!std::isfinite(value) || value < 0.0f)
        Reject(what + " must be finite and not negative (is " + std::to_string(value) + ")");
}

// The tail of a joint at build time: its first child, or a leaf tail continuing the bone.
Vector3 TailOf(const Scene& scene, int32_t joint, const std::vector<int32_t>& children,
               float leafTailLength) {
    const Vector3 position = scene.Position(joint);
    // Only the first child counts: children lists are in index order, so this is the lowest-index
    // child.
    if (!children.empty()) return scene.Position(children.front());
    const int32_t parent = scene.Parent(joint);
    Vector3 direction{0.0f, 0.0f, 0.0f};
    // A leaf continues its parent-to-joint direction: parent (0,1,0) and joint (0,0.5,0) give
    // (0,-1,0).
    if (parent != Scene::kNoParent)
        direction = Normalized(math::Subtract(position, scene.Position(parent)));
    // A root leaf, or a joint at its parent's position, falls back to straight down.
    if (math::Length(direction) == 0.0f) direction = {0.0f, -1.0f, 0.0f};
    return AddScaled(position, direction, leafTailLength);
}

}  // namespace

Avatar::Avatar(const Scene& scene, const AvatarDescription& description) {
    const int32_t transformCount = scene.size();
    const int32_t springCount = static_cast<int32_t>(description.boneGroups.size());
    const int32_t groupCount = static_cast<int32_t>(description.colliderGroups.size());

    // Built once from the parent links; t ascends, so each list stays in index order.
    std::vector<std::vector<int32_t>> children(transformCount);
    for (int32_t t = 0; t < transformCount; ++t)
        if (scene.Parent(t) != Scene::kNoParent) children[scene.Parent(t)].push_back(t);

    // Collider groups are validated before any bone group names them.
    for (int32_t g = 0; g < groupCount; ++g) {
        const ColliderGroupDescription& group = description.colliderGroups[g];
        CheckTransform(scene, group.transform, "collider group " + std::to_string(g));
        for (const SphereCollider& collider : group.colliders)
            CheckRadius(collider.radius, "a collider radius of group " + std::to_string(g));
    }

    // The joints of each spring: every root bone and its descendants, depth first, parents first.
    std::vector<int32_t> writer(transformCount, kNoSpring);
    // One joint list per bone group, indexed like description.boneGroups.
    joints_.resize(springCount);
    for (int32_t s = 0; s < springCount; ++s) {
        const BoneGroupDescription& bones = description.boneGroups[s];
        const std::string name = "bone group " + std::to_string(s);
        CheckRadius(bones.hitRadius, "the hit radius of " + name);
        CheckRadius(bones.leafTailLength, "the leaf tail length of " + name);
        if (bones.center != kNoCenter) CheckTransform(scene, bones.center, "the center of " + name);
        for (int32_t g : bones.colliderGroups)
            if (g < 0 || g >= groupCount)
                Reject(name + " names collider group " + std::to_string(g) + " of " +
                       std::to_string(groupCount));
        for (int32_t root : bones.rootBones) {
            CheckTransform(scene, root, "a root bone of " + name);
            std::vector<int32_t> pending{root};
            while (!pending.empty()) {
                const int32_t joint = pending.back();
                pending.pop_back();
                // A joint reached twice is rejected, whether two groups share it or one group
                // lists overlapping roots; in the latter case the message names the same group
                // twice.
                if (writer[joint] != kNoSpring)
                    Reject("transform " + std::to_string(joint) +
                           " would be simulated twice (bone groups " +
                           std::to_string(writer[joint]) + " and " + std::to_string(s) + ")");
                writer[joint] = s;
                joints_[s].push_back(joint);
                // Children are pushed in reverse so the lowest-index child pops first: children
                // [4,5] push 5 then 4.
                pending.insert(pending.end(), children[joint].rbegin(), children[joint].rend());
            }
        }
    }

    // Springs run in parallel: none may read a transform that another one writes.
    for (int32_t s = 0; s < springCount; ++s) {
        const BoneGroupDescription& bones = description.boneGroups[s];
        // A group may read its own joints; it may not read another group's.
        auto checkRead = [&](int32_t transform, const std::string& role) {
            if (writer[transform] != kNoSpring && writer[transform] != s)
                Reject("bone group " + std::to_string(s) + " reads transform " +
                       std::to_string(transform) + " (" + role + "), which bone group " +
                       std::to_string(writer[transform]) + " simulates; springs run in parallel");
        };
        // Only centers and collider transforms are checked here.
        if (bones.center != kNoCenter) checkRead(bones.center, "its center");
        for (int32_t g : bones.colliderGroups)
            checkRead(description.colliderGroups[g].transform,
                      "collider group " + std::to_string(g));
    }

    // Transform records: the joints, their parents, the centers and the collider transforms.
    std::vector<int32_t> recordTransforms;
    // emplace fails on a duplicate, so each transform gets one record index, in first-seen order:
    // joints, their parents, centers, collider transforms.
    auto addRecord = [&](int32_t transform) {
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

    // Sized before the loop, so the parent pointers taken below stay valid.
    transforms_.resize(recordTransforms.size());
    for (size_t i = 0; i < recordTransforms.size(); ++i) {
        const int32_t transform = recordTransforms[i];
        BlittableTransform& record = transforms_[i];
        const int32_t parent = scene.Parent(transform);
        const auto parentRecord = recordOf_.find(parent);
        // A parent with no record, including kNoParent, leaves the record without a parent
        // pointer.
        record.parent =
            parentRecord == recordOf_.end() ? nullptr : &transforms_[parentRecord->second];
        // The record starts from the scene's current values.
        record.rotation = scene.Rotation(transform);
        record.localPosition = scene.LocalPosition(transform);
        record.localScale = scene.LocalScale(transform);
        record.localRotation = scene.LocalRotation(transform);
        record.localToWorldMatrix = scene.LocalToWorld(transform);
        record.position = scene.Position(transform);
    }

    // firstCollider[g] is where group g starts in the flattened colliders_: groups of 2 and 3
    // colliders start at 0 and 2.
    std::vector<int32_t> firstCollider(groupCount);
    for (int32_t g = 0; g < groupCount; ++g) {
        firstCollider[g] = static_cast<int32_t>(colliders_.size());
        const auto& colliders = description.colliderGroups[g].colliders;
        // colliders_ is complete before any pointer into it is taken below, so later inserts
        // cannot move it.
        colliders_.insert(colliders_.end(), colliders.begin(), colliders.end());
    }

    // Sized once: the records below point into these vectors.
    groups_.resize(springCount);
    groupLists_.resize(springCount);
    points_.resize(springCount);
    pointLists_.resize(springCount);
    springs_.resize(springCount);
    for (int32_t s = 0; s < springCount; ++s) {
        const BoneGroupDescription& bones = description.boneGroups[s];
        for (int32_t g : bones.colliderGroups) {
            const ColliderGroupDescription& group = description.colliderGroups[g];
            groups_[s].push_back(ColliderGroup{colliders_.data() + firstCollider[g],
                                               static_cast<int32_t>(group.colliders.size()),
                                               &record(group.transform)});
        }
        // Taken after the group's pushes, so data() no longer moves.
        groupLists_[s] = {groups_[s].data(), static_cast<int32_t>(groups_[s].size())};

        // With a center, tails are stored in the center's local space; without one, in world
        // space.
        BlittableTransform* center = bones.center == kNoCenter ? nullptr : &record(bones.center);
        const Matrix4x4 worldToCenter =
            center == nullptr ? math::Identity() : scene.WorldToLocal(bones.center);
        for (int32_t joint : joints_[s]) {
            const Vector3 position = scene.Position(joint);
            const Vector3 tail = TailOf(scene, joint, children[joint], bones.leafTailLength);
            const Vector3 toTail = math::Subtract(tail, position);
            const Vector3 storedTail =
                center == nullptr ? tail : math::MultiplyPoint(worldToCenter, tail);
            BlittablePoint point{};
            // The bone length is the world distance from the joint to its tail.
            point.length = math::Length(toTail);
            point.initialLocalRotation = scene.LocalRotation(joint);
            // The joint-to-tail direction in the joint's own rotation frame; zero when the tail
            // coincides with the joint.
            point.restAxis = Normalized(math::Rotate(math::Inverse(scene.Rotation(joint)), toTail));
            point.radius = bones.hitRadius;
            // The previous and current tails start equal.
            point.previousTail = storedTail;
            // Points into groupLists_, which is never resized after this loop.
            point.colliderGroups = &groupLists_[s];
            point.center = center;
            point.currentTail = storedTail;
            point.transform = &record(joint);
            points_[s].push_back(point);
        }
        // Taken after all the group's points are pushed, so the pointer stays valid.
        pointLists_[s] = {points_[s].data(), static_cast<int32_t>(points_[s].size())};
        springs_[s] = PointSpring{bones.gravityStrength, bones.gravityDirection, bones.dragForce,
                                  bones.stiffnessForce, &pointLists_[s]};
    }
    // springs_ is complete here, so these pointers stay valid.
    for (PointSpring& spring : springs_) springPointers_.push_back(&spring);

    // Pointer i and user-order transform i of pullTransforms_ name the same transform; the job
    // reaches them through the sorted-to-user map.
    for (BlittableTransform& record : transforms_) pullPointers_.push_back(&record);
    std::vector<int32_t> pushed;
    for (const auto& joints : joints_)
        for (int32_t joint : joints) {
            // pushed and pushPointers_ grow together, in joint order, for the same reason.
            pushed.push_back(joint);
            pushPointers_.push_back(&record(joint));
        }
    pullTransforms_ = scene.CreateAccessArray(recordTransforms);
    pushTransforms_ = scene.CreateAccessArray(pushed);
    pullJob_.transformPointers = pullPointers_.data();
    pushJob_.transformPointers = pushPointers_.data();
    updateJob_.springs = springPointers_.data();
    // Step sets the real time step before every update.
    updateJob_.deltaTime = 0.0f;
}

// The total of all groups' points, which equals the number of joints.
int32_t Avatar::pointCount() const {
    int32_t count = 0;
    for (const auto& points : points_) count += static_cast<int32_t>(points.size());
    return count;
}

// at() throws std::out_of_range for a transform without a record.
BlittableTransform& Avatar::record(int32_t transform) {
    return transforms_[recordOf_.at(transform)];
}
const BlittableTransform& Avatar::record(int32_t transform) const {
    return transforms_[recordOf_.at(transform)];
}

void Avatar::Step(Engine& engine, float deltaTime, Variant variant, ParallelOptions options) {
    // The order matters: records are pulled from the scene, deltaTime is set, the springs update
    // in parallel, and the joints are then written back.
    engine.RunTransformJob(ids::PullPointTransforms, pullJob_, pullTransforms_, options, variant);
    updateJob_.deltaTime = deltaTime;
    engine.RunParallelFor(ids::UpdateSpringPoints, updateJob_, springCount(), options, variant);
    engine.RunTransformJob(ids::PushLocalPose, pushJob_, pushTransforms_, options, variant);
}

}  // namespace engine::springbone0
