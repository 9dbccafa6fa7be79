// Services the host does not provide yet: each fails the calling job with a message naming itself.
#include "engine/abort.h"
#include "engine/services.h"

namespace engine::service {

#define JC_PENDING(key, result, params)                                                        \
    result key JC_NAMED_PARAMS(params) {                                                       \
        throw ServiceUnavailable("the host does not provide the service " #key " yet");        \
    }
#define JC_SERVICE(key, name, result, params) JC_PENDING_##key(key, result, params)
#define JC_PENDING_BurstAbort(...)
#define JC_PENDING_GetThreadIndexCount(...)
#define JC_PENDING_MallocTracked(...)
#define JC_PENDING_FreeTracked(...)
#define JC_PENDING_GetOrCreateSharedMemory(...)
#define JC_PENDING_GetWorkStealingRange JC_PENDING
#define JC_PENDING_GetSortedTransformAccess JC_PENDING
#define JC_PENDING_GetSortedToUserIndex JC_PENDING
#define JC_PENDING_TransformAccess_GetPosition JC_PENDING
#define JC_PENDING_TransformAccess_GetRotation JC_PENDING
#define JC_PENDING_TransformAccess_GetLocalPosition JC_PENDING
#define JC_PENDING_TransformAccess_GetLocalRotation JC_PENDING
#define JC_PENDING_TransformAccess_GetLocalScale JC_PENDING
#define JC_PENDING_TransformAccess_GetLocalToWorldMatrix JC_PENDING
#define JC_PENDING_TransformAccess_GetWorldToLocalMatrix JC_PENDING
#define JC_PENDING_TransformAccess_SetLocalPosition JC_PENDING
#define JC_PENDING_TransformAccess_SetLocalRotation JC_PENDING
#define JC_PENDING_TransformAccess_SetRotation JC_PENDING
#define JC_PENDING_Matrix4x4_TRS JC_PENDING
#define JC_PENDING_Matrix4x4_Inverse JC_PENDING
#define JC_PENDING_Matrix4x4_GetLossyScale JC_PENDING
#define JC_PENDING_Matrix4x4_GetRotation JC_PENDING
#define JC_PENDING_Quaternion_FromToRotation JC_PENDING
#define JC_PENDING_Quaternion_Inverse JC_PENDING
#define JC_PENDING_Quaternion_FromEulerRad JC_PENDING
#define JC_PENDING_Quaternion_AngleAxis JC_PENDING
#define JC_PENDING_Quaternion_Lerp JC_PENDING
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
