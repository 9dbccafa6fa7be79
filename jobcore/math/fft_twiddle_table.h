// The FFT's twiddle factors of the power-of-two sizes, computed at build time with the same angle
// expression and the same SLEEF forms as the transform itself (jobcore/gen/generate_constants.cpp),
// so that a depth of such a size reads its twiddles instead of evaluating sines and cosines.
//
// Size s (2, 4, ..., kFftTwiddleTableMaxSize) lies at offset s / 2 − 1: entry k < s / 2 holds
// cos and sin of (float(k) × −6.2831855) / float(s). After the last size come
// kFftTwiddleTablePadding zeros, so that a vector load at any entry stays inside the array. The
// table is plain read-only data, the same for both processor variants.
#pragma once

#include <stdint.h>

namespace jobcore::math {

inline constexpr int32_t kFftTwiddleTableMaxSize = 4096;
// The sizes' halves summed: 1 + 2 + ... + kFftTwiddleTableMaxSize / 2.
inline constexpr int32_t kFftTwiddleTableLength = kFftTwiddleTableMaxSize - 1;
inline constexpr int32_t kFftTwiddleTablePadding = 8;

}  // namespace jobcore::math

extern "C" __attribute__((visibility("hidden"))) const float jcFftTwiddleCosines[];
extern "C" __attribute__((visibility("hidden"))) const float jcFftTwiddleSines[];
