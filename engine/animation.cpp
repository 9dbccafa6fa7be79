/*
 * Keeps the skeleton's binding tables and runs the stream state that animation jobs read and
 * write. Skeleton appends each binding to a table that never shrinks and keeps the current order
 * in a separate layout vector. Every layout change raises the bindings version, and each handle it
 * builds pairs a binding index with that binding's current layout position. AnimationStreamState
 * copies the layout, the version, the scene's local poses and the property values when it is made.
 * After that, changes to the skeleton's bindings no longer reach it. The services find the state
 * through slot 0 of its record via Of, resolve handles against its version, and ApplyToScene
 * writes the pose back to the scene.
 */
#include "engine/animation.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/engine_math.h"

namespace engine {

namespace {

// A linear scan that returns the layout position of a binding, or -1 when the binding is not
// there.
int32_t PositionIn(const std::vector<int32_t>& layout, int32_t binding) {
    const auto found = std::find(layout.begin(), layout.end(), binding);
    return found == layout.end() ? -1 : static_cast<int32_t>(found - layout.begin());
}

// The index < 0 test runs first, so the size_t cast only ever sees a non-negative value.
void CheckIndex(int32_t index, size_t size, const char* what) {
    if (index < 0 || static_cast<size_t>(index) >= size)
        throw std::out_of_range(std::string(what) + " " + std::to_string(index) +
                                " does not exist");
}

// v[index], after checking that it exists.
template <class Vector>
auto& Checked(Vector& v, int32_t index, const char* what) {
    CheckIndex(index, v.size(), what);
    return v[index];
}

// Only the layout entry goes: the binding table keeps its slot, so other binding indices stay put
// while every later layout position moves down one. Unbinding twice throws here.
void RemoveFromLayout(std::vector<int32_t>& layout, int32_t binding, const char* what) {
    const auto found = std::find(layout.begin(), layout.end(), binding);
    if (found == layout.end())
        throw std::invalid_argument(std::string(what) + " " + std::to_string(binding) +
                                    " is not bound");
    layout.erase(found);
}

}  // namespace

// ---- Skeleton
// ----------------------------------------------------------------------------------------

int32_t Skeleton::BindTransform(int32_t sceneTransform) {
    CheckIndex(sceneTransform, static_cast<size_t>(scene_.size()), "scene transform");
    // Only bindings still in the layout count as taken, so an unbound transform can be bound
    // again; it then gets a new binding index, not its old one.
    for (int32_t binding : transformLayout_)
        if (transformBindings_[binding] == sceneTransform)
            throw std::invalid_argument("scene transform " + std::to_string(sceneTransform) +
                                        " is bound already");
    transformBindings_.push_back(sceneTransform);
    // The new binding is the table's last slot, and the table never shrinks, so binding indices
    // are never reused. Example: three binds return 0, 1, 2; after unbinding 1, the next bind
    // returns 3.
    const auto binding = static_cast<int32_t>(transformBindings_.size()) - 1;
    transformLayout_.push_back(binding);
    // The version starts at kUnboundVersion (1). Three binds and one unbind leave it at 5, so a
    // handle stamped 4 must be resolved again.
    NextVersion();
    return binding;
}

// There is no duplicate check, so each call makes a new property binding.
int32_t Skeleton::BindProperty(PropertyType type, float value) {
    propertyBindings_.push_back({type, value});
    const auto binding = static_cast<int32_t>(propertyBindings_.size()) - 1;
    propertyLayout_.push_back(binding);
    NextVersion();
    return binding;
}

// Only the skeleton's copy changes; a stream that is already made keeps the value it copied at
// construction.
void Skeleton::SetPropertyValue(int32_t binding, float value) {
    Checked(propertyBindings_, binding, "property binding").value = value;
}

void Skeleton::UnbindTransform(int32_t binding) {
    RemoveFromLayout(transformLayout_, binding, "transform binding");
    NextVersion();
}

void Skeleton::UnbindProperty(int32_t binding) {
    RemoveFromLayout(propertyLayout_, binding, "property binding");
    NextVersion();
}

int32_t Skeleton::StreamIndexOf(int32_t binding) const {
    return PositionIn(transformLayout_, binding);
}
int32_t Skeleton::ValueIndexOf(int32_t binding) const {
    return PositionIn(propertyLayout_, binding);
}

// A binding that was never made throws. An unbound binding still yields a handle stamped with the
// current version, with stream index -1.
jobcore::TransformStreamHandle Skeleton::StreamHandle(int32_t binding) const {
    CheckIndex(binding, transformBindings_.size(), "transform binding");
    return {bindingsVersion_, binding, StreamIndexOf(binding)};
}

// The bound type comes from the binding table, so it is filled even when the value index is -1.
jobcore::PropertyStreamHandle Skeleton::PropertyHandle(int32_t binding) const {
    return {bindingsVersion_, binding, ValueIndexOf(binding),
            static_cast<int32_t>(Checked(propertyBindings_, binding, "property binding").type)};
}

jobcore::TransformSceneHandle Skeleton::SceneHandle(int32_t sceneTransform) const {
    CheckIndex(sceneTransform, static_cast<size_t>(scene_.size()), "scene transform");
    // The services take a non-zero created field (1 here) as the mark of an engine-made scene
    // handle.
    return {1, sceneTransform};
}

jobcore::rigging::ReadOnlyTransformHandle Skeleton::ReadOnlyStreamHandle(int32_t binding) const {
    // The scene part is empty (created 0, index -1) and the trailing field is 1;
    // ReadOnlySceneHandle does the reverse, with an empty stream part and 0.
    return {StreamHandle(binding), {0, -1}, 1};
}

jobcore::rigging::ReadOnlyTransformHandle Skeleton::ReadOnlySceneHandle(
    int32_t sceneTransform) const {
    return {{0, -1, -1}, SceneHandle(sceneTransform), 0};
}

// Scene floats are only appended, so an index stays valid for the skeleton's lifetime.
int32_t Skeleton::AddSceneFloat(float value) {
    sceneFloats_.push_back(value);
    return static_cast<int32_t>(sceneFloats_.size()) - 1;
}

void Skeleton::SetSceneFloat(int32_t index, float value) {
    Checked(sceneFloats_, index, "scene float") = value;
}

float Skeleton::SceneFloat(int32_t index) const {
    return Checked(sceneFloats_, index, "scene float");
}

PropertySceneHandle Skeleton::SceneFloatHandle(int32_t index) const {
    // The index is checked now, but ReadSceneFloats looks the float up again when it is called.
    CheckIndex(index, sceneFloats_.size(), "scene float");
    return {1, index};
}

// ---- AnimationStreamState
// --------------------------------------------------------------------------

AnimationStreamState::AnimationStreamState(Skeleton& skeleton)
    : skeleton_(skeleton),
      bindingsVersion_(skeleton.bindingsVersion_),
      transformLayout_(skeleton.transformLayout_),
      propertyLayout_(skeleton.propertyLayout_) {
    // The layout and version copied in the initializers freeze this stream's view. The skeleton is
    // kept by reference only for its scene and for the identity check in Of.
    const Scene& scene = skeleton.scene();
    for (int32_t binding : transformLayout_) {
        const int32_t transform = skeleton.transformBindings_[binding];
        sceneTransforms_.push_back(transform);
        pose_.push_back({scene.LocalPosition(transform), scene.LocalRotation(transform),
                         scene.LocalScale(transform)});
    }
    // Parents are looked up only after every stream transform is known, because a parent may come
    // later in the layout than its child. A root, or a parent that is not bound, gets -1, and its
    // values are then read from the scene.
    for (int32_t transform : sceneTransforms_)
        parentInStream_.push_back(PositionIn(sceneTransforms_, scene.Parent(transform)));
    // This keeps the pose as the evaluation began; writes go to pose_ only.
    inputPose_ = pose_;
    for (int32_t binding : propertyLayout_) {
        values_.push_back(skeleton.propertyBindings_[binding].value);
        valueTypes_.push_back(skeleton.propertyBindings_[binding].type);
    }
}

// The slot order must match Of: slot 0 is this state and slot 1 the skeleton. The version stamp
// lets Of refuse a record whose version differs from its state's.
jobcore::AnimationStream AnimationStreamState::record() {
    return {bindingsVersion_,
            {this, &skeleton_, &skeleton_.scene(), &pose_, &inputPose_, &values_}};
}

AnimationStreamState& AnimationStreamState::Of(const jobcore::AnimationStream* stream) {
    if (stream == nullptr || stream->pointers[0] == nullptr)
        throw std::logic_error("an AnimationStream without its state");
    // Slot 0 is taken as the state, and the checks below compare the record's skeleton pointer and
    // version with that state's before it is returned.
    auto& state = *static_cast<AnimationStreamState*>(stream->pointers[0]);
    if (stream->pointers[1] != &state.skeleton_ ||
        stream->bindingsVersion != state.bindingsVersion_)
        throw std::logic_error("an AnimationStream record that does not match its state");
    return state;
}

AnimationStreamState::LocalPose& AnimationStreamState::PoseAt(int32_t streamIndex) {
    return Checked(pose_, streamIndex, "stream index");
}

const AnimationStreamState::LocalPose& AnimationStreamState::PoseAt(int32_t streamIndex) const {
    return Checked(pose_, streamIndex, "stream index");
}

Matrix4x4 AnimationStreamState::ParentToWorld(int32_t streamIndex) const {
    // This indexes parentInStream_ without a check; the callers reach it only after PoseAt has
    // checked the index. An in-stream parent uses the stream's current pose, so a write to a
    // parent moves its children's world values at once.
    const int32_t parent = parentInStream_[streamIndex];
    if (parent != -1) return LocalToWorld(parent);
    const int32_t sceneParent = skeleton_.scene().Parent(sceneTransforms_[streamIndex]);
    return sceneParent == Scene::kNoParent ? math::Identity()
                                           : skeleton_.scene().LocalToWorld(sceneParent);
}

// Only rotations are composed here, without scale: through in-stream parents, then the scene
// rotation beyond them, or the identity for a root.
Quaternion AnimationStreamState::ParentRotation(int32_t streamIndex) const {
    const int32_t parent = parentInStream_[streamIndex];
    if (parent != -1) return Rotation(parent);
    const int32_t sceneParent = skeleton_.scene().Parent(sceneTransforms_[streamIndex]);
    return sceneParent == Scene::kNoParent ? Quaternion{0, 0, 0, 1}
                                           : skeleton_.scene().Rotation(sceneParent);
}

// This recurses once for each bound ancestor in the chain.
Matrix4x4 AnimationStreamState::LocalToWorld(int32_t streamIndex) const {
    const LocalPose& pose = PoseAt(streamIndex);
    return math::Multiply(ParentToWorld(streamIndex),
                          math::TRS(pose.position, pose.rotation, pose.scale));
}

Vector3 AnimationStreamState::Position(int32_t streamIndex) const {
    // The translation is read from elements 12–14 of the composed matrix.
    const Matrix4x4 m = LocalToWorld(streamIndex);
    return {m.m[12], m.m[13], m.m[14]};
}

Quaternion AnimationStreamState::Rotation(int32_t streamIndex) const {
    return math::Multiply(ParentRotation(streamIndex), PoseAt(streamIndex).rotation);
}

// The transform is marked written before the mask is consulted, so Written is true even when the
// mask drops the write. Example: inMask false with useMask true returns false; with useMask false
// it returns true.
bool AnimationStreamState::Writable(int32_t streamIndex, bool useMask) {
    LocalPose& pose = PoseAt(streamIndex);
    pose.written = true;
    return !useMask || pose.inMask;
}

void AnimationStreamState::SetLocalPose(int32_t streamIndex, Vector3 position, Quaternion rotation,
                                        Vector3 scale) {
    LocalPose& pose = PoseAt(streamIndex);
    pose.position = position;
    pose.rotation = rotation;
    pose.scale = scale;
}

void AnimationStreamState::SetLocalTRS(int32_t streamIndex, Vector3 position, Quaternion rotation,
                                       Vector3 scale, bool useMask) {
    if (Writable(streamIndex, useMask)) SetLocalPose(streamIndex, position, rotation, scale);
}

void AnimationStreamState::SetRotation(int32_t streamIndex, Quaternion rotation, bool useMask) {
    if (!Writable(streamIndex, useMask)) return;
    // The world rotation is turned back into a local one as inverse(parent) * world, the reverse
    // of Rotation's parent * local.
    pose_[streamIndex].rotation =
        math::Multiply(math::Inverse(ParentRotation(streamIndex)), rotation);
}

void AnimationStreamState::SetGlobalTR(int32_t streamIndex, Vector3 position, Quaternion rotation,
                                       bool useMask) {
    if (!Writable(streamIndex, useMask)) return;
    // The position goes through the inverse of the full parent matrix, so parent scale counts,
    // while the rotation uses the rotation-only chain. Local scale is left unchanged.
    pose_[streamIndex].position =
        math::MultiplyPoint(math::Inverse(ParentToWorld(streamIndex)), position);
    pose_[streamIndex].rotation =
        math::Multiply(math::Inverse(ParentRotation(streamIndex)), rotation);
}

float AnimationStreamState::Value(int32_t valueIndex) const {
    return Checked(values_, valueIndex, "value index");
}

void AnimationStreamState::SetValue(int32_t valueIndex, float value) {
    Checked(values_, valueIndex, "value index") = value;
}

PropertyType AnimationStreamState::ValueType(int32_t valueIndex) const {
    return Checked(valueTypes_, valueIndex, "value index");
}

void AnimationStreamState::Resolve(jobcore::TransformStreamHandle& handle) const {
    handle.bindingsVersion = bindingsVersion_;
    // The current version is stamped even when the binding is not found; the index is then -1,
    // which StreamIndexOf rejects.
    handle.streamIndex = PositionIn(transformLayout_, handle.bindingIndex);
}

void AnimationStreamState::Resolve(jobcore::PropertyStreamHandle& handle) const {
    handle.bindingsVersion = bindingsVersion_;
    handle.valueIndex = PositionIn(propertyLayout_, handle.bindingIndex);
    // A handle that fails to resolve keeps its previous boundType.
    if (handle.valueIndex != -1)
        handle.boundType = static_cast<int32_t>(valueTypes_[handle.valueIndex]);
}

int32_t AnimationStreamState::StreamIndexOf(const jobcore::TransformStreamHandle& handle) const {
    // A handle passes only if it carries this stream's version and an index inside the pose.
    if (handle.bindingsVersion != bindingsVersion_ || handle.streamIndex < 0 ||
        handle.streamIndex >= transformCount())
        throw std::logic_error("a TransformStreamHandle that is not resolved for this stream");
    return handle.streamIndex;
}

int32_t AnimationStreamState::ValueIndexOf(const jobcore::PropertyStreamHandle& handle) const {
    if (handle.bindingsVersion != bindingsVersion_ || handle.valueIndex < 0 ||
        handle.valueIndex >= valueCount())
        throw std::logic_error("a PropertyStreamHandle that is not resolved for this stream");
    return handle.valueIndex;
}

void AnimationStreamState::ApplyToScene() const {
    Scene& scene = skeleton_.scene();
    // Every stream transform is written, whether a job wrote it or not; the scene receives pose_,
    // never inputPose_.
    for (size_t i = 0; i < pose_.size(); ++i) {
        scene.SetLocalPosition(sceneTransforms_[i], pose_[i].position);
        scene.SetLocalRotation(sceneTransforms_[i], pose_[i].rotation);
        scene.SetLocalScale(sceneTransforms_[i], pose_[i].scale);
    }
}

void AnimationStreamState::Log(jobcore::ServiceId service, int32_t index, int32_t count,
                               bool useMask) {
    // Entries are kept in call order, duplicates included, until ClearAccesses.
    accesses_.push_back({service, index, count, useMask});
}

}  // namespace engine
