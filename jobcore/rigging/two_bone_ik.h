// The two-bone IK solver: bends a root, mid, tip chain in an animation stream so that the tip
// reaches a target, steering the bend plane toward an optional hint.
//
// Numeric contract: single precision in the order written below, except that arc cosine, sine and
// cosine are evaluated in double precision (SLEEF, 1.0 and 3.5 ulp) and rounded to float, and
// square roots are correctly rounded float square roots (equal to the double root rounded to
// float). Both processor variants give identical bits.
#pragma once

#include "math/sleef.h"
#include "math/vector_math.h"
#include "rigging/stream_handles.h"

namespace jobcore::JC_NS::rigging {

using namespace ::jobcore::rigging;
using math::operator+;
using math::operator-;
using math::operator*;
using math::operator/;

// Squared length under which a bend axis is not usable (1e-8 as a float, 9.99999994e-09).
inline constexpr float kMinAxisSquaredLength = 1e-8f;
inline constexpr float kHintProjectionFactor = 0.001f;
inline constexpr float kMinHintRotationSquaredNorm = 1e-10f;
inline constexpr float kRadiansToDegrees = 57.2957802f;

// w clamped to [0, 1]; NaN stays NaN.
inline float ClampUnit(float w) {
    if (w < 0.0f) return 0.0f;
    if (w > 1.0f) return 1.0f;
    return w;
}

// from + (to - from)·w with w clamped to [0, 1] (NaN stays NaN).
inline Vector3 BlendPosition(Vector3 from, Vector3 to, float w) {
    return from + (to - from) * ClampUnit(w);
}

// The engine's rotation blend from a (weight 0) to b (weight 1); the weight is passed unclamped.
inline Quaternion BlendRotation(Quaternion a, Quaternion b, float weight) {
    Quaternion result{0.0f, 0.0f, 0.0f, 0.0f};
    service::Quaternion_Lerp(&a, &b, weight, &result);
    return result;
}

inline Quaternion AngleAxis(float degrees, Vector3 axis) {
    Quaternion result{0.0f, 0.0f, 0.0f, 0.0f};
    service::Quaternion_AngleAxis(degrees, &axis, &result);
    return result;
}

// The rotation turning the direction of from into the direction of to. Directions that already
// agree give the identity without asking the engine; opposite directions give a half turn about
// from × (1, 0, 0), or from × (0, 1, 0) when that is exactly zero (both unnormalized); otherwise
// the engine's rotation by acos(dot) (double, rounded to float, in degrees) about the normalized
// from × to of the raw inputs.
inline Quaternion FromToRotation(Vector3 from, Vector3 to) {
    const float d = math::Dot(math::Normalize(from), math::Normalize(to));
    if (d >= 1.0f) return math::kIdentityRotation;
    if (d <= -1.0f) {
        Vector3 axis = math::Cross(from, Vector3{1.0f, 0.0f, 0.0f});
        if (math::SquaredLength(axis) == 0.0f) axis = math::Cross(from, Vector3{0.0f, 1.0f, 0.0f});
        return AngleAxis(180.0f, axis);
    }
    const float angle =
        static_cast<float>(Sleef_cinz_acosd1_u10purec(static_cast<double>(d))) * kRadiansToDegrees;
    return AngleAxis(angle, math::Normalize(math::Cross(from, to)));
}

// Interior angle at the mid joint (radians, double) of a triangle with sides abLen, bcLen and L:
// acos of ((abLen² + bcLen²) - L²) / (abLen·bcLen) · 0.5, the cosine clamped to [-1, 1] (NaN
// passes). A chain with a zero-length bone has no interior angle; it gets 0, so such a chain is not
// bent (old and new angle agree) instead of receiving a NaN rotation.
inline double InteriorAngle(float abLen, float bcLen, float length) {
    const float boneProduct = abLen * bcLen;
    if (boneProduct == 0.0f) return 0.0;
    float cosine = ((abLen * abLen + bcLen * bcLen) - length * length) / boneProduct * 0.5f;
    if (cosine < -1.0f) cosine = -1.0f;
    if (cosine > 1.0f) cosine = 1.0f;
    return Sleef_cinz_acosd1_u10purec(static_cast<double>(cosine));
}

// Solves the chain toward the target (global position plus targetOffset.translation, global
// rotation times targetOffset.rotation) and writes three global rotations, in this order: mid
// (bend), root (swing toward the target, then toward the hint when there is one), tip (the goal
// rotation, blended from the tip's incoming rotation by rotWeight). All handles are copies: their
// resolution is not kept. posWeight is clamped to [0, 1]; rotWeight goes to the engine blend as it
// is; hintWeight > 0 with a valid hint enables the hint.
inline void SolveTwoBoneIK(AnimationStream& stream, ReadWriteTransformHandle root,
                           ReadWriteTransformHandle mid, ReadWriteTransformHandle tip,
                           ReadOnlyTransformHandle target, ReadOnlyTransformHandle hint,
                           float posWeight, float rotWeight, float hintWeight,
                           AffineTransform targetOffset) {
    const Vector3 a = GetPosition(root, stream);
    const Vector3 b = GetPosition(mid, stream);
    const Vector3 c = GetPosition(tip, stream);

    Vector3 targetPos{0.0f, 0.0f, 0.0f};
    Quaternion targetRot{0.0f, 0.0f, 0.0f, 0.0f};
    GetGlobalTR(target, stream, targetPos, targetRot);
    const Vector3 t = BlendPosition(c, targetPos + targetOffset.translation, posWeight);

    const Quaternion tipRotation = GetRotation(tip, stream);
    const Quaternion goalRotation =
        BlendRotation(tipRotation, targetRot * targetOffset.rotation, rotWeight);

    const bool hasHint = IsValid(hint, stream) && hintWeight > 0.0f;

    const Vector3 ab = b - a;
    const Vector3 bc = c - b;
    const Vector3 ac = c - a;
    const Vector3 at = t - a;
    const float abLen = math::Length(ab);
    const float bcLen = math::Length(bc);
    const float acLen = math::Length(ac);
    const float atLen = math::Length(at);

    const double oldAngle = InteriorAngle(abLen, bcLen, acLen);
    const double newAngle = InteriorAngle(abLen, bcLen, atLen);

    // Bend axis: the chain's own plane, else the hint's, else the target's, else up.
    Vector3 axis = math::Cross(ab, bc);
    if (math::SquaredLength(axis) < kMinAxisSquaredLength) {
        axis = hasHint ? math::Cross(GetPosition(hint, stream) - a, bc) : Vector3{0.0f, 0.0f, 0.0f};
        if (math::SquaredLength(axis) < kMinAxisSquaredLength) axis = math::Cross(at, bc);
        if (math::SquaredLength(axis) < kMinAxisSquaredLength) axis = Vector3{0.0f, 1.0f, 0.0f};
    }
    axis = math::Normalize(axis);

    // Bend the mid joint by the change of its interior angle.
    const double halfAngle =
        static_cast<double>((static_cast<float>(oldAngle) - static_cast<float>(newAngle)) * 0.5f);
    const float s = static_cast<float>(Sleef_cinz_sind1_u35purec(halfAngle));
    const float co = static_cast<float>(Sleef_cinz_cosd1_u35purec(halfAngle));
    const Quaternion deltaR{axis.x * s, axis.y * s, axis.z * s, co};
    const Quaternion midRotation = GetRotation(mid, stream);
    SetRotation(mid, stream, deltaR * midRotation);

    // Swing the root so that the bent chain points at the goal.
    const Vector3 c2 = GetPosition(tip, stream);
    const Vector3 ac2 = c2 - a;
    const Quaternion swing = FromToRotation(ac2, at);
    const Quaternion rootRotation = GetRotation(root, stream);
    SetRotation(root, stream, swing * rootRotation);

    // Turn the bend plane about the root-tip line toward the hint.
    if (hasHint && math::SquaredLength(ac2) > 0.0f) {
        const Vector3 b3 = GetPosition(mid, stream);
        const Vector3 c3 = GetPosition(tip, stream);
        const Vector3 hp = GetPosition(hint, stream);
        const Vector3 ab3 = b3 - a;
        const Vector3 n = (c3 - a) / math::Length(ac2);
        const Vector3 ah = hp - a;
        const Vector3 abProj = ab3 - n * math::Dot(ab3, n);
        const Vector3 ahProj = ah - n * math::Dot(ah, n);
        const float maxReach = abLen + bcLen;
        if (math::SquaredLength(abProj) > (maxReach * maxReach) * kHintProjectionFactor &&
            math::SquaredLength(ahProj) > 0.0f) {
            Quaternion q = FromToRotation(abProj, ahProj);
            q.x *= hintWeight;
            q.y *= hintWeight;
            q.z *= hintWeight;
            const float m = ((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w;
            if (m > kMinHintRotationSquaredNorm) {
                const float reciprocal = 1.0f / __builtin_sqrtf(m);
                q = {q.x * reciprocal, q.y * reciprocal, q.z * reciprocal, q.w * reciprocal};
            } else {
                q = math::kIdentityRotation;
            }
            const Quaternion hintedRoot = GetRotation(root, stream);
            SetRotation(root, stream, q * hintedRoot);
        }
    }

    SetRotation(tip, stream, goalRotation);
}

}  // namespace jobcore::JC_NS::rigging
