// The animation passes of the two constraint jobs: two-bone IK and pose override. Each reads its
// overall weight through a copy of the weight handle (resolution not kept) and, when the weight is
// not above 0 (NaN included), only passes the constrained transforms through unchanged.
//
// Numeric contract: single precision in the order written (vector rotation by the engine's matrix
// form, Hamilton products); rotation blends, inverses and Euler conversion are the engine's. Both
// processor variants give identical bits.
#pragma once

#include "math/float_to_int.h"
#include "rigging/two_bone_ik.h"

namespace jobcore::JC_NS::rigging {

using namespace ::jobcore::rigging;

// GetFloat through a copy of the handle: a resolution made here is not kept in the record.
inline float GetFloatOfCopy(PropertyStreamHandle handle, AnimationStream& stream) {
    return GetFloat(handle, stream);
}

// Weights: posW = positionWeight·w, rotW = rotationWeight·w, hintW = w·hintWeight (resolution of
// the three handles kept in the record), then the solver on copies of the chain handles.
inline void TwoBoneIKJobPass(TwoBoneIKJob& job, AnimationStream& incoming) {
    AnimationStream stream = incoming;
    const float w = GetFloatOfCopy(job.weight, stream);
    if (!(w > 0.0f)) {
        PassThrough(stream, job.root);
        PassThrough(stream, job.mid);
        PassThrough(stream, job.tip);
        return;
    }
    const float posW = GetFloat(job.positionWeight, stream) * w;
    const float rotW = GetFloat(job.rotationWeight, stream) * w;
    const float hintW = w * GetFloat(job.hintWeight, stream);
    SolveTwoBoneIK(stream, job.root, job.mid, job.tip, job.target, job.hint, posW, rotW, hintW,
                   job.targetOffset);
}

// The float at index of the cache (no bounds check: the scheduling side sizes it).
inline float CacheAt(const PoseOverrideJob& job, int32_t index) {
    return static_cast<const float*>(job.cache.buffer)[index];
}

// Override pose (oP, oR): from a valid source, its local pose mapped through sourceOffset and the
// space-change rotation c of the cache, oP = c⁻¹·(offset.t + offset.r·sP), oR =
// (c⁻¹·(offset.r·sR))·c; otherwise the explicit position and Euler rotation (degrees) properties.
inline void OverridePose(PoseOverrideJob& job, AnimationStream& stream, Vector3& overridePosition,
                         Quaternion& overrideRotation) {
    if (IsValid(job.source, stream)) {
        Vector3 sourcePosition{0.0f, 0.0f, 0.0f};
        Quaternion sourceRotation{0.0f, 0.0f, 0.0f, 0.0f};
        Vector3 sourceScale{0.0f, 0.0f, 0.0f};
        GetLocalTRS(job.source, stream, sourcePosition, sourceRotation, sourceScale);
        const int32_t i = job.spaceRotationIndex;
        const Quaternion c{CacheAt(job, i), CacheAt(job, i + 1), CacheAt(job, i + 2),
                           CacheAt(job, i + 3)};
        Quaternion ic{0.0f, 0.0f, 0.0f, 0.0f};
        service::Quaternion_Inverse(&c, &ic);
        const Vector3 p1 =
            job.sourceOffset.translation + math::Rotate(job.sourceOffset.rotation, sourcePosition);
        const Quaternion r1 = job.sourceOffset.rotation * sourceRotation;
        overridePosition = math::Rotate(ic, p1);
        overrideRotation = (ic * r1) * c;
        return;
    }
    const float px = GetFloat(job.position[0], stream);
    const float py = GetFloat(job.position[1], stream);
    const float pz = GetFloat(job.position[2], stream);
    overridePosition = {px, py, pz};
    const float rx = GetFloat(job.rotation[0], stream) * 0.0174532924f;
    const float ry = GetFloat(job.rotation[1], stream) * 0.0174532924f;
    const float rz = GetFloat(job.rotation[2], stream) * 0.0174532924f;
    const Vector3 euler{rx, ry, rz};
    overrideRotation = {0.0f, 0.0f, 0.0f, 0.0f};
    service::Quaternion_FromEulerRad(&euler, &overrideRotation);
}

// Blends the driven transform toward the override pose in the cache's space: World (global
// position and rotation), Local (local pose toward the override pose) or Relative (local pose
// toward itself moved by the override pose); any other space writes nothing. Positions blend
// linearly with the weight clamped to [0, 1]; rotations through the engine blend with the weight
// unclamped. Reads and writes of driven resolve the record's handle in place.
inline void PoseOverrideJobPass(PoseOverrideJob& job, AnimationStream& incoming) {
    AnimationStream stream = incoming;
    const float w = GetFloatOfCopy(job.weight, stream);
    if (!(w > 0.0f)) {
        PassThrough(stream, job.driven);
        return;
    }
    Vector3 oP{0.0f, 0.0f, 0.0f};
    Quaternion oR{0.0f, 0.0f, 0.0f, 0.0f};
    OverridePose(job, stream, oP, oR);
    // NaN and values outside int32 truncate to INT32_MIN: not a valid space, so nothing is written.
    const int32_t space = math::TruncateToInt(CacheAt(job, job.spaceIndex));
    const float posW = GetFloat(job.positionWeight, stream) * w;
    const float rotW = GetFloat(job.rotationWeight, stream) * w;

    if (space == kOverrideSpaceWorld) {
        Vector3 gP{0.0f, 0.0f, 0.0f};
        Quaternion gR{0.0f, 0.0f, 0.0f, 0.0f};
        GetGlobalTR(job.driven, stream, gP, gR);
        const Quaternion rotation = BlendRotation(gR, oR, rotW);
        const Vector3 position = BlendPosition(gP, oP, posW);
        SetGlobalTR(job.driven, stream, position, rotation, false);
        return;
    }
    if (space != kOverrideSpaceLocal && space != kOverrideSpaceRelative) return;

    Vector3 lP{0.0f, 0.0f, 0.0f};
    Quaternion lR{0.0f, 0.0f, 0.0f, 0.0f};
    Vector3 lS{0.0f, 0.0f, 0.0f};
    GetLocalTRS(job.driven, stream, lP, lR, lS);
    Vector3 position;
    Quaternion rotation;
    if (space == kOverrideSpaceLocal) {
        position = BlendPosition(lP, oP, posW);
        rotation = BlendRotation(lR, oR, rotW);
    } else {
        position = BlendPosition(lP, lP + math::Rotate(lR, oP), posW);
        rotation = BlendRotation(lR, lR * oR, rotW);
    }
    SetLocalTRS(job.driven, stream, position, rotation, lS, false);
}

}  // namespace jobcore::JC_NS::rigging
