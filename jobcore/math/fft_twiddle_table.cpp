// The FFT's twiddle table (math/fft_twiddle_table.h), compiled once for both processor variants.
#include "math/fft_twiddle_table.h"

#include "fft_twiddle_table.gen.inc"

using jobcore::math::kFftTwiddleTableLength;
using jobcore::math::kFftTwiddleTablePadding;

// The generated values fill the first kFftTwiddleTableLength entries (a longer list does not
// compile; the generator checks the count), the padding stays zero.
alignas(64) const float jcFftTwiddleCosines[kFftTwiddleTableLength + kFftTwiddleTablePadding] = {
    JC_FFT_COSINES_VALUES};
alignas(64) const float jcFftTwiddleSines[kFftTwiddleTableLength + kFftTwiddleTablePadding] = {
    JC_FFT_SINES_VALUES};
