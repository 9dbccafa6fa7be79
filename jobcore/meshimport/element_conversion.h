// One element of an accessor array and how it is converted: the element types that the conversion
// jobs, the index copies and the scatter converters are instantiated with.
//
// An element type E gives kSourceBytes and kDestinationBytes (the packed sizes) and
// E::Convert(destination, source), which reads one source element and writes one destination
// element; neither pointer needs any alignment. Types with a vector path (kVectorizable) also give
// ConvertBlock(destination, source), which converts kLanes packed elements (a block) in the vectors
// of math/simd.h with the same operations as Convert, so the two give identical bits.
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

// What a flip does to one component, in the terms of the vector path: the rule's conversion as it
// is, the converted float negated, the integer negated before the conversion, 1 − c taken in
// integers before the conversion, or 1 − v taken on the converted float.
enum class ComponentForm { Convert, NegateFloat, NegateInteger, OneMinusInteger, OneMinusFloat };

// A flip gives Component<Rule>(k, c), the converted component k, and for the vector path
// FormOf<Rule>(k), kSignOnly<Rule> (every component is the converted float, possibly with its sign
// flipped) and kSignMask (bit k: component k has its sign flipped).

// Every component by the plain rule.
struct NoFlip {
    template <class Rule>
    static float Component(int, typename Rule::Component c) {
        return Rule::Convert(c);
    }
    template <class Rule>
    static constexpr ComponentForm FormOf(int) {
        return ComponentForm::Convert;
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
    static constexpr ComponentForm FormOf(int k) {
        if (((kMask >> k) & 1u) == 0) return ComponentForm::Convert;
        return Negation::template kNegatesInteger<Rule> ? ComponentForm::NegateInteger
                                                        : ComponentForm::NegateFloat;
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
    // Plain integer rules take 1 − c in integers (exact), the others 1 − v on the converted float.
    template <class Rule>
    static constexpr ComponentForm FormOf(int k) {
        if (k != 1) return ComponentForm::Convert;
        return Rule::kInteger && !Rule::kNormalized ? ComponentForm::OneMinusInteger
                                                    : ComponentForm::OneMinusFloat;
    }
    template <class Rule>
    static constexpr bool kSignOnly = false;
    static constexpr uint32_t kSignMask = 0;
};

// ---- finishes -----------------------------------------------------------------------------------

// Each finish also has a block form: ApplyBlock<kCount>(v, out) takes the converted components of
// kLanes elements one after the other in the kCount vectors v and stores the block's results,
// kLanes × ResultCount(kCount) floats, at out.

struct KeepComponents {
    static constexpr int ResultCount(int count) { return count; }
    template <int kCount>
    static void Apply(float*) {}
    template <int kCount>
    static void ApplyBlock(const Floats (&v)[kCount], float* out) {
        for (int g = 0; g < kCount; ++g) Store(out + kLanes * g, v[g]);
    }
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
    // The same per element: the squares summed in the same pairs (the lanes of three-component
    // elements split apart first, those of four-component ones summed within their group of four:
    // an addition does not depend on the order of its two operands), r spread back over the
    // element's lanes.
    template <int kCount>
    static void ApplyBlock(const Floats (&v)[kCount], float* out) {
        static_assert(kCount == 3 || kCount == 4);
        const auto scale = [](Floats s) {
            return Select(Less(Splat(0.0f), s), Splat(1.0f) / Sqrt(s), Splat(1.0f));
        };
        if constexpr (kCount == 3) {
            Floats x, y, z;
            SplitThrees(v[0] * v[0], v[1] * v[1], v[2] * v[2], x, y, z);
            Floats r[3];
            SpreadThrees(scale((x + y) + z), r[0], r[1], r[2]);
            for (int g = 0; g < 3; ++g) Store(out + kLanes * g, v[g] * r[g]);
        } else {
            Floats sums[4];
            for (int g = 0; g < 4; ++g) {
                const Floats squares = v[g] * v[g];
                const Floats pairs = squares + SwapAdjacent(squares);
                sums[g] = pairs + SwapPairs(pairs);
            }
            const Floats r = scale(PackFours(sums));  // one lane per element
            Store(out, v[0] * SpreadFours<0>(r));
            Store(out + kLanes, v[1] * SpreadFours<1>(r));
            Store(out + 2 * kLanes, v[2] * SpreadFours<2>(r));
            Store(out + 3 * kLanes, v[3] * SpreadFours<3>(r));
        }
    }
};

// (x, y, z) becomes (x, y, z, 1).
struct AppendOne {
    static constexpr int ResultCount(int count) { return count + 1; }
    template <int kCount>
    static void Apply(float* v) {
        v[kCount] = 1.0f;
    }
    template <int kCount>
    static void ApplyBlock(const Floats (&v)[kCount], float* out) {
        static_assert(kCount == 3);
        Floats x, y, z, elements[4];
        SplitThrees(v[0], v[1], v[2], x, y, z);
        InterleaveFours(x, y, z, Splat(1.0f), elements);
        for (int g = 0; g < 4; ++g) Store(out + kLanes * g, elements[g]);
    }
};

// ---- components in lanes ------------------------------------------------------------------------

// The rules with a lane form: 8- and 16-bit integers and floats.
template <class Rule>
inline constexpr bool kLaneRule = !Rule::kInteger || sizeof(typename Rule::Component) <= 2;

// The forms of the kLanes lanes of one vector, as masks: per lane, the sign bit to flip on the
// converted float, −1 where the integer is negated before the conversion, 1 where 1 is added to
// the (negated) integer (1 − c), all bits where the float becomes 1 − v.
struct LaneForms {
    alignas(32) uint32_t signBits[kLanes];
    alignas(32) int32_t negateInteger[kLanes];
    alignas(32) int32_t addInteger[kLanes];
    alignas(32) uint32_t oneMinus[kLanes];
    bool anyInteger;
    bool anyOneMinus;
};

template <class FormOfLane>
constexpr LaneForms MakeLaneForms(FormOfLane formOf) {
    LaneForms forms{};
    for (int lane = 0; lane < kLanes; ++lane) {
        const ComponentForm form = formOf(lane);
        forms.signBits[lane] = form == ComponentForm::NegateFloat ? 0x80000000u : 0u;
        const bool negate =
            form == ComponentForm::NegateInteger || form == ComponentForm::OneMinusInteger;
        forms.negateInteger[lane] = negate ? -1 : 0;
        forms.addInteger[lane] = form == ComponentForm::OneMinusInteger ? 1 : 0;
        forms.oneMinus[lane] = form == ComponentForm::OneMinusFloat ? 0xffffffffu : 0u;
        forms.anyInteger = forms.anyInteger || negate;
        forms.anyOneMinus = forms.anyOneMinus || form == ComponentForm::OneMinusFloat;
    }
    return forms;
}

// Components in[0 .. kLanes − 1] converted by Rule in the forms of their lanes, each lane giving
// the bits of the one-component form: the integer widened (negated, 1 added), converted, divided
// and clamped by the rule; or the float loaded; then the sign flipped or 1 − v taken.

template <class Rule>
inline Floats ConvertComponentLanes(const typename Rule::Component* in, const LaneForms& forms) {
    Floats q;
    if constexpr (Rule::kInteger) {
        Ints c = LoadWidened(in);
        if (forms.anyInteger) {
            const Ints negate = LoadInts(forms.negateInteger);
            c = (XorInt(c, negate) - negate) + LoadInts(forms.addInteger);
        }
        if constexpr (Rule::kNormalized) {
            q = ToFloat(c) / Splat(Rule::kDivisor);
            if constexpr (Rule::kSigned) q = Max(q, Splat(-1.0f));
        } else {
            q = ToFloat(c);
        }
    } else {
        q = Load(in);
    }
    q = Xor(q, AsFloats(LoadInts(forms.signBits)));
    if (forms.anyOneMinus) q = Select(AsFloats(LoadInts(forms.oneMinus)), Splat(1.0f) - q, q);
    return q;
}

// ---- element types ------------------------------------------------------------------------------

template <class Rule, int kCount, class Flip = NoFlip, class Finish = KeepComponents>
struct Components {
    using C = typename Rule::Component;
    static constexpr int kResultCount = Finish::ResultCount(kCount);
    static constexpr int kSourceBytes = static_cast<int>(sizeof(C)) * kCount;
    static constexpr int kDestinationBytes = 4 * kResultCount;

    // One element's components in vector lanes, sharing the divisions of a normalized 8- or
    // 16-bit rule, when the flip only flips signs (of the clamped quotient, exactly as the
    // one-component form does it). Each lane computes what Component computes for its component,
    // so the results are identical.
    static constexpr bool kInLanes = kLaneRule<Rule> && Rule::kInteger && Rule::kNormalized &&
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

    // The vector path: a block of kLanes elements, kCount vectors of kLanes components (vector g
    // holds components g·kLanes to g·kLanes + kLanes − 1 of the block, lane j the component
    // (g·kLanes + j) mod kCount of its element), converted lane by lane as Component converts one
    // component, then finished per element. For the rules with a lane form (8- and 16-bit integers,
    // floats) and the finishes on three or four components.
    static constexpr bool kVectorizable =
        (kLaneRule<Rule>)&&(__is_same(Finish, KeepComponents) ||
                            (__is_same(Finish, UnitLength) && (kCount == 3 || kCount == 4)) ||
                            (__is_same(Finish, AppendOne) && kCount == 3));

    static void ConvertBlock(void* destination, const void* source) {
        const C* in = static_cast<const C*>(source);
        Floats v[kCount];
        for (int g = 0; g < kCount; ++g)
            v[g] = ConvertComponentLanes<Rule>(in + kLanes * g, kBlockForms.vectors[g]);
        Finish::template ApplyBlock<kCount>(v, static_cast<float*>(destination));
    }

  private:
    // Components in[0 .. kLanes - 1] converted; lane k holds component k mod kCount and is negated
    // when the flip negates that component.
    static Floats ConvertLanes(const C* in) {
        return ConvertComponentLanes<Rule>(in, kBlockForms.vectors[0]);
    }

    struct BlockForms {
        LaneForms vectors[kCount];
    };
    static constexpr BlockForms MakeBlockForms() {
        BlockForms forms{};
        for (int g = 0; g < kCount; ++g)
            forms.vectors[g] = MakeLaneForms([g](int lane) {
                return Flip::template FormOf<Rule>((g * kLanes + lane) % kCount);
            });
        return forms;
    }
    static constexpr BlockForms kBlockForms = MakeBlockForms();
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

    // The vector path: a block of kLanes elements, kCount vectors of kLanes components.
    static constexpr bool kVectorizable = true;

    static void ConvertBlock(void* destination, const void* source) {
        const Source* in = static_cast<const Source*>(source);
        uint32_t* out = static_cast<uint32_t*>(destination);
        for (int g = 0; g < kCount; ++g) StoreInt(out + kLanes * g, LoadWidened(in + kLanes * g));
    }
};

}  // namespace jobcore::JC_NS::meshimport
