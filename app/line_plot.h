// A line plot as an RGBA picture: each series a polyline in its own colour on a white ground,
// scaled together to fit.
#pragma once

#include <cstdint>
#include <vector>

namespace app {

// Pixels (red in the low byte) of width × height; series[i][k] is the value of series i at
// step k, drawn from left to right.
std::vector<uint32_t> PlotLines(const std::vector<std::vector<float>>& series, int width,
                                int height);

}  // namespace app
