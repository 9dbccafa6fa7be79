// The two trivial EntryPoints: the first targets that prove a call reaches a kernel end to end.
#pragma once

#include <stdint.h>

#include "base/variant.h"

namespace jobcore::JC_NS::trivial {

inline int32_t ReturnOne() {
    return 1;
}

inline void DoNothing() {}

}  // namespace jobcore::JC_NS::trivial
