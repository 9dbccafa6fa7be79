// The baseline of the low-pass step: as many multiply-adds as a convolution makes, at full vector
// width and with nothing else. Each step broadcasts one tap and adds its products with eight
// vectors of consecutive inputs into eight accumulators (a multiply, then an add, as the kernels
// must), walking the taps and the inputs the way the convolution does, all in the first-level
// cache: the time the arithmetic of that many multiply-adds needs, without the convolution's
// bookkeeping (the start of the signal, the last outputs).
//
// Built twice from plain_multiply_adds.cpp: 8 lanes with the AVX2 flags, 4 lanes for SSE2.
#pragma once

#include <cstdint>

// Makes multiplyAdds multiply-adds (rounded up to whole steps) over taps[0, tapCount) and input,
// which must hold tapCount + multiplyAdds / tapCount + 64 floats; returns the sum of the
// accumulators so that the work cannot be dropped.
float PlainMultiplyAdds8(const float* taps, int32_t tapCount, const float* input,
                         int64_t multiplyAdds);
float PlainMultiplyAdds4(const float* taps, int32_t tapCount, const float* input,
                         int64_t multiplyAdds);
