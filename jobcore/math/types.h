// The engine's value types as they lie in memory. Plain records only: the arithmetic on them lives
// in math/vector_math.h, inside each processor variant's namespace.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace jobcore {

struct Vector2 {
    float x, y;
};

struct Vector3 {
    float x, y, z;
};

struct Quaternion {
    float x, y, z, w;
};

// Sixteen floats in column-major order: m00 m10 m20 m30 m01 ... m33 (mRC is row R, column C).
struct Matrix4x4 {
    float m[16];
};

static_assert(sizeof(Vector2) == 8 && alignof(Vector2) == 4);
static_assert(sizeof(Vector3) == 12 && alignof(Vector3) == 4);
static_assert(sizeof(Quaternion) == 16 && alignof(Quaternion) == 4);
static_assert(sizeof(Matrix4x4) == 64 && alignof(Matrix4x4) == 4);

}  // namespace jobcore
