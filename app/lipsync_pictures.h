// Pictures of a lip-sync analysis, painted by the library's visualization jobs.
#pragma once

#include <string>
#include <vector>

#include "app/lipsync_analyzer.h"

namespace app {

// The coefficients of every hop as a colour map (one row per hop, one column per coefficient),
// scaled between the smallest and largest finite coefficient; written as PNG. Returns the size.
std::pair<int, int> PaintCoefficients(const std::string& path, const std::vector<HopResult>& hops);

// The phoneme history as a texture: one column per hop, coloured by the phoneme scores through a
// palette (a hop below the gate has no colour), opaque in a bar whose height follows the hop's
// loudness; written as PNG.
std::pair<int, int> PaintPhonemeHistory(const std::string& path, const std::vector<HopResult>& hops,
                                        size_t phonemeCount, int height = 64);

}  // namespace app
