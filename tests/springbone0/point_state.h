// The simulated state of VRM 0.x records as a list of floats, for bit-for-bit comparisons between
// runs whose records lie at different addresses (pointers are left out).
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "springbone0/point_records.h"
#include "support/value_checks.h"

namespace springbone0_fixture {

// Every field of the transform record but the parent link.
inline void AppendState(std::vector<float>& state,
                        const jobcore::springbone0::BlittableTransform& t) {
    using jobcore::springbone0::BlittableTransform;
    constexpr size_t first = offsetof(BlittableTransform, rotation);
    constexpr size_t last = offsetof(BlittableTransform, position) + sizeof(jobcore::Vector3);
    const size_t at = state.size();
    state.resize(at + (last - first) / sizeof(float));
    std::memcpy(state.data() + at, reinterpret_cast<const char*>(&t) + first, last - first);
}

// The tails of the point and the record of its transform.
inline void AppendState(std::vector<float>& state,
                        const jobcore::springbone0::BlittablePoint& point) {
    for (const jobcore::Vector3& v : {point.previousTail, point.currentTail})
        state.insert(state.end(), {v.x, v.y, v.z});
    AppendState(state, *point.transform);
}

using testing_support::SameBytes;

}  // namespace springbone0_fixture
