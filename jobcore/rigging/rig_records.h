// Records of the rig-constraint jobs: the engine's handles on animation streams and scenes (engine
// types, in jobcore beside the frame's records), the rig handles that wrap them, and the three job
// records. Plain values whose layout is part of the binary interface (natural alignment, fields in
// this order); the host includes this header too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frame/records.h"
#include "math/types.h"

namespace jobcore {

// A transform of an animation stream. bindingsVersion 0: never created by the engine.
struct TransformStreamHandle {
    uint32_t bindingsVersion;  // stream generation the handle was last resolved for
    int32_t bindingIndex;      // engine binding of the transform; -1: none
    int32_t streamIndex;       // position of the transform in the stream; -1: unresolved
};
static_assert(sizeof(TransformStreamHandle) == 12 &&
              offsetof(TransformStreamHandle, bindingIndex) == 4 &&
              offsetof(TransformStreamHandle, streamIndex) == 8);

// Bound value types of a property handle. Only float can be read by GetFloat.
enum : int32_t {
    kBoundTypeUnbound = 0,
    kBoundTypeFloat = 5,
};

// A float (or other) property of an animation stream.
struct PropertyStreamHandle {
    uint32_t bindingsVersion;
    int32_t bindingIndex;  // engine binding of the property; -1: none
    int32_t valueIndex;    // position of the value in the stream; -1: unresolved
    int32_t boundType;     // kBoundTypeUnbound, kBoundTypeFloat, ...
};
static_assert(sizeof(PropertyStreamHandle) == 16 &&
              offsetof(PropertyStreamHandle, bindingIndex) == 4 &&
              offsetof(PropertyStreamHandle, valueIndex) == 8 &&
              offsetof(PropertyStreamHandle, boundType) == 12);

// A transform of the scene, read (never written) while a stream is evaluated.
struct TransformSceneHandle {
    uint32_t created;    // non-zero when the engine created the handle
    int32_t sceneIndex;  // engine index of the scene transform; -1: none
};
static_assert(sizeof(TransformSceneHandle) == 8 && offsetof(TransformSceneHandle, sceneIndex) == 4);

}  // namespace jobcore

namespace jobcore::rigging {

// A transform the rig reads and writes: exactly a stream handle.
using ReadWriteTransformHandle = TransformStreamHandle;

// A transform the rig only reads, from the stream (usesStream == 1) or from the scene (any other
// value).
struct ReadOnlyTransformHandle {
    TransformStreamHandle streamHandle;
    TransformSceneHandle sceneHandle;
    uint8_t usesStream;
};
static_assert(sizeof(ReadOnlyTransformHandle) == 24 &&
              offsetof(ReadOnlyTransformHandle, sceneHandle) == 12 &&
              offsetof(ReadOnlyTransformHandle, usesStream) == 20);

struct AffineTransform {
    Vector3 translation;
    Quaternion rotation;
};
static_assert(sizeof(AffineTransform) == 28 && offsetof(AffineTransform, rotation) == 12);

// Two-bone IK constraint: bends root, mid and tip so that the tip reaches the target. Note that
// hint precedes target here.
struct TwoBoneIKJob {
    ReadWriteTransformHandle root;
    ReadWriteTransformHandle mid;
    ReadWriteTransformHandle tip;
    ReadOnlyTransformHandle hint;
    ReadOnlyTransformHandle target;
    AffineTransform targetOffset;
    PropertyStreamHandle positionWeight;
    PropertyStreamHandle rotationWeight;
    PropertyStreamHandle hintWeight;
    PropertyStreamHandle weight;
};
static_assert(sizeof(TwoBoneIKJob) == 176 && offsetof(TwoBoneIKJob, mid) == 12 &&
              offsetof(TwoBoneIKJob, tip) == 24 && offsetof(TwoBoneIKJob, hint) == 36 &&
              offsetof(TwoBoneIKJob, target) == 60 && offsetof(TwoBoneIKJob, targetOffset) == 84 &&
              offsetof(TwoBoneIKJob, positionWeight) == 112 &&
              offsetof(TwoBoneIKJob, rotationWeight) == 128 &&
              offsetof(TwoBoneIKJob, hintWeight) == 144 && offsetof(TwoBoneIKJob, weight) == 160);

// Space in which PoseOverrideJob blends the driven transform toward the override pose.
enum : int32_t {
    kOverrideSpaceWorld = 0,
    kOverrideSpaceLocal = 1,
    kOverrideSpaceRelative = 2,
};

// Pose-override constraint: pulls the driven transform toward a pose taken from the source (mapped
// through sourceOffset and the space-change rotation in cache) or from explicit values.
struct PoseOverrideJob {
    ReadWriteTransformHandle driven;
    ReadOnlyTransformHandle source;
    AffineTransform sourceOffset;
    uint8_t schedulerData[48];   // kept by the scheduling side; not read by the job
    int32_t spaceIndex;          // float index in cache of the space mode
    int32_t spaceRotationIndex;  // float index in cache of the space-change rotation (x, y, z, w)
    PropertyStreamHandle position[3];  // x, y, z
    PropertyStreamHandle rotation[3];  // Euler angles x, y, z in degrees
    PropertyStreamHandle positionWeight;
    PropertyStreamHandle rotationWeight;
    NativeArray cache;  // floats; only the pointer is used
    PropertyStreamHandle weight;
};
static_assert(sizeof(PoseOverrideJob) == 280 && offsetof(PoseOverrideJob, source) == 12 &&
              offsetof(PoseOverrideJob, sourceOffset) == 36 &&
              offsetof(PoseOverrideJob, schedulerData) == 64 &&
              offsetof(PoseOverrideJob, spaceIndex) == 112 &&
              offsetof(PoseOverrideJob, spaceRotationIndex) == 116 &&
              offsetof(PoseOverrideJob, position) == 120 &&
              offsetof(PoseOverrideJob, rotation) == 168 &&
              offsetof(PoseOverrideJob, positionWeight) == 216 &&
              offsetof(PoseOverrideJob, rotationWeight) == 232 &&
              offsetof(PoseOverrideJob, cache) == 248 && offsetof(PoseOverrideJob, weight) == 264);

// Copies scene transforms into the stream: sceneHandles[i] (TransformSceneHandle) into
// streamHandles[i] (TransformStreamHandle); streamHandles is at least as long as sceneHandles.
struct TransformSyncer {
    NativeArray sceneHandles;
    NativeArray streamHandles;
};
static_assert(sizeof(TransformSyncer) == 32 && offsetof(TransformSyncer, streamHandles) == 16);

// Copies float properties from the scene into the stream through a float buffer. The scene
// handles are the engine's (opaque); the stream handles are PropertyStreamHandle.
struct PropertySyncer {
    NativeArray sceneHandles;
    NativeArray streamHandles;
    NativeArray buffer;  // floats, at least as long as each handle array
};
static_assert(sizeof(PropertySyncer) == 48 && offsetof(PropertySyncer, streamHandles) == 16 &&
              offsetof(PropertySyncer, buffer) == 32);

struct RigSyncSceneToStreamJob {
    TransformSyncer transformSyncer;
    PropertySyncer propertySyncer;
    PropertySyncer groupWeightSyncer;   // one weight per group
    PropertySyncer memberWeightSyncer;  // one weight per member, numbered across groups in order
    NativeArray groupFactors;           // floats, one per group
    NativeArray groupEnds;              // int32, per group one past its last member (ascending)
    NativeArray memberWeightHandles;    // PropertyStreamHandle, receive the modulated weights
};
static_assert(sizeof(RigSyncSceneToStreamJob) == 224 &&
              offsetof(RigSyncSceneToStreamJob, propertySyncer) == 32 &&
              offsetof(RigSyncSceneToStreamJob, groupWeightSyncer) == 80 &&
              offsetof(RigSyncSceneToStreamJob, memberWeightSyncer) == 128 &&
              offsetof(RigSyncSceneToStreamJob, groupFactors) == 176 &&
              offsetof(RigSyncSceneToStreamJob, groupEnds) == 192 &&
              offsetof(RigSyncSceneToStreamJob, memberWeightHandles) == 208);

}  // namespace jobcore::rigging
