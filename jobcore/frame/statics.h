// The exported statics that the statics initializers write (allocator statics) and the constant
// statics that hold their values from load time. Exported under the engine's full field names:
// type, a blank, owner and field.
//   JC_ALLOCATOR_STATIC(key, type, exported name)
//   JC_CONSTANT_STATIC(key, type, exported name, value)
#pragma once

#include <stdint.h>

#include "frame/export.h"
#include "frame/records.h"
#include "math/types.h"

// Each row gives the short C++ name, the C++ type and the exported symbol string of one static
// that the engine writes at load. AllocatorTable is declared as a plain TableEntry pointer:
// ReleaseByAllocator indexes it with the low 16 bits of a handle at or above
// kFirstCustomAllocatorIndex and calls that entry's function with its state. That table must
// therefore be written before any custom-allocator block is released. Adding a row here adds a
// declaration below, so the string has to keep the type, blank, owner and field layout described
// above.
#define JC_ALLOCATOR_STATICS(X)                                                                \
    X(Invalid, AllocatorHandle,                                                                \
      "Unity.Collections.AllocatorManager/AllocatorHandle "                                    \
      "Unity.Collections.AllocatorManager::Invalid")                                           \
    X(None, AllocatorHandle,                                                                   \
      "Unity.Collections.AllocatorManager/AllocatorHandle "                                    \
      "Unity.Collections.AllocatorManager::None")                                              \
    X(Temp, AllocatorHandle,                                                                   \
      "Unity.Collections.AllocatorManager/AllocatorHandle "                                    \
      "Unity.Collections.AllocatorManager::Temp")                                              \
    X(TempJob, AllocatorHandle,                                                                \
      "Unity.Collections.AllocatorManager/AllocatorHandle "                                    \
      "Unity.Collections.AllocatorManager::TempJob")                                           \
    X(Persistent, AllocatorHandle,                                                             \
      "Unity.Collections.AllocatorManager/AllocatorHandle "                                    \
      "Unity.Collections.AllocatorManager::Persistent")                                        \
    X(AudioKernel, AllocatorHandle,                                                            \
      "Unity.Collections.AllocatorManager/AllocatorHandle "                                    \
      "Unity.Collections.AllocatorManager::AudioKernel")                                       \
    X(NumGlobalScratchAllocators, uint16_t,                                                    \
      "System.UInt16 Unity.Collections.AllocatorManager::NumGlobalScratchAllocators")          \
    X(MaxNumGlobalAllocators, uint16_t,                                                        \
      "System.UInt16 Unity.Collections.AllocatorManager::MaxNumGlobalAllocators")              \
    X(GlobalAllocatorBaseIndex, uint32_t,                                                      \
      "System.UInt32 Unity.Collections.AllocatorManager::GlobalAllocatorBaseIndex")            \
    X(FirstGlobalScratchpadAllocatorIndex, uint32_t,                                           \
      "System.UInt32 Unity.Collections.AllocatorManager::FirstGlobalScratchpadAllocatorIndex") \
    X(AllocatorTable, TableEntry*,                                                             \
      "Unity.Burst.SharedStatic`1<Unity.Collections.AllocatorManager/Array32768`1<"            \
      "Unity.Collections.AllocatorManager/TableEntry>> "                                       \
      "Unity.Collections.AllocatorManager/SharedStatics/TableEntry::Ref")

// Rows have a fourth column, the value as a parenthesized component list, such as (1.0f, 0.0f,
// 0.0f) for RightVector. The declaring macro below ignores that column and only emits an extern
// const of the given type under the exported name. Being const, these statics are never among the
// ones the initializers write. ZeroPointer holds its value in the same form, as (nullptr).
#define JC_CONSTANT_STATICS(X)                                                                    \
    X(IdentityQuaternion, Quaternion,                                                             \
      "UnityEngine.Quaternion UnityEngine.Quaternion::identityQuaternion",                        \
      (0.0f, 0.0f, 0.0f, 1.0f))                                                                   \
    X(RightVector, Vector3, "UnityEngine.Vector3 UnityEngine.Vector3::rightVector",               \
      (1.0f, 0.0f, 0.0f))                                                                         \
    X(UpVector, Vector3, "UnityEngine.Vector3 UnityEngine.Vector3::upVector", (0.0f, 1.0f, 0.0f)) \
    X(ZeroVector3, Vector3, "UnityEngine.Vector3 UnityEngine.Vector3::zeroVector",                \
      (0.0f, 0.0f, 0.0f))                                                                         \
    X(ZeroVector2, Vector2, "UnityEngine.Vector2 UnityEngine.Vector2::zeroVector", (0.0f, 0.0f))  \
    X(ZeroPointer, void*, "System.IntPtr System.IntPtr::Zero", (nullptr))

namespace jobcore::statics {
// Expands one row to an extern, non-const declaration whose C++ name is the short key and whose
// linker symbol is the full string passed to JC_SYMBOL. For example, the Temp row becomes an
// AllocatorHandle named statics::Temp. The statics are left non-const because the initializers
// assign them after load.
#define JC_DECLARE_ALLOCATOR_STATIC(key, type, name) extern type key JC_SYMBOL(name);
// Emits all eleven allocator declarations into jobcore::statics, outside any variant namespace.
// Each processor variant therefore refers to the same symbols. The macro is undefined right after
// so that the name can be reused for the constant rows.
JC_ALLOCATOR_STATICS(JC_DECLARE_ALLOCATOR_STATIC)
#undef JC_DECLARE_ALLOCATOR_STATIC
#define JC_DECLARE_CONSTANT_STATIC(key, type, name, value) extern const type key JC_SYMBOL(name);
JC_CONSTANT_STATICS(JC_DECLARE_CONSTANT_STATIC)
#undef JC_DECLARE_CONSTANT_STATIC
}  // namespace jobcore::statics
