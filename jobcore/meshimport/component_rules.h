// How one accessor component becomes a float32: the rules of the conversion jobs and of the scatter
// converters. Every rule is exact apart from the one rounding of its single float operation
// (a true division, never a multiplication by a reciprocal).
//
//   Normalized<int8_t,  127>     max(c / 127, -1)      (-128 and -127 both give -1)
//   Normalized<int16_t, 32767>   max(c / 32767, -1)
//   Normalized<uint8_t, 255>     c / 255
//   Normalized<uint16_t, 65535>  c / 65535
//   UInt32Normalized             c × 2^-32             (4294967295 rounds to 2^32 first, giving 1)
//   Plain<C>                     c converted           (exact for 8 and 16 bits, rounded for 32)
//   Float32                      copied
//
// Besides Convert, each rule gives the two forms of a handedness flip and the texture flip:
//   ConvertNegated(c)  integer sources: the integer negated (widened first) and then converted or
//                      divided, so a zero stays +0.0
//   OneMinus(c)        1 - v: in integers for plain rules (exact), else on the converted float
#pragma once

#include <stdint.h>

#include "base/variant.h"

namespace jobcore::JC_NS::meshimport {

template <class C, int kMaximum>
struct Normalized {
    using Component = C;
    static constexpr bool kInteger = true;
    static constexpr bool kNormalized = true;
    static constexpr bool kSigned = static_cast<C>(-1) < 0;
    static constexpr float kDivisor = static_cast<float>(kMaximum);

    static float Convert(C c) {
        const float q = static_cast<float>(c) / kDivisor;
        if constexpr (kSigned) return q < -1.0f ? -1.0f : q;
        return q;
    }
    // Only unsigned sources are negated this way (signed ones negate the clamped float).
    static float ConvertNegated(C c) {
        static_assert(!kSigned);
        return static_cast<float>(-static_cast<int32_t>(c)) / kDivisor;
    }
    static float OneMinus(C c) { return 1.0f - Convert(c); }
};

using Int8Normalized = Normalized<int8_t, 127>;
using Int16Normalized = Normalized<int16_t, 32767>;
using UInt8Normalized = Normalized<uint8_t, 255>;
using UInt16Normalized = Normalized<uint16_t, 65535>;

struct UInt32Normalized {
    using Component = uint32_t;
    static constexpr bool kInteger = true;
    static constexpr bool kNormalized = true;
    static constexpr bool kSigned = false;
    static constexpr float kScale = 0x1p-32f;

    static float Convert(uint32_t c) { return static_cast<float>(c) * kScale; }
    static float ConvertNegated(uint32_t c) {
        return static_cast<float>(-static_cast<int64_t>(c)) * kScale;
    }
    static float OneMinus(uint32_t c) { return 1.0f - Convert(c); }
};

template <class C>
struct Plain {
    using Component = C;
    static constexpr bool kInteger = true;
    static constexpr bool kNormalized = false;
    static constexpr bool kSigned = static_cast<C>(-1) < 0;

    static float Convert(C c) { return static_cast<float>(c); }
    static float ConvertNegated(C c) { return static_cast<float>(-static_cast<int64_t>(c)); }
    static float OneMinus(C c) { return static_cast<float>(1 - static_cast<int64_t>(c)); }
};

using Int8Plain = Plain<int8_t>;
using UInt8Plain = Plain<uint8_t>;
using Int16Plain = Plain<int16_t>;
using UInt16Plain = Plain<uint16_t>;
using UInt32Plain = Plain<uint32_t>;

struct Float32 {
    using Component = float;
    static constexpr bool kInteger = false;
    static constexpr bool kNormalized = false;
    static constexpr bool kSigned = true;

    static float Convert(float c) { return c; }
    static float OneMinus(float c) { return 1.0f - c; }
};

// Which form of negation a flipped component takes: kNegatesInteger<Rule> tells whether the integer
// is negated before conversion (ConvertNegated) rather than the converted float.
//
// Accessor conversions: a signed plain integer is negated as an integer before conversion (0 stays
// +0.0); every other source negates the converted float (a zero becomes -0.0; for normalized
// unsigned sources this equals c / -255 or c / -65535).
struct AccessorNegation {
    template <class Rule>
    static constexpr bool kNegatesInteger = Rule::kInteger && !Rule::kNormalized && Rule::kSigned;
};

// Scatter converters: every integer source is negated as an integer before the division or
// conversion (uint32 widened to 64 bits first), except signed normalized sources, which negate the
// float after the clamp (so -128 gives +1); floats negate the float.
struct ConverterNegation {
    template <class Rule>
    static constexpr bool kNegatesInteger = Rule::kInteger && !(Rule::kNormalized && Rule::kSigned);
};

// The negated component c under a negation policy.
template <class Negation, class Rule>
inline float Negated(typename Rule::Component c) {
    if constexpr (Negation::template kNegatesInteger<Rule>)
        return Rule::ConvertNegated(c);
    else
        return -Rule::Convert(c);
}

}  // namespace jobcore::JC_NS::meshimport
