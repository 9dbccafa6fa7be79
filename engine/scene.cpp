/*
 * Holds a hierarchy of transforms as a vector of nodes, each naming its parent by index, behind a
 * shared mutex: reads take it shared, while Create, Clear and the setters take it exclusively.
 * World values are not stored. Position, Rotation and the matrices walk from a node up through its
 * parents on each call, and the *Locked helpers and NodeOf expect the caller to hold the lock.
 * CreateAccessArray orders transforms by hierarchy for the sorted access services. TransformOf
 * maps a TransformAccess back to an index and uses the generation to reject handles issued before
 * the last Clear.
 */
#include "engine/scene.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>

#include "engine/engine_math.h"

namespace engine {

int32_t Scene::Create(int32_t parent, Vector3 localPosition, Quaternion localRotation,
                      Vector3 localScale) {
    std::unique_lock lock(mutex_);
    // A parent must already exist, so every parent has a smaller index than its child. The walks
    // up the parents therefore always end.
    if (parent != kNoParent && (parent < 0 || parent >= static_cast<int32_t>(nodes_.size())))
        throw std::out_of_range("parent transform " + std::to_string(parent) + " does not exist");
    nodes_.push_back(Node{parent, localPosition, localRotation, localScale});
    return static_cast<int32_t>(nodes_.size()) - 1;
}

void Scene::Clear() {
    std::unique_lock lock(mutex_);
    nodes_.clear();
    // Bumping the generation invalidates TransformAccess values made before the clear, even once
    // their indices are reused.
    ++generation_;
}

int32_t Scene::size() const {
    std::shared_lock lock(mutex_);
    return static_cast<int32_t>(nodes_.size());
}

// This takes no lock itself: every caller already holds mutex_.
const Scene::Node& Scene::NodeOf(int32_t transform) const {
    if (transform < 0 || transform >= static_cast<int32_t>(nodes_.size()))
        throw std::out_of_range("transform " + std::to_string(transform) + " does not exist");
    return nodes_[transform];
}

Matrix4x4 Scene::LocalToWorldLocked(int32_t transform) const {
    const Node& node = NodeOf(transform);
    const Matrix4x4 local = math::TRS(node.localPosition, node.localRotation, node.localScale);
    // World is the parent's world times local, built by recursing once per level up to the root.
    return node.parent == kNoParent ? local
                                    : math::Multiply(LocalToWorldLocked(node.parent), local);
}

Quaternion Scene::RotationLocked(int32_t transform) const {
    const Node& node = NodeOf(transform);
    return node.parent == kNoParent
               ? node.localRotation
               : math::Multiply(RotationLocked(node.parent), node.localRotation);
}

int32_t Scene::Parent(int32_t transform) const {
    std::shared_lock lock(mutex_);
    return NodeOf(transform).parent;
}
Vector3 Scene::LocalPosition(int32_t transform) const {
    std::shared_lock lock(mutex_);
    return NodeOf(transform).localPosition;
}
Quaternion Scene::LocalRotation(int32_t transform) const {
    std::shared_lock lock(mutex_);
    return NodeOf(transform).localRotation;
}
Vector3 Scene::LocalScale(int32_t transform) const {
    std::shared_lock lock(mutex_);
    return NodeOf(transform).localScale;
}
Vector3 Scene::Position(int32_t transform) const {
    std::shared_lock lock(mutex_);
    const Matrix4x4 m = LocalToWorldLocked(transform);
    return {m.m[12], m.m[13], m.m[14]};
}
Quaternion Scene::Rotation(int32_t transform) const {
    std::shared_lock lock(mutex_);
    return RotationLocked(transform);
}
Matrix4x4 Scene::LocalToWorld(int32_t transform) const {
    std::shared_lock lock(mutex_);
    return LocalToWorldLocked(transform);
}
Matrix4x4 Scene::WorldToLocal(int32_t transform) const {
    // The inverse is computed after LocalToWorld has released the lock.
    return math::Inverse(LocalToWorld(transform));
}

void Scene::SetLocalPosition(int32_t transform, Vector3 value) {
    std::unique_lock lock(mutex_);
    // NodeOf is called only for its range check, which throws before the write.
    NodeOf(transform);
    nodes_[transform].localPosition = value;
}
void Scene::SetLocalRotation(int32_t transform, Quaternion value) {
    std::unique_lock lock(mutex_);
    NodeOf(transform);
    nodes_[transform].localRotation = value;
}
void Scene::SetLocalScale(int32_t transform, Vector3 value) {
    std::unique_lock lock(mutex_);
    NodeOf(transform);
    nodes_[transform].localScale = value;
}
void Scene::SetRotation(int32_t transform, Quaternion value) {
    std::unique_lock lock(mutex_);
    const Node& node = NodeOf(transform);
    // World rotation is parent world times local, so local is inverse(parent world) times the
    // value. A root uses the identity, {0, 0, 0, 1}.
    const Quaternion parent =
        node.parent == kNoParent ? Quaternion{0, 0, 0, 1} : RotationLocked(node.parent);
    nodes_[transform].localRotation = math::Multiply(math::Inverse(parent), value);
}

TransformAccessArray Scene::CreateAccessArray(std::vector<int32_t> transforms) const {
    std::shared_lock lock(mutex_);
    struct Key {
        int32_t root, depth, user;
    };
    std::vector<Key> keys;
    for (int32_t user = 0; user < static_cast<int32_t>(transforms.size()); ++user) {
        int32_t root = transforms[user], depth = 0;
        // The loop climbs to the root of the transform, counting the steps as its depth.
        for (int32_t p = NodeOf(root).parent; p != kNoParent; p = NodeOf(p).parent, ++depth)
            root = p;
        keys.push_back({root, depth, user});
    }
    // Keys are sorted with roots descending, then shallower nodes first, then user index
    // descending. For example, a root 0, a child of 0 and a root 2 at user indices 0, 1 and 2 sort
    // as 2, 0, 1.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.root != b.root) return a.root > b.root;
        if (a.depth != b.depth) return a.depth < b.depth;
        return a.user > b.user;
    });
    TransformAccessArray array;
    for (const Key& key : keys) {
        // sortedToUser_ grows by one per key, so keys[size - 1] is the previous key. A change of
        // root starts a new hierarchy.
        if (array.sortedToUser_.empty() || key.root != keys[array.sortedToUser_.size() - 1].root)
            array.hierarchyStarts_.push_back(static_cast<int32_t>(array.sortedToUser_.size()));
        array.sortedToUser_.push_back(key.user);
        array.sorted_.push_back(
            jobcore::TransformAccess{generation_, static_cast<uint64_t>(transforms[key.user])});
    }
    array.transforms_ = std::move(transforms);
    return array;
}

int32_t Scene::TransformOf(const jobcore::TransformAccess& access) const {
    std::shared_lock lock(mutex_);
    // This rejects handles from before a Clear and indices past the current nodes.
    if (access.word0 != generation_ || access.word1 >= nodes_.size())
        throw std::logic_error("a TransformAccess that does not name a transform of the scene");
    return static_cast<int32_t>(access.word1);
}

}  // namespace engine
