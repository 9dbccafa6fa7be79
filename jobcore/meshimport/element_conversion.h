// One element of an accessor array and how it is converted: the element types that the conversion
// jobs, the index copies and the scatter converters are instantiated with.
//
// An element type E gives kSourceBytes and kDestinationBytes (the packed sizes) and
// E::Convert(destination, source), which reads one source element and writes one destination
// element; neither pointer needs any alignment. Types with a vector path also give kVectorStep and
// ConvertStep(destination, source), which converts kVectorStep packed elements in the vectors of
// math/simd.h with the same operations as Convert, so the two give identical bits.
//
//   Components<Rule, Count, Flip, Finish>
//       Count components converted to float32 by Rule (component_rules.h); Flip chooses per
//       component between the plain rule, a negation and the texture flip; Finish then rescales to
//       unit length, appends a fourth component 1, or keeps the result.
//   Integers<Source, Count>
//       Count unsigned components zero-extended to uint32 (a plain copy for 32-bit sources).
#pragma once

#include <stdint.h>

#include "base/memory.h"
#include "base/variant.h"
#include "math/simd.h"
#include "meshimport/component_rules.h"

namespace jobcore::JC_NS::meshimport {

using namespace simd;

// ---- flips --------------------------------------------------------------------------------------

// A flip gives Component<Rule>(k, c), the converted component k, and two facts for the vector
// path: kSignOnly<Rule> (every component is the converted float, possibly with its sign flipped)
// and kSignMask (bit k: component k has its sign flipped).

// Every component by the plain rule.
struct NoFlip {
    template <class Rule>
    static float Component(int, typename Rule::Component c) {
        return Rule::Convert(c);
    }
    template <class Rule>
    static constexpr bool kSignOnly = true;
    static constexpr uint32_t kSignMask = 0;
};

// The components whose bit is set in kMask (bit k: component k) are negated, in the form the
// Negation policy gives for the rule (component_rules.h).
template <uint32_t kMask, class Negation = AccessorNegation>
struct Negate {
    template <class Rule>
    static float Component(int k, typename Rule::Component c) {
        if ((kMask >> k) & 1u) return Negated<Negation, Rule>(c);
        return Rule::Convert(c);
    }
    template <class Rule>
    static constexpr bool kSignOnly = !Negation::template kNegatesInteger<Rule>;
    static constexpr uint32_t kSignMask = kMask;
};

using NegateX = Negate<0b1>;
using NegateYZ = Negate<0b110>;
using NegateZ = Negate<0b100>;
// A column-major 4 × 4 matrix mirrored in x: the first column becomes (m0, -m1, -m2, m3) and every
// other column has its first float negated.
using MatrixFlip = Negate<(1u << 1) | (1u << 2) | (1u << 4) | (1u << 8) | (1u << 12)>;
// The handedness flip of the scatter converters: the first component, in their negation form.
using NegateXConverted = Negate<0b1, ConverterNegation>;

// Texture coordinates (u, v) become (u, 1 - v), v already converted and clamped.
struct TextureFlip {
    template <class Rule>
    static float Component(int k, typename Rule::Component c) {
        return k == 1 ? Rule::OneMinus(c) : Rule::Convert(c);
    }
    template <class Rule>
    static constexpr bool kSignOnly = false;
    static constexpr uint32_t kSignMask = 0;
};

// ---- finishes -----------------------------------------------------------------------------------

struct KeepComponents {
    static constexpr int ResultCount(int count) { return count; }
    template <int kCount>
    static void Apply(float*) {}
};

// The vector multiplied by r = 1 / sqrt(s), s = (x² + y²) + z² for three components and
// (x² + y²) + (z² + w²) for four, summed after the flips. A zero vector (s = 0, which integer
// sources reach only when every component is 0) is left as it is instead of becoming NaN: r is 1
// there, so the zero vector keeps its zeros (and their signs). Renderers treat a zero normal as "no
// direction" without NaN reaching bounds, tangent frames or blending.
struct UnitLength {
    static constexpr int ResultCount(int count) { return count; }
    template <int kCount>
    static void Apply(float* v) {
        static_assert(kCount == 3 || kCount == 4);
        float s;
        if constexpr (kCount == 3)
            s = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
        else
            s = (v[0] * v[0] + v[1] * v[1]) + (v[2] * v[2] + v[3] * v[3]);
        const float r = s > 0.0f ? 1.0f / __builtin_sqrtf(s) : 1.0f;
        for (int k = 0; k < kCount; ++k) v[k] = v[k] * r;
    }
};

// (x, y, z) becomes (x, y, z, 1).
struct AppendOne {
    static constexpr int ResultCount(int count) { return count + 1; }
    template <int kCount>
    static void Apply(float* v) {
        v[kCount] = 1.0f;
    }
};

// ---- element types ------------------------------------------------------------------------------

// The rules with a lane form: 8- and 16-bit normalized integers.
template <class Rule>
inline constexpr bool kHasLaneForm = Rule::kNormalized &&
                                     (Rule::kInteger && sizeof(typename Rule::Component) <= 2);

template <class Rule, int kCount, class Flip = NoFlip, class Finish = KeepComponents>
struct Components {
    using C = typename Rule::Component;
    static constexpr int kResultCount = Finish::ResultCount(kCount);
    static constexpr int kSourceBytes = static_cast<int>(sizeof(C)) * kCount;
    static constexpr int kDestinationBytes = 4 * kResultCount;

    // Components in vector lanes: normalized 8- and 16-bit rules whose flips only flip signs (of
    // the clamped quotient, exactly as the one-component form does it). Each lane computes what
    // Component computes for its component, so the results are identical.
    static constexpr bool kInLanes = kHasLaneForm<Rule> &&
                                     (kCount == 1 || kCount == 3 || kCount == 4) &&
                                     Flip::template kSignOnly<Rule>;

    static void Convert(void* destination, const void* source) {
        float v[kResultCount];
        if constexpr (kInLanes && kCount > 1) {
            C c[kLanes] = {};  // the lanes above the element's components convert zeros
            MemoryCopy(c, source, kSourceBytes);
            StoreN(v, ConvertLanes(c), kCount);
        } else {
            C c[kCount];
            MemoryCopy(c, source, sizeof c);
            for (int k = 0; k < kCount; ++k) v[k] = Flip::template Component<Rule>(k, c[k]);
        }
        Finish::template Apply<kCount>(v);
        MemoryCopy(destination, v, sizeof v);
    }

    // The vector path of packed arrays: kLanes elements per step, kCount groups of kLanes
    // components. Only for the scalar and four-component conversions without a finish, so that
    // every lane of every group holds the same component of its element.
    static constexpr int kVectorStep = kLanes;
    static constexpr bool kVectorizable =
        kInLanes && kLanes % kCount == 0 && __is_same(Finish, KeepComponents);

    static void ConvertStep(void* destination, const void* source) {
        const C* in = static_cast<const C*>(source);
        float* out = static_cast<float*>(destination);
        for (int g = 0; g < kCount; ++g) Store(out + kLanes * g, ConvertLanes(in + kLanes * g));
    }

  private:
    // Components in[0 .. kLanes - 1] converted; lane k holds component k mod kCount and is negated
    // when the flip negates that component.
    static Floats ConvertLanes(const C* in) {
        Floats q = ToFloat(LoadWidened(in)) / Splat(Rule::kDivisor);
        if constexpr (Rule::kSigned) q = Max(q, Splat(-1.0f));
        return Xor(q, AsFloats(LoadInts(kSignBits.lane)));
    }
    struct LaneBits {
        alignas(32) uint32_t lane[kLanes];
    };
    static constexpr LaneBits SignBits() {
        LaneBits bits{};
        for (int k = 0; k < kLanes; ++k)
            bits.lane[k] = ((Flip::kSignMask >> (k % kCount)) & 1u) ? 0x80000000u : 0u;
        return bits;
    }
    static constexpr LaneBits kSignBits = SignBits();
};

template <class Source, int kCount>
struct Integers {
    static constexpr int kSourceBytes = static_cast<int>(sizeof(Source)) * kCount;
    static constexpr int kDestinationBytes = 4 * kCount;

    static void Convert(void* destination, const void* source) {
        Source c[kCount];
        MemoryCopy(c, source, sizeof c);
        uint32_t v[kCount];
        for (int k = 0; k < kCount; ++k) v[k] = c[k];
        MemoryCopy(destination, v, sizeof v);
    }

    // The vector path of the index copies: one group of single-component elements per step.
    static constexpr int kVectorStep = kLanes;
    static constexpr bool kVectorizable = kCount == 1;

    static void ConvertStep(void* destination, const void* source) {
        StoreInt(destination, LoadWidened(static_cast<const Source*>(source)));
    }
};

}  // namespace jobcore::JC_NS::meshimport
