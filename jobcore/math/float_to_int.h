// Float to int32 conversions without undefined behaviour, the way the processor converts: toward
// zero, or to nearest with ties to even; INT32_MIN for NaN and values outside the int32 range.
#pragma once

#include <emmintrin.h>
#include <stdint.h>

#include "base/variant.h"

namespace jobcore::JC_NS::math {

inline int32_t TruncateToInt(float x) {
    return _mm_cvttss_si32(_mm_set_ss(x));
}
inline int32_t RoundToInt(float x) {
    return _mm_cvtss_si32(_mm_set_ss(x));
}

}  // namespace jobcore::JC_NS::math
