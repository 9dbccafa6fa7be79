/*
 * Draws every series as a polyline on one white picture, sharing a vertical scale taken from all
 * finite values and spreading the steps of the longest series across the width inside a 4-pixel
 * margin. Each segment is drawn by sampling points along it.
 */
#include "app/line_plot.h"

#include <algorithm>
#include <cmath>

namespace app {

std::vector<uint32_t> PlotLines(const std::vector<std::vector<float>>& series, int width,
                                int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xffffffffu);
    float low = INFINITY, high = -INFINITY;
    size_t steps = 0;
    for (const auto& values : series) {
        steps = std::max(steps, values.size());
        for (float v : values)
            if (std::isfinite(v)) low = std::min(low, v), high = std::max(high, v);
    }
    // With fewer than two steps, or no finite value at all (low stays INFINITY), the white picture
    // is returned as is.
    if (steps < 2 || !(low <= high)) return pixels;
    // A constant value gets a range of 2 around it, so yOf never divides by zero.
    if (low == high) low -= 1, high += 1;
    const int margin = 4;
    auto xOf = [&](size_t k) {
        return margin + (width - 2 * margin - 1) * static_cast<double>(k) / (steps - 1);
    };
    auto yOf = [&](float v) {
        return height - 1 - margin - (height - 2 * margin - 1) * (v - low) / (high - low);
    };
    auto put = [&](int x, int y, uint32_t colour) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            pixels[static_cast<size_t>(y) * width + x] = colour;
    };
    for (size_t s = 0; s < series.size(); ++s) {
        // Hues around the colour wheel, fully opaque.
        const double hue = 6.0 * s / std::max<size_t>(1, series.size());
        auto channel = [&](double offset) {
            const double d = std::fabs(std::fmod(hue + offset, 6.0) - 3.0);
            return static_cast<uint32_t>(std::clamp(d - 1.0, 0.0, 1.0) * 200);
        };
        // Each channel is at most 200; series 0 (hue 0) comes out as red 200, green 0, blue 0.
        const uint32_t colour = channel(0) | channel(4) << 8 | channel(2) << 16 | 0xff000000u;
        const auto& values = series[s];
        for (size_t k = 1; k < values.size(); ++k) {
            // A value that is not finite breaks its line: both segments touching it are skipped.
            if (!std::isfinite(values[k - 1]) || !std::isfinite(values[k])) continue;
            const double x0 = xOf(k - 1), y0 = yOf(values[k - 1]), x1 = xOf(k), y1 = yOf(values[k]);
            // One more sample than the longest axis span keeps neighbouring points within a pixel,
            // so the segment has no gaps.
            const int n =
                static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))) + 1;
            for (int i = 0; i <= n; ++i)
                put(static_cast<int>(std::lround(x0 + (x1 - x0) * i / n)),
                    static_cast<int>(std::lround(y0 + (y1 - y0) * i / n)), colour);
        }
    }
    return pixels;
}

}  // namespace app
