// The two jobs that paint analysis results into Rgba32 pixel buffers: a colour map of a grid of
// values, and a history texture with one column per history entry.
//
// Channel bytes: byte(v) = 0 when v < 0 or v is NaN, else the integer nearest to min(v, 1) × 255
// (ties to even). A pixel word is red | green << 8 | blue << 16 | alpha << 24.
#pragma once

#include <stdint.h>

#include "lipsync/records.h"
#include "math/simd.h"

namespace jobcore::JC_NS::lipsync {

using namespace ::jobcore::lipsync;
using namespace simd;

inline uint32_t ChannelByte(float v) {
    if (!(v >= 0.0f)) return 0;
    return static_cast<uint32_t>(RoundToInt((v < 1.0f ? v : 1.0f) * 255.0f));
}

inline Ints ChannelBytes(Floats v) {
    const Ints rounded = RoundToInt(Min(v, Splat(1.0f)) * Splat(255.0f));
    return AndInt(rounded, AsInts(GreaterOrEqual(v, Splat(0.0f))));  // 0 for negatives and NaN
}

// The rainbow colour of each value, for values[i] of a group:
//   t = ((v − minValue) / (maxValue − minValue)) × 3.1415927, hue = (1 − (1 − cos t) × 0.5) × 5;
//   m = hue when |hue| < 2, else hue − 2 × trunc(hue × 0.5); ramp = 1 − |m − 1|;
//   hue < 1: (1, ramp, 0); < 2: (ramp, 1, 0); < 3: (0, 1, ramp); < 4: (0, ramp, 1);
//   otherwise, NaN included: (ramp × 0.5, 0, 0.5); alpha 255.
// The remainder is exact in single precision (it is a remainder by 2 of a float, always
// representable), so it equals the same remainder taken in double precision and rounded back.
inline Ints ColorMapPixels(Floats v, float minValue, float maxValue) {
    const Floats one = Splat(1.0f), zero = Splat(0.0f);
    const Floats t = ((v - Splat(minValue)) / Splat(maxValue - minValue)) * Splat(kPi);
    const Floats hue = (one - (one - Cos(t)) * Splat(0.5f)) * Splat(5.0f);
    const Floats wholeHalves = ToFloat(TruncateToInt(hue * Splat(0.5f)));
    const Floats m = Select(Less(Abs(hue), Splat(2.0f)), hue, hue - Splat(2.0f) * wholeHalves);
    const Floats ramp = one - Abs(m - one);

    const Floats below1 = Less(hue, one), below2 = Less(hue, Splat(2.0f));
    const Floats below3 = Less(hue, Splat(3.0f)), below4 = Less(hue, Splat(4.0f));
    Floats red = Select(below4, zero, ramp * Splat(0.5f));
    red = Select(below2, ramp, red);
    red = Select(below1, one, red);
    Floats green = Select(below4, ramp, zero);
    green = Select(below3, one, green);
    green = Select(below1, ramp, green);
    Floats blue = Select(below4, one, Splat(0.5f));
    blue = Select(below3, ramp, blue);
    blue = Select(below2, zero, blue);
    return OrInt(
        OrInt(ChannelBytes(red), ShiftLeft(ChannelBytes(green), 8)),
        OrInt(ShiftLeft(ChannelBytes(blue), 16), SplatInt(static_cast<int32_t>(0xff000000u))));
}

// pixels[i] = the rainbow colour of values[i] for the width × height entries, a row at a time.
// Nothing unless width and height are positive.
inline void PaintColorMap(ColorMapJob& job) {
    if (!(job.height > 0 && job.width > 0)) return;
    const float* values = static_cast<const float*>(job.values.buffer);
    uint32_t* pixels = static_cast<uint32_t*>(job.pixels.buffer);
    for (int32_t y = 0; y < job.height; ++y) {
        const int64_t row = static_cast<int64_t>(y) * job.width;
        ForEachGroup(job.width, [&](int32_t first, int32_t count) {
            const Floats v = LoadGroup(values + row + first, count);
            StoreIntGroup(pixels + row + first, ColorMapPixels(v, job.minValue, job.maxValue),
                          count);
        });
    }
}

// For each column x in order: the palette mix Σ weightHistory[x × weightsPerColumn + c] ×
// palette[c mod paletteLength] (c increasing from 0, per channel), smoothed into the running colour
// s = s + (mix − s) × smoothing (black at the start of every run), and painted in every row y with
// alpha 0 where levelHistory[x] < d², d = (float(y) − height / 2) / (height / 2), else 255.
// Nothing unless width and height are positive. An empty palette mixes to black.
//
// The column colours are computed a chunk of columns at a time, then painted row by row, so each
// row's pixels of the chunk are written side by side.
inline void PaintHistoryTexture(HistoryTextureJob& job) {
    if (!(job.width > 0 && job.height > 0)) return;
    const int32_t width = job.width, height = job.height, weightsPerColumn = job.weightsPerColumn;
    const RgbaFloat* palette = static_cast<const RgbaFloat*>(job.palette.buffer);
    const uint32_t paletteLength = static_cast<uint32_t>(job.palette.length);
    const float* weights = static_cast<const float*>(job.weightHistory.buffer);
    const float* levels = static_cast<const float*>(job.levelHistory.buffer);
    uint32_t* pixels = static_cast<uint32_t*>(job.pixels.buffer);
    const float halfHeight = static_cast<float>(height) * 0.5f;
    float sr = 0.0f, sg = 0.0f, sb = 0.0f;

    constexpr int32_t kChunk = 64;
    alignas(32) int32_t colours[kChunk] = {};
    for (int32_t chunkStart = 0; chunkStart < width; chunkStart += kChunk) {
        const int32_t columns = width - chunkStart < kChunk ? width - chunkStart : kChunk;
        for (int32_t k = 0; k < columns; ++k) {
            const float* columnWeights =
                weights + static_cast<int64_t>(chunkStart + k) * weightsPerColumn;
            float r = 0.0f, g = 0.0f, b = 0.0f;
            for (int32_t c = 0; paletteLength != 0 && c < weightsPerColumn; ++c) {
                const RgbaFloat& entry = palette[static_cast<uint32_t>(c) % paletteLength];
                r = r + columnWeights[c] * entry.r;
                g = g + columnWeights[c] * entry.g;
                b = b + columnWeights[c] * entry.b;
            }
            sr = sr + (r - sr) * job.smoothing;
            sg = sg + (g - sg) * job.smoothing;
            sb = sb + (b - sb) * job.smoothing;
            colours[k] = static_cast<int32_t>(ChannelByte(sr) | ChannelByte(sg) << 8 |
                                              ChannelByte(sb) << 16);
        }
        for (int32_t y = 0; y < height; ++y) {
            const float d = (static_cast<float>(y) - halfHeight) / halfHeight;
            const Floats dSquared = Splat(d * d);
            uint32_t* row = pixels + static_cast<int64_t>(y) * width + chunkStart;
            ForEachGroup(columns, [&](int32_t first, int32_t count) {
                const Floats level = LoadGroup(levels + chunkStart + first, count);
                const Ints transparent = AsInts(Less(level, dSquared));  // false for a NaN level
                const Ints alpha =
                    AndNotInt(transparent, SplatInt(static_cast<int32_t>(0xff000000u)));
                StoreIntGroup(row + first, OrInt(LoadInts(colours + first), alpha), count);
            });
        }
    }
}

}  // namespace jobcore::JC_NS::lipsync
