// The figures as a person sees them: drawn from small inputs, the PNG checked for its size, ink in
// the plot area and colours that keep the painted values exactly, the SVG for its text, and the
// SVG of a fixed figure for its bytes. Also what a long analysis becomes, and which side of a
// triangle the model preview shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "app/errors.h"
#include "app/figure.h"
#include "app/lipsync_figure.h"
#include "app/model_preview.h"
#include "support/sha256.h"
#include "tools/output_files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Contents;
using testing_support::PngPixels;

class Figures : public testing_support::TemporaryFolderTest {};

// Every text of an SVG document, unescaped.
std::set<std::string> SvgTexts(const std::string& svg) {
    std::set<std::string> texts;
    const std::regex text("<text[^>]*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
         ++it) {
        std::string value = (*it)[1];
        for (const auto& [escaped, plain] :
             {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
            for (size_t at; (at = value.find(escaped)) != std::string::npos;)
                value.replace(at, std::string(escaped).size(), plain);
        texts.insert(value);
    }
    return texts;
}

// A short analysis: `hops` hops of 10 ms, coefficient c of hop h worth c + h / 10, voiced (vowel
// h mod 3) except every fourth hop, which is silence.
app::LipSyncTrace ShortTrace(int hops) {
    app::LipSyncTrace trace({"a", "i", "u"}, 0.01, -50);
    for (int h = 0; h < hops; ++h) {
        app::HopResult hop;
        hop.seconds = 0.01 * (h + 1);
        hop.gated = h % 4 == 3;
        hop.volume = hop.gated ? 0.001f : 0.1f;
        hop.phonemeIndex = hop.gated ? -1 : h % 3;
        for (int c = 0; c < 4; ++c) hop.coefficients.push_back(c + h / 10.0f);
        trace.Add(hop);
    }
    return trace;
}

uint32_t RgbOf(uint32_t rgbaWord) {  // a painted cell (red in the low byte) as 0xRRGGBB
    return (rgbaWord & 0xff) << 16 | (rgbaWord & 0xff00) | (rgbaWord >> 16 & 0xff);
}

// Pixels near a pure colour: antialiased edges have a paler tone, the core of a line has it.
size_t PixelsNear(const std::vector<uint8_t>& pixels, uint32_t rgb) {
    size_t count = 0;
    for (size_t p = 0; p + 3 < pixels.size(); p += 4) {
        bool near = true;
        for (int channel = 0; channel < 3; ++channel)
            near = near &&
                   std::abs(int{pixels[p + channel]} - int(rgb >> (16 - 8 * channel) & 0xff)) < 60;
        count += near;
    }
    return count;
}

std::map<uint32_t, size_t> ColourCounts(const std::vector<uint8_t>& pixels) {
    std::map<uint32_t, size_t> counts;
    for (size_t p = 0; p + 3 < pixels.size(); p += 4)
        ++counts[uint32_t{pixels[p]} << 16 | uint32_t{pixels[p + 1]} << 8 | pixels[p + 2]];
    return counts;
}

TEST_F(Figures, TheLipSyncFigureShowsEveryPartNamedAndTheCellsUnsmoothed) {
    const app::Figure figure = app::LipSyncFigure(ShortTrace(20), "vowels & <noise>.wav");
    ASSERT_EQ(figure.panels.size(), 3u);
    const app::HeatMap& map = *figure.panels[1].heatMap;
    ASSERT_EQ(map.columns, 20);
    ASSERT_EQ(map.rows, 4);
    // The colour bar's ends are the colours of the smallest value (hop 0, coefficient 0, at the
    // bottom left) and of the largest (hop 19, coefficient 3, at the top right).
    EXPECT_EQ(map.barLow, 0.0);
    EXPECT_FLOAT_EQ(static_cast<float>(map.barHigh), 4.9f);
    EXPECT_EQ(map.barCells.front(), map.cells[3 * 20 + 0]);
    EXPECT_EQ(map.barCells.back(), map.cells[0 * 20 + 19]);
    EXPECT_NE(map.barCells.front(), map.barCells.back());

    const fs::path png = folder_ / "lipsync.png", svg = folder_ / "lipsync.svg";
    app::WriteFigurePng(figure, png.string());
    app::WriteFigureSvg(figure, svg.string());
    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = PngPixels(png, width, height);
    ASSERT_EQ(width, 1000);
    ASSERT_EQ(height, 820);
    // Scaled up without smoothing, every cell keeps its exact colour over many pixels; the lowest
    // and highest colours also fill the colour bar's ends.
    const auto counts = ColourCounts(pixels);
    for (const uint32_t cell :
         {map.cells[3 * 20 + 0], map.cells[0 * 20 + 19], map.cells[2 * 20 + 7]})
        EXPECT_GE(counts.count(RgbOf(cell)) ? counts.at(RgbOf(cell)) : 0, 100u) << std::hex << cell;
    // The timeline's vowels and silence are there, in their colours.
    for (const app::Rgb colour :
         {app::PhonemeColour(0), app::PhonemeColour(2), app::kSilenceColour})
        EXPECT_GE(counts.count(colour) ? counts.at(colour) : 0, 500u) << std::hex << colour;

    const std::set<std::string> texts = SvgTexts(Contents(svg));
    for (const char* text :
         {"Lip-sync analysis of vowels & <noise>.wav: 20 hops of 10.0 ms", "time (s)",
          "volume (dBFS)", "cepstral coefficient (index)", "coefficient value", "phoneme",
          "RMS volume per hop", "gate \u221250 dBFS", "a", "i", "u", "silence (below the gate)"})
        EXPECT_EQ(texts.count(text), 1u) << text;
}

TEST_F(Figures, LinesAndMarkersInkThePlotAreaInTheirColours) {
    app::Figure figure;
    figure.title = "Two lines";
    figure.x.label = "frame";
    app::Panel panel;
    panel.y = {"distance (m)", 0, 0, true};
    panel.lines.push_back({"rising", {1, 2, 3, 4}, {1e-6, 1e-4, 1e-2, 1}, 0x0000ff});
    panel.lines.push_back({"", {1, 2.5}, {NAN, 0.01}, 0x00ff00});  // one point: not a line
    panel.markers.push_back({0.5, "reach", 0xff0000});
    figure.panels.push_back(panel);
    const fs::path png = folder_ / "lines.png";
    app::WriteFigurePng(figure, png.string());
    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = PngPixels(png, width, height);
    ASSERT_EQ(width, 1000);
    // The blue line crosses most of the plot; the marker spans it (less its dashes' gaps); the
    // green series has a single drawable point, drawn as a dot.
    EXPECT_GT(PixelsNear(pixels, 0x0000ff), 700u);
    EXPECT_GT(PixelsNear(pixels, 0xff0000), 450u);
    EXPECT_GT(PixelsNear(pixels, 0x00ff00), 0u);

    const std::set<std::string> texts = SvgTexts(app::FigureSvg(figure));
    for (const char* text : {"Two lines", "frame", "distance (m)", "rising", "reach",
                             "10\u207b\u2076", "10\u207b\u2074", "1"})
        EXPECT_EQ(texts.count(text), 1u) << text;
    EXPECT_EQ(texts.count(""), 0u);  // an unnamed line is not in the legend
}

// The SVG of a fixed figure is the same text, call after call, and the text recorded here: a
// change of this digest is a change of every SVG written (look at the figure, then update it).
TEST_F(Figures, TheSvgOfAFixedFigureIsStable) {
    const app::Figure figure = app::LipSyncFigure(ShortTrace(12), "fixed.wav");
    const std::string svg = app::FigureSvg(figure);
    EXPECT_EQ(app::FigureSvg(figure), svg);
    EXPECT_EQ(testing_support::Sha256Hex(svg),
              "ec43113a3db27be692eb6cd9538675964358a80b53ccb36d969a5e1a2e2b7330");
    // The heat map's cells go in as a picture of one pixel per cell, scaled without smoothing.
    EXPECT_NE(svg.find("image-rendering:pixelated"), std::string::npos);
}

// A long analysis is drawn at a coarser step: columns of 2^k hops, at most 800 of them, each the
// mean of its hops. One more hop than the old limit of one pixel row per hop is drawn too.
TEST_F(Figures, ALongAnalysisMergesItsHopsIntoAtMost800Columns) {
    const struct {
        int64_t hops;
        size_t columns;
        int64_t hopsPerColumn;
    } kCases[] = {{1, 1, 1},      {800, 800, 1},  {801, 401, 2},
                  {1600, 800, 2}, {1601, 401, 4}, {1000001, 489, 2048}};
    for (const auto& c : kCases) {
        app::LipSyncTrace trace({"a"}, 0.001, -50);
        app::HopResult hop;
        hop.coefficients = {1.0f, -INFINITY};
        for (int64_t h = 0; h < c.hops; ++h) {
            hop.seconds = 0.001 * (h + 1);
            // Alternately loud (−20 dB) and quiet (−60 dB): every merged column means −40 dB.
            hop.volume = h % 2 == 0 ? 0.1f : 0.001f;
            hop.gated = h % 2 == 1;
            hop.phonemeIndex = hop.gated ? -1 : 0;
            trace.Add(hop);
        }
        EXPECT_EQ(trace.columns().size(), c.columns) << c.hops;
        EXPECT_EQ(trace.hopsPerColumn(), c.hopsPerColumn) << c.hops;
        const app::Figure figure = app::LipSyncFigure(trace, "long.wav");
        EXPECT_EQ(figure.panels[1].heatMap->columns, static_cast<int>(c.columns));
        if (c.hopsPerColumn > 1) {
            EXPECT_NEAR(figure.panels[0].lines[0].y[0], -40.0, 1e-4) << c.hops;
            EXPECT_NE(figure.title.find(std::to_string(c.hops) + " hops"), std::string::npos);
        }
    }
    app::LipSyncTrace empty({"a"}, 0.01, -50);
    EXPECT_THROW(app::LipSyncFigure(empty, "empty.wav"), app::WorkError);
}

// One triangle in front of the origin, wound to face +z or -z after conversion: the front view
// (from +z) shows the face that turns to it, and the model's +x on the left.
TEST_F(Figures, TheModelPreviewShowsWhichSideOfEachTriangleFacesTheViewer) {
    const struct {
        const char* what;
        std::vector<int32_t> corners;
        app::Rgb hue;
    } kCases[] = {{"facing the viewer", {0, 2, 1}, app::kFrontFaceColour},
                  {"turned away", {0, 1, 2}, app::kBackFaceColour}};
    for (const auto& c : kCases) {
        app::ImportedModel model;
        app::ImportedPrimitive triangle;
        triangle.vertexCount = 3;
        // Corners 0, 2, 1 run clockwise seen from +z: the converted (left-handed) winding of a
        // face toward +z.
        triangle.positions = {0, 0, 0, 0, 1, 0, 1, 0, 0};
        triangle.triangles = c.corners;
        model.meshes.push_back({0, "one", {triangle}});
        model.instances.push_back({"one", 0});
        const app::Figure figure = app::ModelPreviewFigure(model, "one.gltf");
        EXPECT_EQ(figure.title, "Preview of one.gltf: 3 vertices, 1 triangles") << c.what;
        const auto& drawn = figure.panels[0].triangles;
        ASSERT_EQ(drawn.size(), 1u) << c.what;
        // Lit or not, the colour keeps its hue: the larger channel tells front from back.
        const app::Rgb colour = drawn[0].colour;
        const bool blue = (colour & 0xff) > (colour >> 16 & 0xff);
        EXPECT_EQ(blue, (c.hue & 0xff) > (c.hue >> 16 & 0xff)) << c.what << std::hex << colour;
        // The corner at x = 1 is drawn at −1 in the front view.
        EXPECT_DOUBLE_EQ(*std::min_element(drawn[0].corners.begin(), drawn[0].corners.end()), -1)
            << c.what;
    }
}

}  // namespace
