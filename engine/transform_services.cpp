// Services of the job system, the scene's transforms, and the engine's matrix and quaternion
// helpers.
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/services.h"

namespace engine::service {

namespace {

// A handle is the address of a TransformAccessArray; null is rejected with std::logic_error before
// the cast.
const TransformAccessArray& ArrayOf(void* handle) {
    if (handle == nullptr) throw std::logic_error("a null TransformAccessArray handle");
    return *static_cast<const TransformAccessArray*>(handle);
}

// The scene and the transform a TransformAccess names.
int32_t TransformOf(Engine& engine, const TransformAccess* access) {
    // Scene::TransformOf throws std::logic_error for an access from another scene or from before
    // Clear().
    return engine.scene().TransformOf(*access);
}

}  // namespace

uint8_t GetWorkStealingRange(RangeRecord* ranges, int32_t jobIndex, int32_t* begin, int32_t* end) {
    // The call is counted before asking for a range, so a call that gets nothing still counts.
    Counted(S::GetWorkStealingRange);
    // Returns 1 after filling begin and end while the RangeState in engineState0 has work for
    // jobIndex, and 0 once it has none.
    return static_cast<RangeState*>(ranges->engineState0)->Next(jobIndex, begin, end) ? 1 : 0;
}

const TransformAccess* GetSortedTransformAccess(void* handle) {
    Counted(S::GetSortedTransformAccess);
    // Points into the array's own vector, so it stays valid as long as that array does.
    return ArrayOf(handle).sorted().data();
}

const int32_t* GetSortedToUserIndex(void* handle) {
    Counted(S::GetSortedToUserIndex);
    // Entry i is the user index of sorted entry i.
    return ArrayOf(handle).sortedToUser().data();
}

// ---- transform access
// ----------------------------------------------------------------------------

#define JC_TRANSFORM_GETTER(key, type, read)                     \
    void key(const TransformAccess* access, type* out) {         \
        Engine& engine = Counted(S::key);                        \
        *out = engine.scene().read(TransformOf(engine, access)); \
    }
// Each getter counts its service, resolves the access to a transform, and writes the scene's value
// through out; the scene's lock covers the read.
JC_TRANSFORM_GETTER(TransformAccess_GetPosition, Vector3, Position)
JC_TRANSFORM_GETTER(TransformAccess_GetRotation, Quaternion, Rotation)
JC_TRANSFORM_GETTER(TransformAccess_GetLocalPosition, Vector3, LocalPosition)
JC_TRANSFORM_GETTER(TransformAccess_GetLocalRotation, Quaternion, LocalRotation)
JC_TRANSFORM_GETTER(TransformAccess_GetLocalScale, Vector3, LocalScale)
JC_TRANSFORM_GETTER(TransformAccess_GetLocalToWorldMatrix, Matrix4x4, LocalToWorld)
JC_TRANSFORM_GETTER(TransformAccess_GetWorldToLocalMatrix, Matrix4x4, WorldToLocal)
#undef JC_TRANSFORM_GETTER

#define JC_TRANSFORM_SETTER(key, type, write)                      \
    void key(const TransformAccess* access, const type* value) {   \
        Engine& engine = Counted(S::key);                          \
        engine.scene().write(TransformOf(engine, access), *value); \
    }
JC_TRANSFORM_SETTER(TransformAccess_SetLocalPosition, Vector3, SetLocalPosition)
JC_TRANSFORM_SETTER(TransformAccess_SetLocalRotation, Quaternion, SetLocalRotation)
JC_TRANSFORM_SETTER(TransformAccess_SetRotation, Quaternion, SetRotation)
#undef JC_TRANSFORM_SETTER

// ---- matrices and quaternions
// --------------------------------------------------------------------

void Matrix4x4_TRS(const Vector3* position, const Quaternion* rotation, const Vector3* scale,
                   Matrix4x4* out) {
    // Each math service counts its own call and then forwards to engine_math.
    Counted(S::Matrix4x4_TRS);
    *out = math::TRS(*position, *rotation, *scale);
}

void Matrix4x4_Inverse(const Matrix4x4* matrix, Matrix4x4* out) {
    Counted(S::Matrix4x4_Inverse);
    *out = math::Inverse(*matrix);
}

void Matrix4x4_GetLossyScale(const Matrix4x4* matrix, Vector3* out) {
    Counted(S::Matrix4x4_GetLossyScale);
    *out = math::LossyScaleOf(*matrix);
}

void Matrix4x4_GetRotation(const Matrix4x4* matrix, Quaternion* out) {
    Counted(S::Matrix4x4_GetRotation);
    *out = math::RotationOf(*matrix);
}

void Quaternion_FromToRotation(const Vector3* from, const Vector3* to, Quaternion* out) {
    Counted(S::Quaternion_FromToRotation);
    *out = math::FromToRotation(*from, *to);
}

void Quaternion_Inverse(const Quaternion* rotation, Quaternion* out) {
    Counted(S::Quaternion_Inverse);
    *out = math::Inverse(*rotation);
}

void Quaternion_FromEulerRad(const Vector3* euler, Quaternion* out) {
    Counted(S::Quaternion_FromEulerRad);
    *out = math::FromEulerRadians(*euler);
}

void Quaternion_AngleAxis(float degrees, const Vector3* axis, Quaternion* out) {
    Counted(S::Quaternion_AngleAxis);
    *out = math::AngleAxis(degrees, *axis);
}

void Quaternion_Lerp(const Quaternion* a, const Quaternion* b, float t, Quaternion* out) {
    // Unlike the other math services, Lerp also records t as a blend weight before interpolating.
    Counted(S::Quaternion_Lerp).recorder().RecordBlendWeight(t);
    *out = math::Lerp(*a, *b, t);
}

}  // namespace engine::service
