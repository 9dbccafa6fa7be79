// Byte copy and fill for kernel code. The library links no C library: memcpy and memset are its
// own (frame/runtime.cpp), hidden, and shared by both variants (they use no vector instructions).
#pragma once

#include <stddef.h>

#include "frame/export.h"
#include "frame/variant.h"

extern "C" JC_HIDDEN void* memcpy(void* destination, const void* source, size_t count);
extern "C" JC_HIDDEN void* memset(void* destination, int value, size_t count);

namespace jobcore::JC_NS {

inline void MemoryCopy(void* destination, const void* source, size_t count) {
    __builtin_memcpy(destination, source, count);
}

inline void MemorySet(void* destination, int value, size_t count) {
    __builtin_memset(destination, value, count);
}

}  // namespace jobcore::JC_NS
