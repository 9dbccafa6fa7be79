// Byte copy and fill for kernel code. The library links no C library: memcpy and memset are its
// own (frame/runtime.cpp), hidden, and shared by both variants (they use no vector instructions).
// Declared hidden here as well, so that the compiler's calls to them bind inside the library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/variant.h"

extern "C" __attribute__((visibility("hidden"))) void* memcpy(void* destination, const void* source,
                                                              size_t count);
extern "C" __attribute__((visibility("hidden"))) void* memset(void* destination, int value,
                                                              size_t count);

namespace jobcore::JC_NS {

inline void MemoryCopy(void* destination, const void* source, size_t count) {
    __builtin_memcpy(destination, source, count);
}

inline void MemorySet(void* destination, int value, size_t count) {
    __builtin_memset(destination, value, count);
}

// Whether the byte ranges [a, a + aBytes) and [b, b + bBytes) share a byte. Kernels whose vector
// path reads ahead of what it writes take the one-element path when this holds.
inline bool Overlap(const void* a, int64_t aBytes, const void* b, int64_t bBytes) {
    const uintptr_t aStart = reinterpret_cast<uintptr_t>(a);
    const uintptr_t bStart = reinterpret_cast<uintptr_t>(b);
    return aBytes > 0 && bBytes > 0 && aStart < bStart + static_cast<uint64_t>(bBytes) &&
           bStart < aStart + static_cast<uint64_t>(aBytes);
}

}  // namespace jobcore::JC_NS
