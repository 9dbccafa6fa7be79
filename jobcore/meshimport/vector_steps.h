// The loop shared by every job that converts packed arrays several elements per step with 128-bit
// vectors: whole vector steps first, then one element at a time for the remainder. Both paths
// compute each element with the same operations, so where a range boundary falls never changes a
// result bit. Stores are plain unaligned stores: on 64 MiB arrays they measured faster than
// non-temporal stores (bench/meshimport), the last-level cache holding arrays of that size.
#pragma once

#include <immintrin.h>
#include <stdint.h>

#include "base/memory.h"
#include "base/variant.h"

namespace jobcore::JC_NS::meshimport {

inline void StoreVector(void* destination, __m128 value) {
    _mm_storeu_ps(static_cast<float*>(destination), value);
}
inline void StoreVector(void* destination, __m128i value) {
    _mm_storeu_si128(static_cast<__m128i*>(destination), value);
}

// Processes indices [begin, end): step(i) handles the kStep elements from i, one(i) element i
// alone.
template <int kStep, class One, class Step>
inline void RunVectorSteps(int32_t begin, int32_t end, One one, Step step) {
    int32_t i = begin;
    for (; end - i >= kStep; i += kStep) step(i);
    for (; i < end; ++i) one(i);
}

// Loads of four packed integers, widened to four int32 lanes (sign- or zero-extended by type).
inline __m128i LoadFourWidened(const int8_t* source) {
    int32_t word;
    MemoryCopy(&word, source, sizeof word);
    const __m128i bytes = _mm_cvtsi32_si128(word);
    const __m128i words = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
    return _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
}
inline __m128i LoadFourWidened(const uint8_t* source) {
    int32_t word;
    MemoryCopy(&word, source, sizeof word);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
}
inline __m128i LoadFourWidened(const int16_t* source) {
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source));
    return _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
}
inline __m128i LoadFourWidened(const uint16_t* source) {
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source));
    return _mm_unpacklo_epi16(words, _mm_setzero_si128());
}

// Loads of eight packed unsigned integers, zero-extended to two vectors of four 32-bit lanes.
struct EightLanes {
    __m128i low, high;
};
inline EightLanes LoadEightWidened(const uint8_t* source) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source)), zero);
    return {_mm_unpacklo_epi16(words, zero), _mm_unpackhi_epi16(words, zero)};
}
inline EightLanes LoadEightWidened(const uint16_t* source) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    return {_mm_unpacklo_epi16(words, zero), _mm_unpackhi_epi16(words, zero)};
}
inline EightLanes LoadEightWidened(const uint32_t* source) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4))};
}

}  // namespace jobcore::JC_NS::meshimport
