// Views of host-owned memory as the engine's array records.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/records.h"

namespace engine {

// A NativeArray over a vector the caller owns, with label None: the engine did not allocate the
// memory, so releasing the view releases nothing.
template <class T>
jobcore::NativeArray ArrayOf(std::vector<T>& values) {
    return {values.data(), static_cast<int32_t>(values.size()), jobcore::kAllocatorNone};
}

}  // namespace engine
