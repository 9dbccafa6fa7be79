/*
 * Supplies the host's vector, quaternion and 4×4 matrix math, with matrices stored column-major
 * and quaternions as x, y, z, w. TRS builds a matrix from translation, rotation and per-axis
 * scale, and LossyScaleOf and RotationOf read these back. When a matrix mirrors, the decomposition
 * folds it into a negative x scale and a flipped x axis, so TRS of the two results gives the same
 * 3×3 block. Degenerate input yields an identity quaternion or an all-zero matrix instead of NaN.
 */
#include "engine/engine_math.h"

#include <cmath>

namespace engine::math {

namespace {

// Element (row, column) sits at m[column*4 + row], so column 3 holds the translation; for example
// (1, 3) is m[13].
float& At(Matrix4x4& m, int row, int column) {
    return m.m[column * 4 + row];
}
float At(const Matrix4x4& m, int row, int column) {
    return m.m[column * 4 + row];
}

Vector3 Column(const Matrix4x4& m, int column) {
    return {At(m, 0, column), At(m, 1, column), At(m, 2, column)};
}
Quaternion Normalized(const Quaternion& q) {
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // The negated comparison also catches a NaN norm, so zero, NaN or infinite lengths all give
    // the identity instead of a division.
    if (!(n > 0.0f) || !std::isfinite(n)) return {0, 0, 0, 1};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

}  // namespace

Vector3 Subtract(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float Dot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const Vector3& v) {
    return std::sqrt(Dot(v, v));
}

// Hamilton product: rotating a vector by Multiply(a, b) applies b first, then a.
Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The rotation-matrix form of q·v·q⁻¹; only a unit q gives a pure rotation, other lengths also
// scale v.
Vector3 Rotate(const Quaternion& q, const Vector3& v) {
    const float x2 = q.x * 2, y2 = q.y * 2, z2 = q.z * 2;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2, xy = q.x * y2, xz = q.x * z2,
                yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    return {(1 - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
            (xy + wz) * v.x + (1 - (xx + zz)) * v.y + (yz - wx) * v.z,
            (xz - wy) * v.x + (yz + wx) * v.y + (1 - (xx + yy)) * v.z};
}

Matrix4x4 Identity() {
    Matrix4x4 m{};
    for (int i = 0; i < 4; ++i) At(m, i, i) = 1;
    return m;
}

// Column vectors are used, so MultiplyPoint(Multiply(a, b), p) applies b first.
Matrix4x4 Multiply(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += At(a, row, k) * At(b, k, column);
            At(r, row, column) = sum;
        }
    return r;
}

// p is taken as a point with w = 1, so column 3 is added. The bottom row is ignored and there is
// no perspective divide.
Vector3 MultiplyPoint(const Matrix4x4& m, const Vector3& p) {
    return {At(m, 0, 0) * p.x + At(m, 0, 1) * p.y + At(m, 0, 2) * p.z + At(m, 0, 3),
            At(m, 1, 0) * p.x + At(m, 1, 1) * p.y + At(m, 1, 2) * p.z + At(m, 1, 3),
            At(m, 2, 0) * p.x + At(m, 2, 1) * p.y + At(m, 2, 2) * p.z + At(m, 2, 3)};
}

// Each of the first three columns is a rotated unit axis times its scale. For example, the
// identity q with scale (2, 1, 1) gives column 0 = (2, 0, 0). Row 3 stays 0 in those columns.
Matrix4x4 TRS(const Vector3& position, const Quaternion& q, const Vector3& scale) {
    const Vector3 xAxis = Rotate(q, {1, 0, 0}), yAxis = Rotate(q, {0, 1, 0}),
                  zAxis = Rotate(q, {0, 0, 1});
    Matrix4x4 m{};
    const Vector3 axes[3] = {xAxis, yAxis, zAxis};
    const float scales[3] = {scale.x, scale.y, scale.z};
    for (int c = 0; c < 3; ++c) {
        At(m, 0, c) = axes[c].x * scales[c];
        At(m, 1, c) = axes[c].y * scales[c];
        At(m, 2, c) = axes[c].z * scales[c];
    }
    At(m, 0, 3) = position.x;
    At(m, 1, 3) = position.y;
    At(m, 2, 3) = position.z;
    At(m, 3, 3) = 1;
    return m;
}

Matrix4x4 Inverse(const Matrix4x4& m) {
    // Cofactor expansion: inverse = adjugate / determinant.
    double a[16];
    for (int i = 0; i < 16; ++i) a[i] = m.m[i];
    double inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] +
             a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] -
             a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] +
             a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] -
              a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] -
             a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] +
             a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] -
             a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] +
              a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] -
             a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] +
              a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] -
              a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] -
             a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // Laplace expansion down stored column 0 (a[0..3]), reusing the cofactors already in inv[0],
    // inv[4], inv[8] and inv[12].
    const double determinant = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    Matrix4x4 r{};
    // A singular or non-finite matrix yields all zeros, not the identity.
    if (determinant == 0.0 || !std::isfinite(determinant)) return r;
    for (int i = 0; i < 16; ++i) r.m[i] = static_cast<float>(inv[i] / determinant);
    return r;
}

namespace {

// The 3 × 3 block's determinant sign: a mirroring block has a negative one.
bool Mirrors(const Matrix4x4& m) {
    // Triple product of the columns. With scale (-1, 1, 1), column 0 is (-1, 0, 0); crossed with
    // (0, 1, 0) it gives (0, 0, -1), and the dot with (0, 0, 1) is -1, so the block mirrors.
    return Dot(Cross(Column(m, 0), Column(m, 1)), Column(m, 2)) < 0;
}

}  // namespace

// Column lengths are never negative, so a mirror is always reported on x. For example, scale (1,
// -1, 1) with no rotation comes back as (-1, 1, 1), and RotationOf returns a half-turn about z so
// that the product still matches.
Vector3 LossyScaleOf(const Matrix4x4& m) {
    Vector3 s{Length(Column(m, 0)), Length(Column(m, 1)), Length(Column(m, 2))};
    if (Mirrors(m)) s.x = -s.x;
    return s;
}

Quaternion RotationOf(const Matrix4x4& m) {
    Vector3 axes[3];
    for (int c = 0; c < 3; ++c) {
        const Vector3 column = Column(m, c);
        const float length = Length(column);
        // A zero-length column (zero scale on that axis) has no direction, so the identity is
        // returned.
        if (!(length > 0.0f)) return {0, 0, 0, 1};
        axes[c] = {column.x / length, column.y / length, column.z / length};
    }
    // Negating the x axis turns a mirroring set of axes into a proper rotation, consistent with
    // the negative x scale from LossyScaleOf.
    if (Mirrors(m)) axes[0] = {-axes[0].x, -axes[0].y, -axes[0].z};
    // r[row][column] of the rotation matrix with the axes as columns.
    const float r00 = axes[0].x, r10 = axes[0].y, r20 = axes[0].z;
    const float r01 = axes[1].x, r11 = axes[1].y, r21 = axes[1].z;
    const float r02 = axes[2].x, r12 = axes[2].y, r22 = axes[2].z;
    Quaternion q;
    // The branch follows the largest of the trace and the diagonal entries, which keeps s away
    // from zero. For a half-turn about z the diagonal is (-1, -1, 1), so the last branch runs with
    // s = 4 and gives q = (0, 0, 1, 0).
    const float trace = r00 + r11 + r22;
    if (trace > 0) {
        const float s = std::sqrt(trace + 1.0f) * 2;
        q = {(r21 - r12) / s, (r02 - r20) / s, (r10 - r01) / s, 0.25f * s};
    } else if (r00 > r11 && r00 > r22) {
        const float s = std::sqrt(1.0f + r00 - r11 - r22) * 2;
        q = {0.25f * s, (r01 + r10) / s, (r02 + r20) / s, (r21 - r12) / s};
    } else if (r11 > r22) {
        const float s = std::sqrt(1.0f + r11 - r00 - r22) * 2;
        q = {(r01 + r10) / s, 0.25f * s, (r12 + r21) / s, (r02 - r20) / s};
    } else {
        const float s = std::sqrt(1.0f + r22 - r00 - r11) * 2;
        q = {(r02 + r20) / s, (r12 + r21) / s, 0.25f * s, (r10 - r01) / s};
    }
    return Normalized(q);
}

Quaternion FromToRotation(const Vector3& from, const Vector3& to) {
    const float fromLength = Length(from), toLength = Length(to);
    if (!(fromLength > 0.0f) || !(toLength > 0.0f)) return {0, 0, 0, 1};
    const Vector3 f{from.x / fromLength, from.y / fromLength, from.z / fromLength};
    const Vector3 t{to.x / toLength, to.y / toLength, to.z / toLength};
    const float d = Dot(f, t);
    // Nearly parallel directions give the identity.
    if (d >= 1.0f - 1e-7f) return {0, 0, 0, 1};
    // For opposite directions the cross product vanishes, so the axis is any perpendicular: the
    // cross with x, or with y when from lies along x. w = 0 makes it a half-turn.
    if (d <= -1.0f + 1e-7f) {
        Vector3 axis = Cross(f, {1, 0, 0});
        if (Length(axis) < 1e-6f) axis = Cross(f, {0, 1, 0});
        const float l = Length(axis);
        return {axis.x / l, axis.y / l, axis.z / l, 0};
    }
    const Vector3 c = Cross(f, t);
    // Normalizing (cross, 1 + d) halves the angle. For example, from (1, 0, 0) to (0, 1, 0) gives
    // (0, 0, 1, 1)/√2, which is 90° about z.
    return Normalized({c.x, c.y, c.z, 1.0f + d});  // half-way quaternion
}

Quaternion Inverse(const Quaternion& q) {
    // The conjugate; it equals the inverse only for unit quaternions.
    return {-q.x, -q.y, -q.z, q.w};
}

Quaternion FromEulerRadians(const Vector3& e) {
    auto about = [](float angle, float x, float y, float z) {
        // Each factor is a turn about one unit axis: the sine and cosine of half the angle, with e
        // in radians.
        const float s = std::sin(angle * 0.5f), c = std::cos(angle * 0.5f);
        return Quaternion{x * s, y * s, z * s, c};
    };
    // z first, then x, then y: q = qy · qx · qz
    return Multiply(Multiply(about(e.y, 0, 1, 0), about(e.x, 1, 0, 0)), about(e.z, 0, 0, 1));
}

Quaternion AngleAxis(float degrees, const Vector3& axis) {
    const float length = Length(axis);
    if (!(length > 0.0f)) return {0, 0, 0, 1};
    const float half = degrees * 0.5f * static_cast<float>(M_PI / 180.0);
    // Dividing the sine by the axis length normalizes the axis in the same step. For example, 90°
    // about (0, 0, 2) gives (0, 0, 0.7071, 0.7071).
    const float s = std::sin(half) / length;
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

Quaternion Lerp(const Quaternion& a, const Quaternion& b, float t) {
    // t is clamped to [0, 1]. A NaN t is kept, because fmax would replace it with 0, and it then
    // leads Normalized to return the identity.
    t = std::isnan(t) ? t : std::fmin(1.0f, std::fmax(0.0f, t));
    // q and -q are the same rotation; negating b when the dot product is negative makes the blend
    // take the shorter arc.
    const float sign = (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w) < 0 ? -1.0f : 1.0f;
    return Normalized({a.x + (sign * b.x - a.x) * t, a.y + (sign * b.y - a.y) * t,
                       a.z + (sign * b.z - a.z) * t, a.w + (sign * b.w - a.w) * t});
}

}  // namespace engine::math
