// The colour-map and history-texture jobs on small pictures with known pixels.
#include <cmath>
#include <limits>

#include "lipsync_test_support.h"

namespace {

namespace ref = lipsync_reference;
using jobcore::lipsync::ColorMapJob;
using jobcore::lipsync::HistoryTextureJob;
using jobcore::lipsync::RgbaFloat;
using lipsync_test::ArrayOf;
using lipsync_test::LibraryTargets;
using lipsync_test::RunJob;
using lipsync_test::Target;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Fill for every output buffer before a job runs: a pixel that still holds it afterwards was never
// written.
constexpr uint32_t kUnwritten = 0xdeadbeefu;

// Packs four channel bytes with red in the lowest byte and alpha in the highest, so Pixel(255,
// 128, 0, 0) is 0x000080ff; nothing is masked, so a channel above 255 would spill into the next
// one.
uint32_t Pixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

std::vector<uint32_t> PaintColorMap(const Target& target, std::vector<float> values, int32_t width,
                                    int32_t height, float minValue, float maxValue) {
    // One pixel per value rather than width × height, so the calls with an empty or negative size
    // still own a buffer whose canaries can be checked.
    std::vector<uint32_t> pixels(values.size(), kUnwritten);
    ColorMapJob job{ArrayOf(pixels), ArrayOf(values), width, height, minValue, maxValue};
    RunJob(target, &ref::PaintColorMap, job);
    return pixels;
}

// With the range 0 to 1, the values 0, 0.5 and 1 must give purple, green and red; the reversed
// second row shows that each pixel follows its own value, not its column.
TEST(ColorMapJob, RunsFromPurpleThroughGreenToRed) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kColorMapJob)) {
        // a 3 × 2 grid, the second row repeating the first backwards
        const auto pixels =
            PaintColorMap(target, {0.0f, 0.5f, 1.0f, 1.0f, 0.5f, 0.0f}, 3, 2, 0.0f, 1.0f);
        const uint32_t purple = Pixel(128, 0, 128, 255), green = Pixel(0, 255, 128, 255),
                       red = Pixel(255, 0, 0, 255);
        EXPECT_EQ(pixels, (std::vector<uint32_t>{purple, green, red, red, green, purple}))
            << target.Name();
    }
}

TEST(ColorMapJob, AnEmptyRangeOrANaNValuePaintsTheLastSegmentsNaNColour) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kColorMapJob)) {
        // Minimum and maximum are both 1 here, and both the in-range 0.25 and the out-of-range 2.0
        // must get the same colour as the NaN value below.
        EXPECT_EQ(PaintColorMap(target, {0.25f, 2.0f}, 2, 1, 1.0f, 1.0f),
                  std::vector<uint32_t>(2, Pixel(0, 0, 128, 255)));
        EXPECT_EQ(PaintColorMap(target, {kNaN}, 1, 1, 0.0f, 1.0f),
                  std::vector<uint32_t>{Pixel(0, 0, 128, 255)});
    }
}

TEST(ColorMapJob, NothingIsPaintedWithoutRowsOrColumns) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kColorMapJob)) {
        // Zero width, zero height and a negative width must each leave both canary pixels in
        // place, even though two values are supplied.
        for (auto [width, height] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-1, 2}})
            EXPECT_EQ(PaintColorMap(target, {0.1f, 0.2f}, width, height, 0.0f, 1.0f),
                      std::vector<uint32_t>(2, kUnwritten));
    }
}

struct History {
    std::vector<RgbaFloat> palette;
    std::vector<float> weights, levels;
    // Each column owns weightsPerColumn consecutive weights: with 3 per column, column 1 reads
    // weights 3 to 5.
    int32_t width, height, weightsPerColumn;
    float smoothing;

    std::vector<uint32_t> Paint(const Target& target) {
        // At least one pixel even when width or height is zero or less, so the empty-size tests
        // still have a canary to check.
        std::vector<uint32_t> pixels(static_cast<size_t>(std::max(width, 1) * std::max(height, 1)),
                                     kUnwritten);
        HistoryTextureJob job{ArrayOf(pixels), ArrayOf(palette), ArrayOf(weights), ArrayOf(levels),
                              width,           height,           weightsPerColumn, smoothing};
        RunJob(target, &ref::PaintHistoryTexture, job);
        return pixels;
    }
};

// Height 4: d² is 1, 0.25, 0, 0.25 for rows 0 to 3, so a level of 0.25 leaves only row 0 clear.
TEST(HistoryTextureJob, TheOpaqueBarFollowsTheLevel) {
    // Per column, level 0.25 leaves row 0 clear, 1.0 keeps every row opaque, -0.5 leaves every row
    // clear and NaN keeps every row opaque.
    for (const Target& target : LibraryTargets(lipsync_test::id::kHistoryTextureJob)) {
        History history{
            {{1.0f, 0.5f, 0.0f, 1.0f}}, {1, 1, 1, 1}, {0.25f, 1.0f, -0.5f, kNaN}, 4, 4, 1, 1.0f};
        const auto pixels = history.Paint(target);
        // Channels 1.0, 0.5 and 0.0 become 255, 128 (127.5 rounded up) and 0; the alpha byte is 0
        // where the bar does not reach, even though the palette's alpha is 1.
        const uint32_t colour = Pixel(255, 128, 0, 0);
        const uint32_t opaque = colour | 0xff000000u;
        EXPECT_EQ(pixels, (std::vector<uint32_t>{colour, opaque, colour, opaque,    // row 0
                                                 opaque, opaque, colour, opaque,    // row 1
                                                 opaque, opaque, colour, opaque,    // row 2
                                                 opaque, opaque, colour, opaque}))  // row 3
            << target.Name();
    }
}

TEST(HistoryTextureJob, MixesThePaletteCyclicallyAndSmoothsFromBlack) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kHistoryTextureJob)) {
        // two palette entries, three weights per column: weight 2 uses entry 0 again
        History history{{{0.5f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}},
                        {0.5f, 0.25f, 1.0f, 0.0f, 0.0f, 0.0f},
                        {1.0f, 1.0f},
                        2,
                        1,
                        3,
                        1.0f};
        // Column 0 mixes 1.5 × entry 0 plus 0.25 × entry 1 = (0.75, 0.25, 0), giving bytes 191 and
        // 64; column 1 has only zero weights and stays black.
        EXPECT_EQ(history.Paint(target),
                  (std::vector<uint32_t>{Pixel(191, 64, 0, 255), Pixel(0, 0, 0, 255)}))
            << target.Name();
        history.smoothing = 0.5f;  // column 0 halfway from black, column 1 halfway back to black
        // Column 0 becomes 0.5 × (0.75, 0.25) = (0.375, 0.125), bytes 96 and 32; column 1 moves
        // halfway from that towards black, (0.1875, 0.0625), bytes 48 and 16.
        EXPECT_EQ(history.Paint(target),
                  (std::vector<uint32_t>{Pixel(96, 32, 0, 255), Pixel(48, 16, 0, 255)}))
            << target.Name();
        history.smoothing = 0.0f;
        // With smoothing 0 no column moves away from the black start.
        EXPECT_EQ(history.Paint(target), std::vector<uint32_t>(2, Pixel(0, 0, 0, 255)))
            << target.Name();
    }
}

TEST(HistoryTextureJob, ChannelBytesClampAndTurnNaNAndNegativesIntoZero) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kHistoryTextureJob)) {
        // Red -0.5, green NaN and blue 3.0 must become bytes 0, 0 and 255; alpha comes from the
        // level bar, which covers the only row.
        History history{{{-0.5f, kNaN, 3.0f, 1.0f}}, {1.0f}, {1.0f}, 1, 1, 1, 1.0f};
        EXPECT_EQ(history.Paint(target), std::vector<uint32_t>{Pixel(0, 0, 255, 255)})
            << target.Name();
    }
}

// Division by an empty palette is not defined; this library mixes no colour instead.
TEST(HistoryTextureJob, AnEmptyPaletteMixesToBlack) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kHistoryTextureJob)) {
        // Two weights but no palette entries: the one pixel is black and still opaque, since level
        // 1 fills the row.
        History history{{}, {1.0f, 1.0f}, {1.0f}, 1, 1, 2, 1.0f};
        EXPECT_EQ(history.Paint(target), std::vector<uint32_t>{Pixel(0, 0, 0, 255)})
            << target.Name();
    }
}

TEST(HistoryTextureJob, NothingIsPaintedWithoutRowsOrColumns) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kHistoryTextureJob)) {
        // Height 0, then width 0: Paint still allocates one pixel, and it must keep its canary.
        History noRows{{{1, 1, 1, 1}}, {1.0f}, {1.0f}, 1, 0, 1, 1.0f};
        EXPECT_EQ(noRows.Paint(target), std::vector<uint32_t>{kUnwritten});
        History noColumns{{{1, 1, 1, 1}}, {1.0f}, {1.0f}, 0, 1, 1, 1.0f};
        EXPECT_EQ(noColumns.Paint(target), std::vector<uint32_t>{kUnwritten});
    }
}

}  // namespace
