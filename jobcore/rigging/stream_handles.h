// Reads and writes of animation streams through the engine's handles, with the checks that run
// before every access. Each failed check raises through burst_abort and does not return; what was
// written before it stays.
//
// Stream handles are taken by reference: the handle handed in is the one that gets resolved, so a
// handle inside a job record keeps its resolution and a copy loses it. Output slots are zero-filled
// before the engine call. No arithmetic happens here: values pass through unchanged.
#pragma once

#include "frame/raise.h"
#include "math/types.h"
#include "rigging/rig_records.h"

namespace jobcore::JC_NS::rigging {

using namespace ::jobcore::rigging;

// ---- streams
// --------------------------------------------------------------------------------------

// A stream is usable when its bindings version is at least 2 and pointers 1, 2, 3, 4 and 6 are set
// (pointer 5 is not tested).
inline bool IsValid(const AnimationStream& stream) {
    return stream.bindingsVersion >= 2 && stream.pointers[0] != nullptr &&
           stream.pointers[1] != nullptr && stream.pointers[2] != nullptr &&
           stream.pointers[3] != nullptr && stream.pointers[5] != nullptr;
}

inline void CheckStream(const AnimationStream& stream) {
    if (!IsValid(stream)) Raise(text::InvalidOperationException, text::AnimationStreamInvalid);
}

// ---- transform stream handles
// ---------------------------------------------------------------------

// Stream check, then the handle's own checks; resolves the handle in place when it was resolved for
// another bindings version or not at all.
inline void ValidateAndResolve(TransformStreamHandle& handle, AnimationStream& stream) {
    CheckStream(stream);
    if (handle.bindingsVersion == 0)
        Raise(text::InvalidOperationException, text::TransformStreamHandleInvalid);
    if (handle.bindingsVersion == stream.bindingsVersion && handle.bindingIndex != -1 &&
        handle.streamIndex != -1)
        return;
    if (handle.bindingIndex == -1)
        Raise(text::InvalidOperationException, text::TransformStreamHandleInvalid);
    if (handle.bindingsVersion != stream.bindingsVersion || handle.streamIndex == -1)
        service::TransformStreamHandle_Resolve(&handle, &stream);
    if (handle.bindingIndex != -1 && handle.streamIndex == -1)
        Raise(text::InvalidOperationException, text::TransformStreamHandleUnresolved);
}

// Global position as the stream holds it.
inline Vector3 GetPosition(TransformStreamHandle& handle, AnimationStream& stream) {
    ValidateAndResolve(handle, stream);
    Vector3 position{0.0f, 0.0f, 0.0f};
    service::TransformStreamHandle_GetPosition(&handle, &stream, &position);
    return position;
}

// Global rotation as the stream holds it.
inline Quaternion GetRotation(TransformStreamHandle& handle, AnimationStream& stream) {
    ValidateAndResolve(handle, stream);
    Quaternion rotation{0.0f, 0.0f, 0.0f, 0.0f};
    service::TransformStreamHandle_GetRotation(&handle, &stream, &rotation);
    return rotation;
}

// Writes the global rotation to the stream.
inline void SetRotation(TransformStreamHandle& handle, AnimationStream& stream,
                        Quaternion rotation) {
    ValidateAndResolve(handle, stream);
    service::TransformStreamHandle_SetRotation(&handle, &stream, &rotation);
}

inline void GetLocalTRS(TransformStreamHandle& handle, AnimationStream& stream, Vector3& position,
                        Quaternion& rotation, Vector3& scale) {
    ValidateAndResolve(handle, stream);
    position = {0.0f, 0.0f, 0.0f};
    rotation = {0.0f, 0.0f, 0.0f, 0.0f};
    scale = {0.0f, 0.0f, 0.0f};
    service::TransformStreamHandle_GetLocalTRS(&handle, &stream, &position, &rotation, &scale);
}

// Writes the local pose; useMask is forwarded to the engine unchanged.
inline void SetLocalTRS(TransformStreamHandle& handle, AnimationStream& stream, Vector3 position,
                        Quaternion rotation, Vector3 scale, bool useMask) {
    ValidateAndResolve(handle, stream);
    service::TransformStreamHandle_SetLocalTRS(&handle, &stream, &position, &rotation, &scale,
                                               useMask ? 1 : 0);
}

inline void GetGlobalTR(TransformStreamHandle& handle, AnimationStream& stream, Vector3& position,
                        Quaternion& rotation) {
    ValidateAndResolve(handle, stream);
    position = {0.0f, 0.0f, 0.0f};
    rotation = {0.0f, 0.0f, 0.0f, 0.0f};
    service::TransformStreamHandle_GetGlobalTR(&handle, &stream, &position, &rotation);
}

inline void SetGlobalTR(TransformStreamHandle& handle, AnimationStream& stream, Vector3 position,
                        Quaternion rotation, bool useMask) {
    ValidateAndResolve(handle, stream);
    service::TransformStreamHandle_SetGlobalTR(&handle, &stream, &position, &rotation,
                                               useMask ? 1 : 0);
}

// Rewrites the transform's incoming local pose unchanged, marking it as written. The handle is a
// copy: its resolution is not kept.
inline void PassThrough(AnimationStream& stream, TransformStreamHandle handle) {
    Vector3 position{0.0f, 0.0f, 0.0f};
    Quaternion rotation{0.0f, 0.0f, 0.0f, 0.0f};
    Vector3 scale{0.0f, 0.0f, 0.0f};
    GetLocalTRS(handle, stream, position, rotation, scale);
    SetLocalTRS(handle, stream, position, rotation, scale, false);
}

// ---- property stream handles
// ----------------------------------------------------------------------

// Stream check, then the handle's own checks (a handle must have been created with a binding and a
// bound type); resolves the handle in place when it was resolved for another bindings version or
// not at all.
inline void ValidateAndResolve(PropertyStreamHandle& handle, AnimationStream& stream) {
    CheckStream(stream);
    if (handle.bindingsVersion == 0 || handle.bindingIndex == -1)
        Raise(text::InvalidOperationException, text::PropertyStreamHandleInvalid);
    if (handle.bindingsVersion == stream.bindingsVersion && handle.boundType != kBoundTypeUnbound &&
        handle.valueIndex != -1)
        return;
    if (handle.boundType == kBoundTypeUnbound)
        Raise(text::InvalidOperationException, text::PropertyStreamHandleInvalid);
    if (handle.bindingsVersion != stream.bindingsVersion || handle.valueIndex == -1)
        service::PropertyStreamHandle_Resolve(&handle, &stream);
    if (handle.bindingIndex != -1 && handle.valueIndex == -1)
        Raise(text::InvalidOperationException, text::PropertyStreamHandleUnresolved);
}

// The float value of the property, as the engine returns it. A property bound to another type
// raises.
inline float GetFloat(PropertyStreamHandle& handle, AnimationStream& stream) {
    ValidateAndResolve(handle, stream);
    if (handle.boundType != kBoundTypeFloat)
        Raise(text::InvalidOperationException, text::PropertyTypeMismatch);
    return service::PropertyStreamHandle_GetFloat(&handle, &stream);
}

// ---- transform scene handles
// ----------------------------------------------------------------------

// True when the stream is usable, the handle was created and names a transform, and the engine
// still has that transform. Raises nothing.
inline bool IsValid(TransformSceneHandle& handle, AnimationStream& stream) {
    return IsValid(stream) && handle.created != 0 && handle.sceneIndex != -1 &&
           service::TransformSceneHandle_HasValidTransform(&handle, &stream) != 0;
}

inline void CheckScene(TransformSceneHandle& handle, AnimationStream& stream) {
    CheckStream(stream);
    if (handle.created == 0 || handle.sceneIndex == -1)
        Raise(text::InvalidOperationException, text::TransformSceneHandleInvalid);
    if (service::TransformSceneHandle_HasValidTransform(&handle, &stream) == 0)
        Raise(text::NullReferenceException, text::TransformInvalid);
}

// Reads of the scene transform (not of the stream).
inline Vector3 GetPosition(TransformSceneHandle& handle, AnimationStream& stream) {
    CheckScene(handle, stream);
    Vector3 position{0.0f, 0.0f, 0.0f};
    service::TransformSceneHandle_GetPosition(&handle, &stream, &position);
    return position;
}

inline void GetGlobalTR(TransformSceneHandle& handle, AnimationStream& stream, Vector3& position,
                        Quaternion& rotation) {
    CheckScene(handle, stream);
    position = {0.0f, 0.0f, 0.0f};
    rotation = {0.0f, 0.0f, 0.0f, 0.0f};
    service::TransformSceneHandle_GetGlobalTR(&handle, &stream, &position, &rotation);
}

inline void GetLocalTRS(TransformSceneHandle& handle, AnimationStream& stream, Vector3& position,
                        Quaternion& rotation, Vector3& scale) {
    CheckScene(handle, stream);
    position = {0.0f, 0.0f, 0.0f};
    rotation = {0.0f, 0.0f, 0.0f, 0.0f};
    scale = {0.0f, 0.0f, 0.0f};
    service::TransformSceneHandle_GetLocalTRS(&handle, &stream, &position, &rotation, &scale);
}

// ---- read-only transform handles: the stream handle when usesStream is 1, else the scene handle
// --

// Stream path: the stream is usable and the handle was created with a binding (not resolved, no
// version comparison). Scene path: as IsValid of the scene handle. Raises nothing.
inline bool IsValid(ReadOnlyTransformHandle& handle, AnimationStream& stream) {
    if (handle.usesStream == 1)
        return IsValid(stream) && handle.streamHandle.bindingsVersion != 0 &&
               handle.streamHandle.bindingIndex != -1;
    return IsValid(handle.sceneHandle, stream);
}

inline Vector3 GetPosition(ReadOnlyTransformHandle& handle, AnimationStream& stream) {
    if (handle.usesStream == 1) return GetPosition(handle.streamHandle, stream);
    return GetPosition(handle.sceneHandle, stream);
}

inline void GetGlobalTR(ReadOnlyTransformHandle& handle, AnimationStream& stream, Vector3& position,
                        Quaternion& rotation) {
    if (handle.usesStream == 1) return GetGlobalTR(handle.streamHandle, stream, position, rotation);
    GetGlobalTR(handle.sceneHandle, stream, position, rotation);
}

inline void GetLocalTRS(ReadOnlyTransformHandle& handle, AnimationStream& stream, Vector3& position,
                        Quaternion& rotation, Vector3& scale) {
    if (handle.usesStream == 1)
        return GetLocalTRS(handle.streamHandle, stream, position, rotation, scale);
    GetLocalTRS(handle.sceneHandle, stream, position, rotation, scale);
}

}  // namespace jobcore::JC_NS::rigging
