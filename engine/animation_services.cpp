// The animation services: transform and property handles on animation streams, scene handles, and
// float transfers between arrays of handles and a buffer. Each counts its call on the engine and
// logs its access on the stream's state (engine/animation.h).
//
// The library validates and resolves a handle before it hands it over; a handle that is not
// resolved for the stream here is the library's fault and throws std::logic_error. The array
// transfers resolve their handles themselves, in place, and throw std::invalid_argument for one
// that was never created or cannot be resolved.
#include <stdexcept>
#include <string>

#include "engine/animation.h"
#include "engine/engine.h"
#include "engine/services.h"

namespace engine::service {

namespace {

AnimationStreamState& StateFor(ServiceId id, const AnimationStream* stream) {
    // The call is counted before the stream is checked, so a call that Of refuses still shows in
    // the engine's count.
    Engine::Current().CountServiceCall(id);
    return AnimationStreamState::Of(stream);
}

// The stream index of a resolved handle, with the access logged.
int32_t Transform(AnimationStreamState& state, ServiceId id, const TransformStreamHandle* handle,
                  bool useMask = false) {
    // StreamIndexOf throws before Log, so a refused handle leaves no access entry.
    const int32_t index = state.StreamIndexOf(*handle);
    state.Log(id, index, 1, useMask);
    return index;
}

bool NamesSceneTransform(const AnimationStreamState& state, const TransformSceneHandle& handle) {
    // Every scene read uses this test: created must be non-zero and the index must lie within the
    // scene's current size.
    return handle.created != 0 && handle.sceneIndex >= 0 &&
           handle.sceneIndex < state.skeleton().scene().size();
}

// The scene transform of a valid scene handle, with the access logged.
int32_t SceneTransform(AnimationStreamState& state, ServiceId id,
                       const TransformSceneHandle* handle) {
    // Unlike HasValidTransform, an invalid handle here throws, and no access is logged for it.
    if (!NamesSceneTransform(state, *handle))
        throw std::logic_error("a TransformSceneHandle that names no scene transform");
    state.Log(id, handle->sceneIndex);
    return handle->sceneIndex;
}

// The value index of element i of a property handle array, resolving the element in place.
int32_t ResolvedValueIndex(const AnimationStreamState& state, PropertyStreamHandle& handle,
                           int32_t i) {
    // A version of 0 or a binding of -1 marks an array element the engine never filled; it throws
    // before any resolution.
    if (handle.bindingsVersion == 0 || handle.bindingIndex == -1)
        throw std::invalid_argument("property handle " + std::to_string(i) + " was never created");
    // A handle is resolved only when it is stale or unresolved, and the result is written back
    // into the caller's array. Example: a handle stamped 3, used on a stream at version 5, is
    // re-resolved and comes back stamped 5 with its current value index.
    if (handle.bindingsVersion != state.bindingsVersion() || handle.valueIndex == -1)
        state.Resolve(handle);
    // A value index that is still -1 after resolving means the binding is not in this stream's
    // layout.
    if (handle.valueIndex == -1)
        throw std::invalid_argument("property handle " + std::to_string(i) + " cannot be resolved");
    return handle.valueIndex;
}

}  // namespace

// ---- transform stream handles
// ------------------------------------------------------------------------

void TransformStreamHandle_Resolve(TransformStreamHandle* handle, AnimationStream* stream) {
    AnimationStreamState& state = StateFor(S::TransformStreamHandle_Resolve, stream);
    state.Resolve(*handle);
    // This logs the index the handle resolved to, -1 when its binding is out of the layout.
    // Nothing throws here; the failure shows only when the handle is used.
    state.Log(S::TransformStreamHandle_Resolve, handle->streamIndex);
}

void TransformStreamHandle_GetLocalTRS(TransformStreamHandle* handle, AnimationStream* stream,
                                       Vector3* position, Quaternion* rotation, Vector3* scale) {
    AnimationStreamState& state = StateFor(S::TransformStreamHandle_GetLocalTRS, stream);
    // These reads come from the stream's pose, so they see writes made earlier in the same
    // evaluation.
    const int32_t i = Transform(state, S::TransformStreamHandle_GetLocalTRS, handle);
    *position = state.LocalPosition(i);
    *rotation = state.LocalRotation(i);
    *scale = state.LocalScale(i);
}

void TransformStreamHandle_SetLocalTRS(TransformStreamHandle* handle, AnimationStream* stream,
                                       const Vector3* position, const Quaternion* rotation,
                                       const Vector3* scale, uint8_t useMask) {
    AnimationStreamState& state = StateFor(S::TransformStreamHandle_SetLocalTRS, stream);
    // The mask flag goes both to the log and to the write, so the access is logged even when the
    // mask then drops the write.
    const int32_t i = Transform(state, S::TransformStreamHandle_SetLocalTRS, handle, useMask != 0);
    state.SetLocalTRS(i, *position, *rotation, *scale, useMask != 0);
}

void TransformStreamHandle_GetGlobalTR(TransformStreamHandle* handle, AnimationStream* stream,
                                       Vector3* position, Quaternion* rotation) {
    AnimationStreamState& state = StateFor(S::TransformStreamHandle_GetGlobalTR, stream);
    // World values compose the stream pose with in-stream parents, so they reflect writes to those
    // parents made earlier in the evaluation.
    const int32_t i = Transform(state, S::TransformStreamHandle_GetGlobalTR, handle);
    *position = state.Position(i);
    *rotation = state.Rotation(i);
}

void TransformStreamHandle_SetGlobalTR(TransformStreamHandle* handle, AnimationStream* stream,
                                       const Vector3* position, const Quaternion* rotation,
                                       uint8_t useMask) {
    AnimationStreamState& state = StateFor(S::TransformStreamHandle_SetGlobalTR, stream);
    const int32_t i = Transform(state, S::TransformStreamHandle_SetGlobalTR, handle, useMask != 0);
    state.SetGlobalTR(i, *position, *rotation, useMask != 0);
}

void TransformStreamHandle_GetPosition(TransformStreamHandle* handle, AnimationStream* stream,
                                       Vector3* position) {
    AnimationStreamState& state = StateFor(S::TransformStreamHandle_GetPosition, stream);
    *position = state.Position(Transform(state, S::TransformStreamHandle_GetPosition, handle));
}

void TransformStreamHandle_GetRotation(TransformStreamHandle* handle, AnimationStream* stream,
                                       Quaternion* rotation) {
    AnimationStreamState& state = StateFor(S::TransformStreamHandle_GetRotation, stream);
    *rotation = state.Rotation(Transform(state, S::TransformStreamHandle_GetRotation, handle));
}

void TransformStreamHandle_SetRotation(TransformStreamHandle* handle, AnimationStream* stream,
                                       const Quaternion* rotation) {
    AnimationStreamState& state = StateFor(S::TransformStreamHandle_SetRotation, stream);
    // This service has no mask flag: the write is never masked and is logged with useMask false.
    state.SetRotation(Transform(state, S::TransformStreamHandle_SetRotation, handle), *rotation,
                      false);
}

// ---- transform scene handles: reads of the scene, not of the stream
// ---------------------------------

uint8_t TransformSceneHandle_HasValidTransform(TransformSceneHandle* handle,
                                               AnimationStream* stream) {
    AnimationStreamState& state = StateFor(S::TransformSceneHandle_HasValidTransform, stream);
    // The access is logged before validity is checked, so an index that names nothing is still
    // recorded. The answer is returned, not thrown.
    state.Log(S::TransformSceneHandle_HasValidTransform, handle->sceneIndex);
    return NamesSceneTransform(state, *handle) ? 1 : 0;
}

void TransformSceneHandle_GetLocalTRS(TransformSceneHandle* handle, AnimationStream* stream,
                                      Vector3* position, Quaternion* rotation, Vector3* scale) {
    AnimationStreamState& state = StateFor(S::TransformSceneHandle_GetLocalTRS, stream);
    const int32_t transform = SceneTransform(state, S::TransformSceneHandle_GetLocalTRS, handle);
    // Scene handles read the scene, not the stream, so writes made through stream handles are not
    // seen here until ApplyToScene.
    const Scene& scene = state.skeleton().scene();
    *position = scene.LocalPosition(transform);
    *rotation = scene.LocalRotation(transform);
    *scale = scene.LocalScale(transform);
}

void TransformSceneHandle_GetGlobalTR(TransformSceneHandle* handle, AnimationStream* stream,
                                      Vector3* position, Quaternion* rotation) {
    AnimationStreamState& state = StateFor(S::TransformSceneHandle_GetGlobalTR, stream);
    const int32_t transform = SceneTransform(state, S::TransformSceneHandle_GetGlobalTR, handle);
    *position = state.skeleton().scene().Position(transform);
    *rotation = state.skeleton().scene().Rotation(transform);
}

void TransformSceneHandle_GetPosition(TransformSceneHandle* handle, AnimationStream* stream,
                                      Vector3* position) {
    AnimationStreamState& state = StateFor(S::TransformSceneHandle_GetPosition, stream);
    *position = state.skeleton().scene().Position(
        SceneTransform(state, S::TransformSceneHandle_GetPosition, handle));
}

// ---- property stream handles
// -----------------------------------------------------------------------

void PropertyStreamHandle_Resolve(PropertyStreamHandle* handle, AnimationStream* stream) {
    AnimationStreamState& state = StateFor(S::PropertyStreamHandle_Resolve, stream);
    state.Resolve(*handle);
    state.Log(S::PropertyStreamHandle_Resolve, handle->valueIndex);
}

float PropertyStreamHandle_GetFloat(PropertyStreamHandle* handle, AnimationStream* stream) {
    AnimationStreamState& state = StateFor(S::PropertyStreamHandle_GetFloat, stream);
    // The value index is checked first and then the bound type; a type mismatch throws before the
    // access is logged.
    const int32_t i = state.ValueIndexOf(*handle);
    if (state.ValueType(i) != PropertyType::Float)
        throw std::logic_error("GetFloatInternal on a property that is not bound to a float");
    state.Log(S::PropertyStreamHandle_GetFloat, i);
    return state.Value(i);
}

// ---- float transfers
// ---------------------------------------------------------------------------------

void ReadStreamFloats(AnimationStream* stream, void* handles, float* buffer, int32_t count) {
    AnimationStreamState& state = StateFor(S::ReadStreamFloats, stream);
    // One entry with the element count is logged before any element is read. If an element throws,
    // the entry stays and the earlier buffer slots are already filled.
    state.Log(S::ReadStreamFloats, -1, count);
    auto* properties = static_cast<PropertyStreamHandle*>(handles);
    // Each element is resolved in place in the caller's array, so a later call with the same array
    // skips resolution for the elements that are now current.
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = state.Value(ResolvedValueIndex(state, properties[i], i));
}

void WriteStreamFloats(AnimationStream* stream, void* handles, float* buffer, int32_t count,
                       uint8_t useMask) {
    AnimationStreamState& state = StateFor(S::WriteStreamFloats, stream);
    // useMask is only recorded in the log; values carry no mask and are written either way.
    state.Log(S::WriteStreamFloats, -1, count, useMask != 0);
    auto* properties = static_cast<PropertyStreamHandle*>(handles);
    // Elements are written in order, so an element that throws leaves the earlier ones already
    // changed.
    for (int32_t i = 0; i < count; ++i)
        state.SetValue(ResolvedValueIndex(state, properties[i], i), buffer[i]);
}

void ReadSceneFloats(AnimationStream* stream, void* handles, float* buffer, int32_t count) {
    AnimationStreamState& state = StateFor(S::ReadSceneFloats, stream);
    state.Log(S::ReadSceneFloats, -1, count);
    const auto* properties = static_cast<const PropertySceneHandle*>(handles);
    for (int32_t i = 0; i < count; ++i) {
        // Only created is checked here. An index outside the scene floats makes SceneFloat throw
        // std::out_of_range instead.
        if (properties[i].created == 0)
            throw std::invalid_argument("scene property handle " + std::to_string(i) +
                                        " was never created");
        // The skeleton's current scene float is read at call time, not a copy taken when the
        // stream began.
        buffer[i] = state.skeleton().SceneFloat(properties[i].propertyIndex);
    }
}

}  // namespace engine::service
