// Pictures of a lip-sync analysis, painted by the library's visualization jobs.
#pragma once

#include <string>
#include <vector>

#include "app/lipsync_analyzer.h"
#include "app/png_file.h"

namespace app {

// The most hops the pictures show: one row (coefficients) or one column (phoneme history) per hop,
// and PNG readers take no more than kMaxPngSide pixels on a side. At the default hop of 10.7 ms
// that is about 2 h 58 min of sound.
constexpr int64_t kMaxPictureHops = kMaxPngSide;

// The coefficients of every hop as a colour map (one row per hop, one column per coefficient),
// scaled between the smallest and largest finite coefficient; written as PNG. Returns the size.
// More than kMaxPictureHops hops are refused (WorkError), as the phoneme history refuses them.
std::pair<int, int> PaintCoefficients(const std::string& path, const std::vector<HopResult>& hops);

// The phoneme history as a texture: one column per hop, coloured by the phoneme scores through a
// palette (a hop below the gate has no colour), opaque in a bar whose height follows the hop's
// loudness; written as PNG.
std::pair<int, int> PaintPhonemeHistory(const std::string& path, const std::vector<HopResult>& hops,
                                        size_t phonemeCount, int height = 64);

}  // namespace app
