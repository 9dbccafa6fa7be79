// The engine's animation side: skeletons that bind scene transforms and float properties, and the
// animation streams in which a skeleton's pose is evaluated and changed by animation jobs.
//
// A Skeleton holds the bindings. Each transform or property binding keeps its binding index for
// good; its position in the stream (stream index, value index) follows the current layout, which
// changes when bindings come and go. Every change starts a new bindings version, so handles made
// before must be resolved again (ResolveInternal) before they are used.
//
// An AnimationStreamState is one evaluation: it takes the skeleton's layout and version as they are
// when it is made, the local pose of each bound transform from the scene and the value of each
// property. Animation jobs read and write it through the AnimationStream record it hands out; the
// engine's animation services log every access, so a test can assert what the library asked.
// Afterwards ApplyToScene() writes the pose to the scene transforms.
//
// The record's six pointers: 1 this state, 2 the skeleton, 3 the scene, 4 the current pose, 5 the
// pose as the evaluation began, 6 the property values. The services use only pointer 1.
//
// Not thread-safe: the engine runs one animation job at a time per stream.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/scene.h"
#include "frame/service_slots.h"
#include "rigging/rig_records.h"

namespace engine {

// The value type of a property binding: the bound type its stream handles resolve to.
enum class PropertyType : int32_t { Float = jobcore::kBoundTypeFloat, Bool = 6, Int = 10 };

// The engine's handle on a float that lives in the scene (a field of a scene object): the element
// type of the scene-handle arrays that ReadSceneFloatsInternal reads.
struct PropertySceneHandle {
    uint32_t created;       // non-zero when made by the engine
    int32_t propertyIndex;  // the scene float; -1: none
};
static_assert(sizeof(PropertySceneHandle) == 8);

class Skeleton {
  public:
    static constexpr uint32_t kUnboundVersion = 1;  // no bindings yet: streams are not usable

    explicit Skeleton(Scene& scene) : scene_(scene) {}
    Scene& scene() const { return scene_; }

    // Binds a scene transform (at the end of the layout); returns its binding index. A transform
    // can be bound once.
    int32_t BindTransform(int32_t sceneTransform);
    // Binds a property of the given type with its initial value; returns its binding index.
    int32_t BindProperty(PropertyType type, float value = 0.0f);
    // The value a property has when a stream begins.
    void SetPropertyValue(int32_t binding, float value);
    // Takes a binding out of the layout (later ones move up one place); its handles no longer
    // resolve.
    void UnbindTransform(int32_t binding);
    void UnbindProperty(int32_t binding);
    uint32_t bindingsVersion() const { return bindingsVersion_; }

    // Handles as the engine creates them: resolved for the current version.
    jobcore::TransformStreamHandle StreamHandle(int32_t binding) const;
    jobcore::PropertyStreamHandle PropertyHandle(int32_t binding) const;
    jobcore::TransformSceneHandle SceneHandle(int32_t sceneTransform) const;
    // A read-only handle on a bound transform through the stream, or on a scene transform.
    jobcore::rigging::ReadOnlyTransformHandle ReadOnlyStreamHandle(int32_t binding) const;
    jobcore::rigging::ReadOnlyTransformHandle ReadOnlySceneHandle(int32_t sceneTransform) const;

    // Current layout: the stream index of a transform binding and the value index of a property
    // binding, -1 when not in the layout.
    int32_t StreamIndexOf(int32_t binding) const;
    int32_t ValueIndexOf(int32_t binding) const;

    // Floats that live in the scene, read into streams by ReadSceneFloatsInternal.
    int32_t AddSceneFloat(float value);
    void SetSceneFloat(int32_t index, float value);
    float SceneFloat(int32_t index) const;
    PropertySceneHandle SceneFloatHandle(int32_t index) const;

  private:
    friend class AnimationStreamState;
    struct PropertyBinding {
        PropertyType type;
        float value;
    };
    void NextVersion() { ++bindingsVersion_; }

    Scene& scene_;
    uint32_t bindingsVersion_ = kUnboundVersion;
    std::vector<int32_t> transformBindings_;  // binding -> scene transform
    std::vector<int32_t> transformLayout_;    // stream index -> binding
    std::vector<PropertyBinding> propertyBindings_;
    std::vector<int32_t> propertyLayout_;  // value index -> binding
    std::vector<float> sceneFloats_;
};

class AnimationStreamState {
  public:
    // One engine service call on the stream: the service, the stream, value or scene index it
    // addressed (-1 for array transfers), the element count of an array transfer (else 1) and the
    // mask flag of a write (false where the service has none).
    struct Access {
        jobcore::ServiceId service;
        int32_t index;
        int32_t count;
        bool useMask;
        bool operator==(const Access&) const = default;
    };

    explicit AnimationStreamState(Skeleton& skeleton);
    AnimationStreamState(const AnimationStreamState&) = delete;
    AnimationStreamState& operator=(const AnimationStreamState&) = delete;

    // The record handed to animation jobs (and copied by them freely).
    jobcore::AnimationStream record();
    uint32_t bindingsVersion() const { return bindingsVersion_; }
    Skeleton& skeleton() const { return skeleton_; }

    // The state behind a record; throws std::logic_error for a record not made by a state.
    static AnimationStreamState& Of(const jobcore::AnimationStream* stream);

    // ---- the pose and values, by stream index or value index
    // --------------------------------------
    int32_t transformCount() const { return static_cast<int32_t>(pose_.size()); }
    int32_t valueCount() const { return static_cast<int32_t>(values_.size()); }
    Vector3 LocalPosition(int32_t streamIndex) const { return PoseAt(streamIndex).position; }
    Quaternion LocalRotation(int32_t streamIndex) const { return PoseAt(streamIndex).rotation; }
    Vector3 LocalScale(int32_t streamIndex) const { return PoseAt(streamIndex).scale; }
    // World values: the stream's pose composed with its parents in the stream; a parent outside
    // the stream contributes its scene world matrix (or rotation).
    Matrix4x4 LocalToWorld(int32_t streamIndex) const;
    Vector3 Position(int32_t streamIndex) const;
    Quaternion Rotation(int32_t streamIndex) const;
    // True once a job wrote the transform (whether or not the mask let the write through).
    bool Written(int32_t streamIndex) const { return PoseAt(streamIndex).written; }
    // A transform outside the mask ignores writes made with useMask true (all are inside at first).
    void SetInMask(int32_t streamIndex, bool inMask) { PoseAt(streamIndex).inMask = inMask; }

    // Sets a local pose outside any job (not marked as written, mask not consulted).
    void SetLocalPose(int32_t streamIndex, Vector3 position, Quaternion rotation, Vector3 scale);
    // Writes of the services: local or world values; useMask is honoured as described above.
    void SetLocalTRS(int32_t streamIndex, Vector3 position, Quaternion rotation, Vector3 scale,
                     bool useMask);
    void SetRotation(int32_t streamIndex, Quaternion rotation, bool useMask);
    void SetGlobalTR(int32_t streamIndex, Vector3 position, Quaternion rotation, bool useMask);

    float Value(int32_t valueIndex) const;
    void SetValue(int32_t valueIndex, float value);
    PropertyType ValueType(int32_t valueIndex) const;

    // ---- resolution, as ResolveInternal does it: in place, for this stream's version and layout
    // --
    void Resolve(jobcore::TransformStreamHandle& handle) const;
    void Resolve(jobcore::PropertyStreamHandle& handle) const;
    // The stream or value index of a handle that is resolved for this stream; throws
    // std::logic_error for a handle the library should not have passed.
    int32_t StreamIndexOf(const jobcore::TransformStreamHandle& handle) const;
    int32_t ValueIndexOf(const jobcore::PropertyStreamHandle& handle) const;

    // Writes the stream's local poses to the scene transforms.
    void ApplyToScene() const;

    // ---- what the services were asked ----------------------------------------------------------
    void Log(jobcore::ServiceId service, int32_t index, int32_t count = 1, bool useMask = false);
    const std::vector<Access>& accesses() const { return accesses_; }
    void ClearAccesses() { accesses_.clear(); }

  private:
    struct LocalPose {
        Vector3 position;
        Quaternion rotation;
        Vector3 scale;
        bool written = false;
        bool inMask = true;
    };
    LocalPose& PoseAt(int32_t streamIndex);
    const LocalPose& PoseAt(int32_t streamIndex) const;
    bool Writable(int32_t streamIndex, bool useMask);
    // The parent's world matrix and rotation (identity for a root).
    Matrix4x4 ParentToWorld(int32_t streamIndex) const;
    Quaternion ParentRotation(int32_t streamIndex) const;

    Skeleton& skeleton_;
    uint32_t bindingsVersion_;
    std::vector<int32_t> transformLayout_;  // stream index -> binding (as the stream began)
    std::vector<int32_t> propertyLayout_;   // value index -> binding
    std::vector<int32_t> sceneTransforms_;  // stream index -> scene transform
    std::vector<int32_t> parentInStream_;   // stream index of the parent, -1 when outside
    std::vector<LocalPose> pose_;
    std::vector<LocalPose> inputPose_;
    std::vector<float> values_;
    std::vector<PropertyType> valueTypes_;
    std::vector<Access> accesses_;
};

}  // namespace engine
