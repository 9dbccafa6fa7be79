// The engine's scene: a hierarchy of transforms with local position, rotation and scale, whose
// world values always follow their parents; and transform access arrays, the engine's handle on a
// list of transforms for transform jobs.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "frame/records.h"

namespace engine {

using jobcore::Matrix4x4;
using jobcore::Quaternion;
using jobcore::Vector3;

class Scene;

// A list of transforms as a transform job sees it: the user order (the order the list was made
// in) and the engine's sorted order. Sorted order keeps each hierarchy together with parents before
// children, and puts later user entries first among equals, so it differs from the user order on
// purpose: a job that ignores the sorted-to-user map writes the wrong records.
class TransformAccessArray {
  public:
    int32_t size() const { return static_cast<int32_t>(sortedToUser_.size()); }
    const std::vector<jobcore::TransformAccess>& sorted() const { return sorted_; }
    const std::vector<int32_t>& sortedToUser() const { return sortedToUser_; }
    const std::vector<int32_t>& transforms() const { return transforms_; }  // user order
    // Sorted positions where the transforms of each root hierarchy begin (ascending, from 0).
    const std::vector<int32_t>& hierarchyStarts() const { return hierarchyStarts_; }

  private:
    friend class Scene;
    std::vector<int32_t> transforms_;
    std::vector<jobcore::TransformAccess> sorted_;
    std::vector<int32_t> sortedToUser_;
    std::vector<int32_t> hierarchyStarts_;
};

// Thread-safe: transform jobs read and write transforms from several workers at once.
class Scene {
  public:
    static constexpr int32_t kNoParent = -1;

    // Adds a transform; returns its index.
    int32_t Create(int32_t parent = kNoParent, Vector3 localPosition = {0, 0, 0},
                   Quaternion localRotation = {0, 0, 0, 1}, Vector3 localScale = {1, 1, 1});
    // Removes every transform (access arrays made before become invalid).
    void Clear();
    int32_t size() const;

    int32_t Parent(int32_t transform) const;
    Vector3 LocalPosition(int32_t transform) const;
    Quaternion LocalRotation(int32_t transform) const;
    Vector3 LocalScale(int32_t transform) const;
    Vector3 Position(int32_t transform) const;
    Quaternion Rotation(int32_t transform) const;  // parent rotations composed with the local one
    Matrix4x4 LocalToWorld(int32_t transform) const;
    Matrix4x4 WorldToLocal(int32_t transform) const;

    void SetLocalPosition(int32_t transform, Vector3 value);
    void SetLocalRotation(int32_t transform, Quaternion value);
    void SetLocalScale(int32_t transform, Vector3 value);
    // Sets the world rotation: the local rotation becomes Inverse(parent rotation) · value.
    void SetRotation(int32_t transform, Quaternion value);

    TransformAccessArray CreateAccessArray(std::vector<int32_t> transforms) const;
    // The transform a TransformAccess of this scene names; throws std::logic_error for a foreign or
    // stale one.
    int32_t TransformOf(const jobcore::TransformAccess& access) const;

  private:
    struct Node {
        int32_t parent;
        Vector3 localPosition;
        Quaternion localRotation;
        Vector3 localScale;
    };
    const Node& NodeOf(int32_t transform) const;  // callers hold the lock
    Matrix4x4 LocalToWorldLocked(int32_t transform) const;
    Quaternion RotationLocked(int32_t transform) const;

    mutable std::shared_mutex mutex_;
    std::vector<Node> nodes_;
    uint64_t generation_ = 1;  // changes with Clear(), so old access records are recognized
};

}  // namespace engine
