// The scene-to-stream synchronisation pass: copies local poses of scene transforms and float
// properties of the scene into the stream, then writes member weights scaled by their group's
// weight and factor. Runs ahead of the constraint jobs, so that they read weights already scaled.
// Values are copied unchanged; a modulated weight is (group weight · factor) · member weight,
// rounded to float at each product.
#pragma once

#include "rigging/stream_handles.h"

namespace jobcore::JC_NS::rigging {

using namespace ::jobcore::rigging;

// The checks of every float-array transfer, in order; false when count is 0 (no engine call).
inline bool CheckTransfer(AnimationStream& stream, const void* handles, const NativeArray& buffer,
                          int32_t count) {
    CheckStream(stream);
    if (handles == nullptr) Raise(text::NullReferenceException, text::HandleArrayInvalid);
    if (buffer.buffer == nullptr) Raise(text::NullReferenceException, text::DataBufferInvalid);
    if (buffer.length < count) Raise(text::InvalidOperationException, text::DataBufferTooSmall);
    return count != 0;
}

// buffer[0, count) receives the values of the scene properties.
inline void ReadSceneFloats(AnimationStream& stream, const NativeArray& handles,
                            NativeArray& buffer, int32_t count) {
    if (CheckTransfer(stream, handles.buffer, buffer, count))
        service::ReadSceneFloats(&stream, handles.buffer, static_cast<float*>(buffer.buffer),
                                 count);
}

// buffer[0, count) receives the values of the stream properties.
inline void ReadStreamFloats(AnimationStream& stream, const NativeArray& handles,
                             NativeArray& buffer, int32_t count) {
    if (CheckTransfer(stream, handles.buffer, buffer, count))
        service::ReadStreamFloats(&stream, handles.buffer, static_cast<float*>(buffer.buffer),
                                  count);
}

// The stream properties receive buffer[0, count).
inline void WriteStreamFloats(AnimationStream& stream, const NativeArray& handles,
                              NativeArray& buffer, int32_t count, bool useMask) {
    if (CheckTransfer(stream, handles.buffer, buffer, count))
        service::WriteStreamFloats(&stream, handles.buffer, static_cast<float*>(buffer.buffer),
                                   count, useMask ? 1 : 0);
}

// Scene values into the buffer (count: the scene handles), then the buffer into the stream (count:
// the stream handles), with the mask.
inline void Sync(PropertySyncer& syncer, AnimationStream& stream) {
    ReadSceneFloats(stream, syncer.sceneHandles, syncer.buffer, syncer.sceneHandles.length);
    WriteStreamFloats(stream, syncer.streamHandles, syncer.buffer, syncer.streamHandles.length,
                      true);
}

// Copies the local pose of each valid scene transform to the same transform in the stream (with the
// mask) and stores both handles back, so that the stream handle's resolution lasts. Invalid scene
// handles are skipped without an error.
inline void Sync(TransformSyncer& syncer, AnimationStream& stream) {
    auto* sceneHandles = static_cast<TransformSceneHandle*>(syncer.sceneHandles.buffer);
    auto* streamHandles = static_cast<TransformStreamHandle*>(syncer.streamHandles.buffer);
    for (int32_t i = 0; i < syncer.sceneHandles.length; ++i) {
        TransformSceneHandle scene = sceneHandles[i];
        if (!IsValid(scene, stream)) continue;
        TransformStreamHandle handle = streamHandles[i];
        Vector3 position{0.0f, 0.0f, 0.0f};
        Quaternion rotation{0.0f, 0.0f, 0.0f, 0.0f};
        Vector3 scale{0.0f, 0.0f, 0.0f};
        GetLocalTRS(scene, stream, position, rotation, scale);
        SetLocalTRS(handle, stream, position, rotation, scale, true);
        streamHandles[i] = handle;
        sceneHandles[i] = scene;
    }
}

// member[i] = (groupWeight[g]·groupFactors[g])·member[i], where g advances by at most one group per
// member once i reaches groupEnds[g]. Neither array is checked against g or i.
inline void ModulateMemberWeights(RigSyncSceneToStreamJob& job) {
    auto* member = static_cast<float*>(job.memberWeightSyncer.buffer.buffer);
    const auto* groupWeight = static_cast<const float*>(job.groupWeightSyncer.buffer.buffer);
    const auto* groupFactors = static_cast<const float*>(job.groupFactors.buffer);
    const auto* groupEnds = static_cast<const int32_t*>(job.groupEnds.buffer);
    int32_t g = 0;
    for (int32_t i = 0; i < job.memberWeightSyncer.buffer.length; ++i) {
        if (i >= groupEnds[g]) ++g;
        member[i] = (groupWeight[g] * groupFactors[g]) * member[i];
    }
}

inline void RigSyncSceneToStreamJobPass(RigSyncSceneToStreamJob& job, AnimationStream& incoming) {
    AnimationStream stream = incoming;
    Sync(job.transformSyncer, stream);
    Sync(job.propertySyncer, stream);
    Sync(job.groupWeightSyncer, stream);
    Sync(job.memberWeightSyncer, stream);
    PropertySyncer& groups = job.groupWeightSyncer;
    PropertySyncer& members = job.memberWeightSyncer;
    ReadStreamFloats(stream, groups.streamHandles, groups.buffer, groups.streamHandles.length);
    ReadStreamFloats(stream, members.streamHandles, members.buffer, members.streamHandles.length);
    ModulateMemberWeights(job);
    WriteStreamFloats(stream, job.memberWeightHandles, members.buffer,
                      job.memberWeightHandles.length, false);
}

}  // namespace jobcore::JC_NS::rigging
