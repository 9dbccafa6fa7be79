// Distances and near-equality checks on the engine's value types, in double precision.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "math/types.h"

namespace springbone0_fixture {

inline double Distance(jobcore::Vector3 a, jobcore::Vector3 b) {
    const double x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

inline void ExpectNear(jobcore::Vector3 actual, jobcore::Vector3 expected,
                       float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Equal as rotations (q and -q are the same rotation).
inline void ExpectSameRotation(jobcore::Quaternion actual, jobcore::Quaternion expected,
                               float tolerance = 1e-6f) {
    const float dot = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z +
                      actual.w * expected.w;
    const float sign = dot < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(actual.x, sign * expected.x, tolerance);
    EXPECT_NEAR(actual.y, sign * expected.y, tolerance);
    EXPECT_NEAR(actual.z, sign * expected.z, tolerance);
    EXPECT_NEAR(actual.w, sign * expected.w, tolerance);
}

}  // namespace springbone0_fixture
