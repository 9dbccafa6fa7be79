// The engine's matrix and quaternion helpers, as the matrix and quaternion services answer them.
// Rotations are unit quaternions (x, y, z, w); matrices are column-major (element mRC at [C*4+R]).
#pragma once

#include "math/types.h"

namespace engine::math {

using jobcore::Matrix4x4;
using jobcore::Quaternion;
using jobcore::Vector3;

Vector3 Subtract(const Vector3& a, const Vector3& b);
float Dot(const Vector3& a, const Vector3& b);
Vector3 Cross(const Vector3& a, const Vector3& b);
float Length(const Vector3& v);

Quaternion Multiply(const Quaternion& a, const Quaternion& b);  // b acts first
Vector3 Rotate(const Quaternion& q, const Vector3& v);
Matrix4x4 Multiply(const Matrix4x4& a, const Matrix4x4& b);
Vector3 MultiplyPoint(const Matrix4x4& m, const Vector3& p);  // affine: (p, 1), no division
Matrix4x4 Identity();

// Translation × rotation × scale. The rotation is used as given (not normalized).
Matrix4x4 TRS(const Vector3& position, const Quaternion& rotation, const Vector3& scale);

// The general inverse, by cofactors in double precision. A singular matrix (determinant 0 or not
// finite) has no inverse: the answer is the zero matrix.
Matrix4x4 Inverse(const Matrix4x4& m);

// The rotation part of a matrix: the upper 3 × 3 block with its columns normalized (scale removed;
// a mirroring, negative determinant, is taken out of the x column), converted to a unit quaternion.
// A matrix with a zero column yields the identity.
Quaternion RotationOf(const Matrix4x4& m);

// The scale that TRS(·, RotationOf(m), scale) would need: the length of each column of the 3 × 3
// block, with the x component negative when the block mirrors (negative determinant).
Vector3 LossyScaleOf(const Matrix4x4& m);

// The shortest-arc rotation turning the direction of from into the direction of to. Parallel
// directions, or a zero vector on either side, give the identity; opposite directions give a half
// turn about an axis perpendicular to from (from × x, or from × y when from lies along x).
Quaternion FromToRotation(const Vector3& from, const Vector3& to);

// The inverse rotation: the conjugate (the inverse of a unit quaternion).
Quaternion Inverse(const Quaternion& q);

// Euler angles in radians to a rotation applied about z first, then x, then y.
Quaternion FromEulerRadians(const Vector3& euler);

// A rotation of angle degrees about axis (normalized here). A zero axis gives the identity.
Quaternion AngleAxis(float degrees, const Vector3& axis);

// Blend from a (t = 0) to b (t = 1): t is clamped to [0, 1], b is negated when it lies in the other
// hemisphere, and the componentwise blend is normalized.
Quaternion Lerp(const Quaternion& a, const Quaternion& b, float t);

}  // namespace engine::math
