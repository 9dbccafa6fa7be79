// The per-variant vector layer that kernels are written against: a group of float lanes (8 in the
// AVX2 variant, 4 in the SSE2 variant), a group of 32-bit integer lanes, and the elementary
// functions of SLEEF's deterministic "cinz" entries for both. A kernel body written once against
// these types compiles to 256-bit code in the AVX2 variant and to 128-bit code in the SSE2 variant;
// everything here lives in the variant's namespace, so the two never share a linker-visible name.
//
// Every operation is one IEEE operation per lane (no fused multiply-add, no approximate
// reciprocal), so a lane computes exactly what the scalar form of the same expression computes,
// whatever the width. The elementary functions give the same bits in their four-lane and
// eight-lane forms; their scalar forms (below) may differ from those in the last bit, so a formula
// evaluated in vectors never falls back to them.
//
// Loops over n elements run full groups and then one partial group through LoadN/StoreN, so their
// last elements go through the very same vector code as the others (ForEachGroup); kernels with a
// one-element path of their own run whole vector steps and then single elements (RunVectorSteps).
#pragma once

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "base/memory.h"
#include "base/variant.h"
#include "math/float_to_int.h"
#include "math/sleef.h"

namespace jobcore::JC_NS::simd {

// The first 4, 8 or 16 bytes at p (no alignment needed) in the low bytes of a 128-bit register,
// zeros above: the sources of the widening loads.
inline __m128i LoadBytes4(const void* p) {
    int32_t word;
    MemoryCopy(&word, p, sizeof word);
    return _mm_cvtsi32_si128(word);
}
inline __m128i LoadBytes8(const void* p) {
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
inline __m128i LoadBytes16(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// One line per primitive: the two widths read side by side.
// clang-format off
#if defined(JC_VARIANT_AVX2)

inline constexpr int32_t kLanes = 8;
struct Floats {
    __m256 v;
};
struct Ints {
    __m256i v;
};

inline Floats Splat(float x) { return {_mm256_set1_ps(x)}; }
inline Floats Load(const float* p) { return {_mm256_loadu_ps(p)}; }
inline void Store(float* p, Floats x) { _mm256_storeu_ps(p, x.v); }
inline Floats operator+(Floats a, Floats b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Floats operator-(Floats a, Floats b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Floats operator*(Floats a, Floats b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Floats operator/(Floats a, Floats b) { return {_mm256_div_ps(a.v, b.v)}; }
inline Floats Sqrt(Floats a) { return {_mm256_sqrt_ps(a.v)}; }
// a > b ? a : b per lane: a NaN in a (or b) gives b.
inline Floats Max(Floats a, Floats b) { return {_mm256_max_ps(a.v, b.v)}; }
// a < b ? a : b per lane: a NaN in a (or b) gives b.
inline Floats Min(Floats a, Floats b) { return {_mm256_min_ps(a.v, b.v)}; }
// Masks: all bits set in the lanes where the comparison holds (false for NaN operands).
inline Floats Less(Floats a, Floats b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
inline Floats GreaterOrEqual(Floats a, Floats b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)}; }
inline Floats Select(Floats mask, Floats yes, Floats no) {
    return {_mm256_blendv_ps(no.v, yes.v, mask.v)};
}
inline Floats And(Floats a, Floats b) { return {_mm256_and_ps(a.v, b.v)}; }
inline Floats AndNot(Floats notThis, Floats b) { return {_mm256_andnot_ps(notThis.v, b.v)}; }
inline Floats Xor(Floats a, Floats b) { return {_mm256_xor_ps(a.v, b.v)}; }

inline Ints SplatInt(int32_t x) { return {_mm256_set1_epi32(x)}; }
inline Ints LaneIndices() { return {_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)}; }
inline Ints operator+(Ints a, Ints b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Ints operator*(Ints a, Ints b) { return {_mm256_mullo_epi32(a.v, b.v)}; }
inline Ints MinInt(Ints a, Ints b) { return {_mm256_min_epi32(a.v, b.v)}; }
inline Ints ShiftLeft(Ints a, int count) { return {_mm256_slli_epi32(a.v, count)}; }
inline Ints OrInt(Ints a, Ints b) { return {_mm256_or_si256(a.v, b.v)}; }
inline Ints AndInt(Ints a, Ints b) { return {_mm256_and_si256(a.v, b.v)}; }
inline Ints AndNotInt(Ints notThis, Ints b) { return {_mm256_andnot_si256(notThis.v, b.v)}; }
inline Ints XorInt(Ints a, Ints b) { return {_mm256_xor_si256(a.v, b.v)}; }
// All bits set in the lanes where a > b (signed).
inline Ints GreaterInt(Ints a, Ints b) { return {_mm256_cmpgt_epi32(a.v, b.v)}; }
inline Ints operator-(Ints a, Ints b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline Ints LoadInts(const void* p) { return {_mm256_loadu_si256(static_cast<const __m256i*>(p))}; }
inline Ints AsInts(Floats a) { return {_mm256_castps_si256(a.v)}; }
inline Floats AsFloats(Ints a) { return {_mm256_castsi256_ps(a.v)}; }
// kLanes packed integers from p (no alignment needed), sign- or zero-extended by type.
inline Ints LoadWidened(const int8_t* p) { return {_mm256_cvtepi8_epi32(LoadBytes8(p))}; }
inline Ints LoadWidened(const uint8_t* p) { return {_mm256_cvtepu8_epi32(LoadBytes8(p))}; }
inline Ints LoadWidened(const int16_t* p) { return {_mm256_cvtepi16_epi32(LoadBytes16(p))}; }
inline Ints LoadWidened(const uint16_t* p) { return {_mm256_cvtepu16_epi32(LoadBytes16(p))}; }
inline void StoreInt(void* p, Ints x) { _mm256_storeu_si256(static_cast<__m256i*>(p), x.v); }
// Conversions: exact for integers, round to nearest (ties to even) for floats; the float-to-integer
// forms give INT32_MIN for NaN and out-of-range values.
inline Floats ToFloat(Ints a) { return {_mm256_cvtepi32_ps(a.v)}; }
inline Ints TruncateToInt(Floats a) { return {_mm256_cvttps_epi32(a.v)}; }
inline Ints RoundToInt(Floats a) { return {_mm256_cvtps_epi32(a.v)}; }
// base[index] for each lane (32-bit signed indices).
inline Floats Gather(const float* base, Ints index) {
    return {_mm256_i32gather_ps(base, index.v, 4)};
}
// a and b hold runs of kRun lanes, a's first: even gets runs 0, 2, 4, ..., odd runs 1, 3, 5, ...
template <int kRun> inline void SplitRuns(Floats a, Floats b, Floats& even, Floats& odd) {
    static_assert(kRun == 1 || kRun == 2 || kRun == 4);
    if constexpr (kRun == 1) {
        even = {_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a.v, b.v, 0x88)), 0xD8)};
        odd = {_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a.v, b.v, 0xDD)), 0xD8)};
    } else if constexpr (kRun == 2) {
        even = {_mm256_permute4x64_pd(_mm256_unpacklo_pd(_mm256_castps_pd(a.v), _mm256_castps_pd(b.v)), 0xD8)};
        odd = {_mm256_permute4x64_pd(_mm256_unpackhi_pd(_mm256_castps_pd(a.v), _mm256_castps_pd(b.v)), 0xD8)};
    } else {
        even = {_mm256_permute2f128_ps(a.v, b.v, 0x20)};
        odd = {_mm256_permute2f128_ps(a.v, b.v, 0x31)};
    }
}
// Lane 4h + k of the result: the first lane of group h (lanes 4h .. 4h + 3) of v[k].
inline Floats PackFours(const Floats (&v)[4]) {
    return {_mm256_shuffle_ps(_mm256_unpacklo_ps(v[0].v, v[1].v), _mm256_unpacklo_ps(v[2].v, v[3].v), 0x44)};
}
// Every lane of group h: lane 4h + k of r.
template <int k> inline Floats SpreadFours(Floats r) { return {_mm256_permute_ps(r.v, k * 0x55)}; }
// Within each group of four lanes: lanes (1, 0, 3, 2) and lanes (2, 3, 0, 1).
inline Floats SwapAdjacent(Floats a) { return {_mm256_permute_ps(a.v, 0xB1)}; }
inline Floats SwapPairs(Floats a) { return {_mm256_permute_ps(a.v, 0x4E)}; }
// a, b, c hold kLanes three-component elements one after the other (x0 y0 z0 x1 ...): x, y and z
// get the elements' first, second and third components.
inline void SplitThrees(Floats a, Floats b, Floats c, Floats& x, Floats& y, Floats& z) {
    const __m256 xs = _mm256_blend_ps(_mm256_blend_ps(c.v, b.v, 0b10010010), a.v, 0b01001001);
    const __m256 ys = _mm256_blend_ps(_mm256_blend_ps(c.v, b.v, 0b00100100), a.v, 0b10010010);
    const __m256 zs = _mm256_blend_ps(_mm256_blend_ps(c.v, b.v, 0b01001001), a.v, 0b00100100);
    x = {_mm256_permutevar8x32_ps(xs, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5))};
    y = {_mm256_permutevar8x32_ps(ys, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6))};
    z = {_mm256_permutevar8x32_ps(zs, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7))};
}
// The inverse spread of one value per element over three-component elements: a, b, c get
// (r0 r0 r0 r1 ...), lane 3e + k of the three holding r[e].
inline void SpreadThrees(Floats r, Floats& a, Floats& b, Floats& c) {
    a = {_mm256_permutevar8x32_ps(r.v, _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2))};
    b = {_mm256_permutevar8x32_ps(r.v, _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5))};
    c = {_mm256_permutevar8x32_ps(r.v, _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7))};
}
// Four-component elements from their components: out[0 .. 3] hold (x0 y0 z0 w0 x1 ...).
inline void InterleaveFours(Floats x, Floats y, Floats z, Floats w, Floats (&out)[4]) {
    const __m256 xyLow = _mm256_unpacklo_ps(x.v, y.v), zwLow = _mm256_unpacklo_ps(z.v, w.v);
    const __m256 xyHigh = _mm256_unpackhi_ps(x.v, y.v), zwHigh = _mm256_unpackhi_ps(z.v, w.v);
    const __m256 e0 = _mm256_shuffle_ps(xyLow, zwLow, 0x44), e1 = _mm256_shuffle_ps(xyLow, zwLow, 0xEE);
    const __m256 e2 = _mm256_shuffle_ps(xyHigh, zwHigh, 0x44), e3 = _mm256_shuffle_ps(xyHigh, zwHigh, 0xEE);
    out[0] = {_mm256_permute2f128_ps(e0, e1, 0x20)};
    out[1] = {_mm256_permute2f128_ps(e2, e3, 0x20)};
    out[2] = {_mm256_permute2f128_ps(e0, e1, 0x31)};
    out[3] = {_mm256_permute2f128_ps(e2, e3, 0x31)};
}
// Lane l = p[(l / kRun) × kStride], each value repeated over a run of kRun lanes. Reads p[0, kLanes)
// (all of it must be readable), so (kLanes / kRun − 1) × kStride < kLanes.
template <int kRun, int kStride> inline Floats LoadRuns(const float* p) {
    static_assert((kLanes / kRun - 1) * kStride < kLanes);
    if constexpr (kRun == 1 && kStride == 1) return Load(p);
    else {
    const __m256i index = _mm256_setr_epi32(0 / kRun * kStride, 1 / kRun * kStride, 2 / kRun * kStride, 3 / kRun * kStride, 4 / kRun * kStride, 5 / kRun * kStride, 6 / kRun * kStride, 7 / kRun * kStride);
    return {_mm256_permutevar8x32_ps(_mm256_loadu_ps(p), index)};
    }
}

inline Floats Sin(Floats a) { return {Sleef_cinz_sinf8_u35avx(a.v)}; }
inline Floats Cos(Floats a) { return {Sleef_cinz_cosf8_u35avx(a.v)}; }
inline Floats Log(Floats a) { return {Sleef_cinz_logf8_u10avx(a.v)}; }
inline Floats Exp(Floats a) { return {Sleef_cinz_expf8_u10avx(a.v)}; }
inline Floats Log10(Floats a) { return {Sleef_cinz_log10f8_u10avx(a.v)}; }

#else  // SSE2

inline constexpr int32_t kLanes = 4;
struct Floats {
    __m128 v;
};
struct Ints {
    __m128i v;
};

inline Floats Splat(float x) { return {_mm_set1_ps(x)}; }
inline Floats Load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void Store(float* p, Floats x) { _mm_storeu_ps(p, x.v); }
inline Floats operator+(Floats a, Floats b) { return {_mm_add_ps(a.v, b.v)}; }
inline Floats operator-(Floats a, Floats b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Floats operator*(Floats a, Floats b) { return {_mm_mul_ps(a.v, b.v)}; }
inline Floats operator/(Floats a, Floats b) { return {_mm_div_ps(a.v, b.v)}; }
inline Floats Sqrt(Floats a) { return {_mm_sqrt_ps(a.v)}; }
inline Floats Max(Floats a, Floats b) { return {_mm_max_ps(a.v, b.v)}; }
inline Floats Min(Floats a, Floats b) { return {_mm_min_ps(a.v, b.v)}; }
inline Floats Less(Floats a, Floats b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline Floats GreaterOrEqual(Floats a, Floats b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline Floats Select(Floats mask, Floats yes, Floats no) {
    return {_mm_or_ps(_mm_and_ps(mask.v, yes.v), _mm_andnot_ps(mask.v, no.v))};
}
inline Floats And(Floats a, Floats b) { return {_mm_and_ps(a.v, b.v)}; }
inline Floats AndNot(Floats notThis, Floats b) { return {_mm_andnot_ps(notThis.v, b.v)}; }
inline Floats Xor(Floats a, Floats b) { return {_mm_xor_ps(a.v, b.v)}; }

inline Ints SplatInt(int32_t x) { return {_mm_set1_epi32(x)}; }
inline Ints LaneIndices() { return {_mm_setr_epi32(0, 1, 2, 3)}; }
inline Ints operator+(Ints a, Ints b) { return {_mm_add_epi32(a.v, b.v)}; }
// Low 32 bits of each product (SSE2 has no 32-bit lane multiply: two 64-bit products per step).
inline Ints operator*(Ints a, Ints b) {
    const __m128i even = _mm_mul_epu32(a.v, b.v);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32));
    return {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)))};
}
inline Ints MinInt(Ints a, Ints b) {
    const __m128i aBelow = _mm_cmplt_epi32(a.v, b.v);
    return {_mm_or_si128(_mm_and_si128(aBelow, a.v), _mm_andnot_si128(aBelow, b.v))};
}
inline Ints ShiftLeft(Ints a, int count) { return {_mm_slli_epi32(a.v, count)}; }
inline Ints OrInt(Ints a, Ints b) { return {_mm_or_si128(a.v, b.v)}; }
inline Ints AndInt(Ints a, Ints b) { return {_mm_and_si128(a.v, b.v)}; }
inline Ints AndNotInt(Ints notThis, Ints b) { return {_mm_andnot_si128(notThis.v, b.v)}; }
inline Ints XorInt(Ints a, Ints b) { return {_mm_xor_si128(a.v, b.v)}; }
inline Ints GreaterInt(Ints a, Ints b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }
inline Ints operator-(Ints a, Ints b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline Ints LoadInts(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
inline Ints AsInts(Floats a) { return {_mm_castps_si128(a.v)}; }
inline Floats AsFloats(Ints a) { return {_mm_castsi128_ps(a.v)}; }
// kLanes packed integers from p (no alignment needed), sign- or zero-extended by type. SSE2 has no
// widening loads: the values are unpacked against zeros, or against themselves and shifted back
// down arithmetically to extend the sign.
inline Ints LoadWidened(const int8_t* p) {
    const __m128i bytes = LoadBytes4(p);
    const __m128i words = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
    return {_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16)};
}
inline Ints LoadWidened(const uint8_t* p) {
    const __m128i zero = _mm_setzero_si128();
    return {_mm_unpacklo_epi16(_mm_unpacklo_epi8(LoadBytes4(p), zero), zero)};
}
inline Ints LoadWidened(const int16_t* p) {
    const __m128i words = LoadBytes8(p);
    return {_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16)};
}
inline Ints LoadWidened(const uint16_t* p) {
    return {_mm_unpacklo_epi16(LoadBytes8(p), _mm_setzero_si128())};
}
inline void StoreInt(void* p, Ints x) { _mm_storeu_si128(static_cast<__m128i*>(p), x.v); }
inline Floats ToFloat(Ints a) { return {_mm_cvtepi32_ps(a.v)}; }
inline Ints TruncateToInt(Floats a) { return {_mm_cvttps_epi32(a.v)}; }
inline Ints RoundToInt(Floats a) { return {_mm_cvtps_epi32(a.v)}; }
inline Floats Gather(const float* base, Ints index) {
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), index.v);
    return {_mm_setr_ps(base[at[0]], base[at[1]], base[at[2]], base[at[3]])};
}
template <int kRun> inline void SplitRuns(Floats a, Floats b, Floats& even, Floats& odd) {
    static_assert(kRun == 1 || kRun == 2);
    if constexpr (kRun == 1) {
        even = {_mm_shuffle_ps(a.v, b.v, 0x88)};
        odd = {_mm_shuffle_ps(a.v, b.v, 0xDD)};
    } else {
        even = {_mm_movelh_ps(a.v, b.v)};
        odd = {_mm_movehl_ps(b.v, a.v)};
    }
}
inline Floats PackFours(const Floats (&v)[4]) {
    return {_mm_movelh_ps(_mm_unpacklo_ps(v[0].v, v[1].v), _mm_unpacklo_ps(v[2].v, v[3].v))};
}
template <int k> inline Floats SpreadFours(Floats r) { return {_mm_shuffle_ps(r.v, r.v, k * 0x55)}; }
inline Floats SwapAdjacent(Floats a) { return {_mm_shuffle_ps(a.v, a.v, 0xB1)}; }
inline Floats SwapPairs(Floats a) { return {_mm_shuffle_ps(a.v, a.v, 0x4E)}; }
inline void SplitThrees(Floats a, Floats b, Floats c, Floats& x, Floats& y, Floats& z) {
    // a = (x0 y0 z0 x1), b = (y1 z1 x2 y2), c = (z2 x3 y3 z3)
    x = {_mm_shuffle_ps(a.v, _mm_shuffle_ps(b.v, c.v, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0))};
    y = {_mm_shuffle_ps(_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(0, 0, 1, 1)), _mm_shuffle_ps(b.v, c.v, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0))};
    z = {_mm_shuffle_ps(_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(1, 1, 2, 2)), c.v, _MM_SHUFFLE(3, 0, 2, 0))};
}
inline void SpreadThrees(Floats r, Floats& a, Floats& b, Floats& c) {
    a = {_mm_shuffle_ps(r.v, r.v, _MM_SHUFFLE(1, 0, 0, 0))};
    b = {_mm_shuffle_ps(r.v, r.v, _MM_SHUFFLE(2, 2, 1, 1))};
    c = {_mm_shuffle_ps(r.v, r.v, _MM_SHUFFLE(3, 3, 3, 2))};
}
inline void InterleaveFours(Floats x, Floats y, Floats z, Floats w, Floats (&out)[4]) {
    const __m128 xyLow = _mm_unpacklo_ps(x.v, y.v), zwLow = _mm_unpacklo_ps(z.v, w.v);
    const __m128 xyHigh = _mm_unpackhi_ps(x.v, y.v), zwHigh = _mm_unpackhi_ps(z.v, w.v);
    out[0] = {_mm_movelh_ps(xyLow, zwLow)};
    out[1] = {_mm_movehl_ps(zwLow, xyLow)};
    out[2] = {_mm_movelh_ps(xyHigh, zwHigh)};
    out[3] = {_mm_movehl_ps(zwHigh, xyHigh)};
}
template <int kRun, int kStride> inline Floats LoadRuns(const float* p) {
    static_assert((kLanes / kRun - 1) * kStride < kLanes);
    if constexpr (kRun == 1 && kStride == 1) return Load(p);
    else {
    const __m128 x = _mm_loadu_ps(p);
    return {_mm_shuffle_ps(x, x, _MM_SHUFFLE(3 / kRun * kStride, 2 / kRun * kStride, 1 / kRun * kStride, 0 / kRun * kStride))};
    }
}

inline Floats Sin(Floats a) { return {Sleef_cinz_sinf4_u35sse2(a.v)}; }
inline Floats Cos(Floats a) { return {Sleef_cinz_cosf4_u35sse2(a.v)}; }
inline Floats Log(Floats a) { return {Sleef_cinz_logf4_u10sse2(a.v)}; }
inline Floats Exp(Floats a) { return {Sleef_cinz_expf4_u10sse2(a.v)}; }
inline Floats Log10(Floats a) { return {Sleef_cinz_log10f4_u10sse2(a.v)}; }

#endif
// clang-format on

// ---- shared by both widths ----------------------------------------------------------------------

inline Floats Abs(Floats a) {
    return AndNot(Splat(-0.0f), a);
}
// first, first + 1, ..., first + kLanes − 1.
inline Ints LaneIndices(int32_t first) {
    return LaneIndices() + SplatInt(first);
}

// The first count (1 to kLanes) elements of p in the low lanes, zeros above.
inline Floats LoadN(const float* p, int32_t count) {
    alignas(32) float lanes[kLanes] = {};
    MemoryCopy(lanes, p, static_cast<size_t>(count) * sizeof(float));
    return Load(lanes);
}
// Stores the low count (1 to kLanes) lanes to p.
inline void StoreN(float* p, Floats x, int32_t count) {
    alignas(32) float lanes[kLanes];
    Store(lanes, x);
    MemoryCopy(p, lanes, static_cast<size_t>(count) * sizeof(float));
}
inline void StoreIntN(void* p, Ints x, int32_t count) {
    alignas(32) int32_t lanes[kLanes];
    StoreInt(lanes, x);
    MemoryCopy(p, lanes, static_cast<size_t>(count) * sizeof(int32_t));
}

inline Ints LoadWidened(const uint32_t* p) {
    return LoadInts(p);
}

// Calls body(first, count) for the groups of kLanes elements of [0, n) in order, the last one
// possibly partial (count < kLanes). Nothing for n ≤ 0.
template <class Body>
inline void ForEachGroup(int32_t n, Body body) {
    int32_t first = 0;
    for (; first + kLanes <= n; first += kLanes) body(first, kLanes);
    if (first < n) body(first, n - first);
}

// The other loop form, for kernels whose one-element path is scalar code that gives the same bits
// as their vector step: step(i) for the whole steps of kStep indices from begin, then one(i) for
// each index left before end, in ascending order.
template <int kStep, class One, class Step>
inline void RunVectorSteps(int32_t begin, int32_t end, One one, Step step) {
    int32_t i = begin;
    for (; end - i >= kStep; i += kStep) step(i);
    for (; i < end; ++i) one(i);
}

// Loads count elements: a full group or a partial one (zeros above).
inline Floats LoadGroup(const float* p, int32_t count) {
    return count == kLanes ? Load(p) : LoadN(p, count);
}
inline void StoreGroup(float* p, Floats x, int32_t count) {
    if (count == kLanes) {
        Store(p, x);
    } else {
        StoreN(p, x, count);
    }
}
inline void StoreIntGroup(void* p, Ints x, int32_t count) {
    if (count == kLanes) {
        StoreInt(p, x);
    } else {
        StoreIntN(p, x, count);
    }
}

// data[i] = f(data[i]) for i in [0, n), a group of lanes at a time.
template <class Function>
inline void TransformInPlace(float* data, int32_t n, Function f) {
    ForEachGroup(n, [&](int32_t first, int32_t count) {
        StoreGroup(data + first, f(LoadGroup(data + first, count)), count);
    });
}

// ---- scalar forms -------------------------------------------------------------------------------

inline float SinScalar(float x) {
    return Sleef_cinz_sinf1_u35purec(x);
}
inline float CosScalar(float x) {
    return Sleef_cinz_cosf1_u35purec(x);
}
inline float LogScalar(float x) {
    return Sleef_cinz_logf1_u10purec(x);
}
inline float ExpScalar(float x) {
    return Sleef_cinz_expf1_u10purec(x);
}
inline float PowScalar(float x, float y) {
    return Sleef_cinz_powf1_u10purec(x, y);
}

using math::RoundToInt;
using math::TruncateToInt;

// Single-precision machine epsilon, 2^-23 (bits 0x34000000).
inline constexpr float kMachineEpsilon = 1.1920929e-7f;
// 2π and π rounded to single precision (bits 0x40C90FDB and 0x40490FDB).
inline constexpr float kTwoPi = 6.2831855f;
inline constexpr float kPi = 3.1415927f;

}  // namespace jobcore::JC_NS::simd
