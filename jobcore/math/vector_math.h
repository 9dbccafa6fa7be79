// Arithmetic on the engine's value types, in single precision and in the operation order the
// kernels rely on (every sum written out as it is evaluated). Compiled into each variant.
#pragma once

#include "base/variant.h"
#include "math/types.h"

namespace jobcore::JC_NS::math {

inline Vector3 operator+(Vector3 a, Vector3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector3 operator-(Vector3 a, Vector3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3 operator-(Vector3 a) {
    return {-a.x, -a.y, -a.z};
}
inline Vector3 operator*(Vector3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline Vector3 operator*(float s, Vector3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
inline Vector3 operator/(Vector3 a, float s) {
    return {a.x / s, a.y / s, a.z / s};
}

// (x·x' + y·y') + z·z'
inline float Dot(Vector3 a, Vector3 b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}
inline Vector3 Cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float SquaredLength(Vector3 v) {
    return Dot(v, v);
}
inline float Length(Vector3 v) {
    return __builtin_sqrtf(SquaredLength(v));
}

// v / |v| when |v| > 1e-5, else the zero vector. Exact (one division per component).
inline Vector3 Normalize(Vector3 v) {
    const float length = Length(v);
    if (length > 1e-5f) return v / length;
    return {0.0f, 0.0f, 0.0f};
}

// Hamilton product a·b: b acts first.
inline Quaternion operator*(Quaternion a, Quaternion b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline constexpr Quaternion kIdentityRotation{0.0f, 0.0f, 0.0f, 1.0f};

// v rotated by q with the engine's formula (q is not normalized first); each row summed as
// (first + second) + third.
inline Vector3 Rotate(Quaternion q, Vector3 v) {
    const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    return {((1.0f - (yy + zz)) * v.x + (xy - wz) * v.y) + (xz + wy) * v.z,
            ((xy + wz) * v.x + (1.0f - (xx + zz)) * v.y) + (yz - wx) * v.z,
            ((xz - wy) * v.x + (yz + wx) * v.y) + (1.0f - (xx + yy)) * v.z};
}

// Element mRC (row R, column C) of a column-major matrix.
inline float At(const Matrix4x4& m, int row, int column) {
    return m.m[column * 4 + row];
}

// M applied to (p, 1), without perspective division.
inline Vector3 ApplyAffine(const Matrix4x4& m, Vector3 p) {
    return {((At(m, 0, 0) * p.x + At(m, 0, 1) * p.y) + At(m, 0, 2) * p.z) + At(m, 0, 3),
            ((At(m, 1, 0) * p.x + At(m, 1, 1) * p.y) + At(m, 1, 2) * p.z) + At(m, 1, 3),
            ((At(m, 2, 0) * p.x + At(m, 2, 1) * p.y) + At(m, 2, 2) * p.z) + At(m, 2, 3)};
}

// M applied to (p, 1), x, y and z divided by m30·px + m31·py + m32·pz + m33.
inline Vector3 ApplyProjective(const Matrix4x4& m, Vector3 p) {
    const Vector3 affine = ApplyAffine(m, p);
    const float w = ((At(m, 3, 0) * p.x + At(m, 3, 1) * p.y) + At(m, 3, 2) * p.z) + At(m, 3, 3);
    return {affine.x / w, affine.y / w, affine.z / w};
}

// The upper-left 3 × 3 part of M applied to v.
inline Vector3 ApplyLinear(const Matrix4x4& m, Vector3 v) {
    return {(At(m, 0, 0) * v.x + At(m, 0, 1) * v.y) + At(m, 0, 2) * v.z,
            (At(m, 1, 0) * v.x + At(m, 1, 1) * v.y) + At(m, 1, 2) * v.z,
            (At(m, 2, 0) * v.x + At(m, 2, 1) * v.y) + At(m, 2, 2) * v.z};
}

// lhs × rhs: column j of the result is lhs applied to column j of rhs (each element summed from
// the first term to the fourth).
inline Matrix4x4 operator*(const Matrix4x4& lhs, const Matrix4x4& rhs) {
    Matrix4x4 result;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            result.m[column * 4 + row] =
                ((At(lhs, row, 0) * At(rhs, 0, column) + At(lhs, row, 1) * At(rhs, 1, column)) +
                 At(lhs, row, 2) * At(rhs, 2, column)) +
                At(lhs, row, 3) * At(rhs, 3, column);
    return result;
}

}  // namespace jobcore::JC_NS::math
