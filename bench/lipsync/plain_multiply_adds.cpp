// PlainMultiplyAdds<LANES> (plain_multiply_adds.h), compiled once per vector width with clang's
// vector extensions: LANES = 8 with the AVX2 flags, 4 for SSE2, and no contraction into FMA.
#include "plain_multiply_adds.h"

#include <cstring>

#define PLAIN_NAME_(lanes) PlainMultiplyAdds##lanes
#define PLAIN_NAME(lanes) PLAIN_NAME_(lanes)

namespace {

constexpr int kLanes = LANES;
typedef float Vector __attribute__((vector_size(4 * kLanes), aligned(4)));

}  // namespace

float PLAIN_NAME(LANES)(const float* taps, int32_t tapCount, const float* input,
                        int64_t multiplyAdds) {
    constexpr int64_t kPerStep = 8 * kLanes;
    const int64_t steps = (multiplyAdds + kPerStep - 1) / kPerStep;
    Vector sums[8] = {};
    // Blocks of kPerStep outputs: every tap of the block's steps times its inputs.
    const auto block = [&](int64_t index, int32_t tapSteps) {
        const float* blockInput = input + tapCount + index * kPerStep;
        for (int32_t t = 0; t < tapSteps; ++t) {
            Vector w;
            for (int lane = 0; lane < kLanes; ++lane) w[lane] = taps[t];
            const float* x = blockInput - t;
            for (int g = 0; g < 8; ++g) {
                Vector in;
                std::memcpy(&in, x + g * kLanes, sizeof in);
                sums[g] = w * in + sums[g];
            }
        }
    };
    const int64_t fullBlocks = steps / tapCount;
    for (int64_t b = 0; b < fullBlocks; ++b) block(b, tapCount);
    block(fullBlocks, static_cast<int32_t>(steps % tapCount));
    float total = 0.0f;
    for (const Vector& sum : sums)
        for (int lane = 0; lane < kLanes; ++lane) total += sum[lane];
    return total;
}
