// Sample-rate conversion with a windowed-sinc low-pass: what a recording made at one rate would
// have been at another, for the short synthesized sounds of the built-in profiles.
#pragma once

#include <vector>

namespace app {

// The samples at toRate: each output sample is the input interpolated by a Blackman-windowed
// sinc whose cut-off lies a little below half the lower of the two rates, so that a conversion
// down removes what the new rate cannot carry and one up adds nothing above the old rate's band.
// O(output × 32 × max(1, fromRate / toRate)).
std::vector<float> ResampleBandLimited(const std::vector<float>& input, int fromRate, int toRate);

}  // namespace app
