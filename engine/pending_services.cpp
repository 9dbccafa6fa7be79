// Services the host does not provide yet: each fails the calling job with a message naming itself.
#include "engine/abort.h"
#include "engine/services.h"

namespace engine::service {

// Defines a service function with the parameters from JC_NAMED_PARAMS, whose body throws
// ServiceUnavailable with the key turned into a string in the message.
#define JC_PENDING(key, result, params)                                                        \
    result key JC_NAMED_PARAMS(params) {                                                       \
        throw ServiceUnavailable("the host does not provide the service " #key " yet");        \
    }
// Each JC_SERVICE entry of services.def pastes its key onto JC_PENDING_. A key whose macro is
// empty gets no definition from this file. A key whose macro names JC_PENDING gets the throwing
// one. A key with no JC_PENDING_ macro here would leave an unexpanded call at namespace scope,
// which does not compile.
#define JC_SERVICE(key, name, result, params) JC_PENDING_##key(key, result, params)
// These macros are variadic and expand to nothing, so they take the three arguments and emit no
// code.
#define JC_PENDING_BurstAbort(...)
#define JC_PENDING_GetThreadIndexCount(...)
#define JC_PENDING_MallocTracked(...)
#define JC_PENDING_FreeTracked(...)
#define JC_PENDING_GetOrCreateSharedMemory(...)
#define JC_PENDING_GetWorkStealingRange(...)
#define JC_PENDING_GetSortedTransformAccess(...)
#define JC_PENDING_GetSortedToUserIndex(...)
#define JC_PENDING_TransformAccess_GetPosition(...)
#define JC_PENDING_TransformAccess_GetRotation(...)
#define JC_PENDING_TransformAccess_GetLocalPosition(...)
#define JC_PENDING_TransformAccess_GetLocalRotation(...)
#define JC_PENDING_TransformAccess_GetLocalScale(...)
#define JC_PENDING_TransformAccess_GetLocalToWorldMatrix(...)
#define JC_PENDING_TransformAccess_GetWorldToLocalMatrix(...)
#define JC_PENDING_TransformAccess_SetLocalPosition(...)
#define JC_PENDING_TransformAccess_SetLocalRotation(...)
#define JC_PENDING_TransformAccess_SetRotation(...)
#define JC_PENDING_Matrix4x4_TRS(...)
#define JC_PENDING_Matrix4x4_Inverse(...)
#define JC_PENDING_Matrix4x4_GetLossyScale(...)
#define JC_PENDING_Matrix4x4_GetRotation(...)
#define JC_PENDING_Quaternion_FromToRotation(...)
#define JC_PENDING_Quaternion_Inverse(...)
#define JC_PENDING_Quaternion_FromEulerRad(...)
#define JC_PENDING_Quaternion_AngleAxis(...)
#define JC_PENDING_Quaternion_Lerp(...)
// These are object-like macros expanding to the bare name JC_PENDING.
// JC_PENDING_TransformStreamHandle_Resolve(key, result, params) rescans as JC_PENDING(key, result,
// params).
#define JC_PENDING_TransformStreamHandle_Resolve JC_PENDING
#define JC_PENDING_TransformStreamHandle_GetLocalTRS JC_PENDING
#define JC_PENDING_TransformStreamHandle_SetLocalTRS JC_PENDING
#define JC_PENDING_TransformStreamHandle_GetGlobalTR JC_PENDING
#define JC_PENDING_TransformStreamHandle_SetGlobalTR JC_PENDING
#define JC_PENDING_TransformStreamHandle_GetPosition JC_PENDING
#define JC_PENDING_TransformStreamHandle_GetRotation JC_PENDING
#define JC_PENDING_TransformStreamHandle_SetRotation JC_PENDING
#define JC_PENDING_TransformSceneHandle_HasValidTransform JC_PENDING
#define JC_PENDING_TransformSceneHandle_GetLocalTRS JC_PENDING
#define JC_PENDING_TransformSceneHandle_GetGlobalTR JC_PENDING
#define JC_PENDING_TransformSceneHandle_GetPosition JC_PENDING
#define JC_PENDING_PropertyStreamHandle_Resolve JC_PENDING
#define JC_PENDING_PropertyStreamHandle_GetFloat JC_PENDING
#define JC_PENDING_ReadStreamFloats JC_PENDING
#define JC_PENDING_WriteStreamFloats JC_PENDING
#define JC_PENDING_ReadSceneFloats JC_PENDING
#include "frame/services.def"

}  // namespace engine::service
