// The FFT's twiddle table (math/fft_twiddle_table.h), compiled once for both processor variants.
#include "math/fft_twiddle_table.h"

#include "fft_twiddle_table.gen.inc"

alignas(64) const float jcFftTwiddleCosines[] = {JC_FFT_COSINES_VALUES};
alignas(64) const float jcFftTwiddleSines[] = {JC_FFT_SINES_VALUES};

static_assert(sizeof jcFftTwiddleCosines == sizeof(float) * jobcore::math::kFftTwiddleTableLength);
static_assert(sizeof jcFftTwiddleSines == sizeof(float) * jobcore::math::kFftTwiddleTableLength);
