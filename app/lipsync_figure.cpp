/*
 * Keeps a bounded summary of a lip-sync analysis and turns it into a three-panel figure. Each hop
 * passed to LipSyncTrace::Add lands in the last column, and once the column count reaches 2 ×
 * kMostColumns, neighbouring pairs are merged and each column takes twice as many hops. All hops
 * must be added before LipSyncFigure reads the columns, which throws when there are none. The
 * figure draws each column's mean volume against the gate, the coefficient means as a heat map
 * painted by the engine's colour-map job, and the most frequent verdict of each column as timeline
 * spans.
 */
#include "app/lipsync_figure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/errors.h"
#include "engine/engine.h"
#include "engine/native_array.h"
#include "lipsync/records.h"

namespace app {

LipSyncTrace::LipSyncTrace(std::vector<std::string> phonemes, double hopSeconds, double gateDb)
    : phonemes_(std::move(phonemes)), hopSeconds_(hopSeconds), gateDb_(gateDb) {}

void LipSyncTrace::Add(const HopResult& hop) {
    // Merging comes before the push, so columns_ never exceeds 2 × kMostColumns. With 400, a full
    // 800th column merges the 800 into 400, and the new column becomes the 401st, filling to 2
    // hops.
    if (columns_.empty() || columns_.back().hops == hopsPerColumn_) {
        if (columns_.size() == 2 * kMostColumns) MergePairs();
        Column column;
        // A hop covers the time one hop before its own; the first column starts no earlier than 0.
        column.from = std::max(0.0, hop.seconds - hopSeconds_);
        // The two extra slots are for silence and no phoneme, ahead of the phonemes.
        column.verdicts.assign(phonemes_.size() + 2, 0);
        columns_.push_back(std::move(column));
    }
    Column& column = columns_.back();
    column.to = hop.seconds;
    ++column.hops;
    ++hops_;
    // A zero volume gives minus infinity, which the floor on the next line clamps, so the column's
    // mean stays finite.
    const double decibels = hop.volume > 0 ? 20 * std::log10(double{hop.volume}) : -INFINITY;
    column.decibelSum += std::max(kVolumeFloorDb, decibels);
    coefficientCount_ = std::max(coefficientCount_, hop.coefficients.size());
    // A hop with more coefficients widens the sums with zero counts, so each mean is taken only
    // over the hops that had a finite value there.
    if (column.coefficientSums.size() < hop.coefficients.size()) {
        column.coefficientSums.resize(hop.coefficients.size(), 0.0);
        column.finiteCounts.resize(hop.coefficients.size(), 0);
    }
    for (size_t c = 0; c < hop.coefficients.size(); ++c)
        if (std::isfinite(hop.coefficients[c])) {
            column.coefficientSums[c] += hop.coefficients[c];
            ++column.finiteCounts[c];
        }
    // An index past the phoneme names counts as no phoneme rather than writing outside verdicts.
    const size_t verdict = hop.gated              ? 0
                           : hop.phonemeIndex < 0 ? 1
                           : static_cast<size_t>(hop.phonemeIndex) < phonemes_.size()
                               ? 2 + static_cast<size_t>(hop.phonemeIndex)
                               : 1;
    ++column.verdicts[verdict];
}

void LipSyncTrace::MergePairs() {
    std::vector<Column> merged;
    // This is only called with exactly 2 × kMostColumns columns, an even count, so every column
    // has a partner.
    for (size_t k = 0; k + 1 < columns_.size(); k += 2) {
        Column both = std::move(columns_[k]);
        const Column& next = columns_[k + 1];
        both.to = next.to;
        both.hops += next.hops;
        both.decibelSum += next.decibelSum;
        // The later column may have seen a hop with more coefficients than the earlier one.
        if (both.coefficientSums.size() < next.coefficientSums.size()) {
            both.coefficientSums.resize(next.coefficientSums.size(), 0.0);
            both.finiteCounts.resize(next.coefficientSums.size(), 0);
        }
        for (size_t c = 0; c < next.coefficientSums.size(); ++c) {
            both.coefficientSums[c] += next.coefficientSums[c];
            both.finiteCounts[c] += next.finiteCounts[c];
        }
        for (size_t v = 0; v < both.verdicts.size(); ++v) both.verdicts[v] += next.verdicts[v];
        merged.push_back(std::move(both));
    }
    columns_ = std::move(merged);
    // Columns pushed from now on fill to the doubled count, so every full column spans as many
    // hops as a merged one.
    hopsPerColumn_ *= 2;
}

Rgb PhonemeColour(size_t phoneme) {
    // The colours the phoneme history has always used for a i u e o.
    static constexpr Rgb kColours[] = {0xf24d4d, 0x4dcc4d, 0x4d80f2, 0xf2cc33, 0xb34de6};
    // Indices wrap around: phoneme 5 takes phoneme 0's colour.
    return kColours[phoneme % std::size(kColours)];
}

namespace {

// Paints values (row by row) with the library's colour-map job between low and high.
std::vector<uint32_t> PaintColourMap(std::vector<float> values, int width, int height, float low,
                                     float high) {
    std::vector<uint32_t> pixels(values.size());
    // The job writes one pixel per value into pixels, which is sized to match.
    jobcore::lipsync::ColorMapJob job{
        engine::ArrayOf(pixels), engine::ArrayOf(values), width, height, low, high};
    engine::Engine::Get().RunSingleJob(engine::ids::PaintColorMap, job);
    return pixels;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", 1000 * seconds);
    return text;
}

}  // namespace

Figure LipSyncFigure(const LipSyncTrace& trace, const std::string& source) {
    const auto& columns = trace.columns();
    if (columns.empty()) throw WorkError("no hops to draw");
    Figure figure;
    figure.title =
        "Lip-sync analysis of " + source + ": " + std::to_string(trace.hops()) + " hops of " +
        Seconds(trace.hopSeconds()) +
        (trace.hopsPerColumn() > 1 ? ", " + std::to_string(trace.hopsPerColumn()) + " hops a column"
                                   : "");
    figure.x = {"time (s)", columns.front().from, columns.back().to};
    figure.height = 820;

    // Volume and gate.
    Panel volume;
    volume.y.label = "volume (dBFS)";
    LineSeries line;
    line.name = trace.hopsPerColumn() > 1 ? "RMS volume, mean per column" : "RMS volume per hop";
    for (const auto& column : columns) {
        line.x.push_back(column.to);
        // hops is at least 1, since a column is only made by Add.
        line.y.push_back(column.decibelSum / column.hops);
    }
    volume.lines.push_back(std::move(line));
    char gate[48];
    // A negative gate is printed with a typographic minus followed by its absolute value.
    std::snprintf(gate, sizeof gate, "gate %s%g dBFS", trace.gateDb() < 0 ? "\u2212" : "",
                  std::fabs(trace.gateDb()));
    volume.markers.push_back({trace.gateDb(), gate, 0xd62728});
    volume.weight = 1;

    // Coefficients: one cell per column and coefficient, the highest coefficient on top.
    Panel coefficients;
    coefficients.y = {"cepstral coefficient (index)", -0.5,
                      static_cast<double>(trace.coefficientCount()) - 0.5};
    coefficients.y.integer = true;
    coefficients.weight = 1.6;
    const int width = static_cast<int>(columns.size());
    const int height = static_cast<int>(trace.coefficientCount());
    if (height > 0) {
        std::vector<float> values(static_cast<size_t>(width) * height, NAN);
        float low = INFINITY, high = -INFINITY;
        for (int x = 0; x < width; ++x) {
            const auto& column = columns[x];
            for (size_t c = 0; c < column.coefficientSums.size(); ++c) {
                // A coefficient with no finite value in this column stays NaN in the image.
                if (column.finiteCounts[c] == 0) continue;
                const float mean =
                    static_cast<float>(column.coefficientSums[c] / column.finiteCounts[c]);
                // Row 0 of the image is the top, so coefficient c goes to row height − 1 − c: with
                // 13 coefficients, c = 0 lands in row 12.
                values[static_cast<size_t>(height - 1 - c) * width + x] = mean;
                low = std::min(low, mean), high = std::max(high, mean);
            }
        }
        // When the range is empty it is made 2 wide. All means of 3 give low 2 and high 4; no
        // finite mean gives 0 to 2.
        if (!(low < high)) low = std::isfinite(low) ? low - 1 : 0, high = low + 2;
        HeatMap map;
        map.columns = width;
        map.rows = height;
        map.cells = PaintColourMap(std::move(values), width, height, low, high);
        map.x0 = columns.front().from;
        // Every column as long as a full one: the last may hold fewer hops, and reaches past the
        // end of the time axis, which cuts it off.
        map.x1 = map.x0 + width * trace.hopsPerColumn() * trace.hopSeconds();
        map.y0 = -0.5;
        map.y1 = height - 0.5;
        constexpr int kBarSteps = 256;
        std::vector<float> ramp(kBarSteps);
        // The colour bar is the same map painted over an even ramp from low to high, as a single
        // column of 256 cells.
        for (int k = 0; k < kBarSteps; ++k) ramp[k] = low + (high - low) * k / (kBarSteps - 1);
        map.barCells = PaintColourMap(std::move(ramp), 1, kBarSteps, low, high);
        map.barLow = low;
        map.barHigh = high;
        map.barLabel =
            trace.hopsPerColumn() > 1 ? "coefficient value (column mean)" : "coefficient value";
        coefficients.heatMap = std::move(map);
    }

    // The verdict of every column, runs of the same one as one span.
    Panel phonemes;
    phonemes.y.label = "phoneme";
    phonemes.y.hidden = true;
    phonemes.weight = 0.9;
    Timeline timeline;
    for (size_t k = 0; k < trace.phonemes().size(); ++k)
        timeline.categories.push_back({trace.phonemes()[k], PhonemeColour(k)});
    const int silence = static_cast<int>(trace.phonemes().size());
    timeline.categories.push_back({"silence (below the gate)", kSilenceColour});
    timeline.categories.push_back({"no phoneme matches", kNoPhonemeColour});
    for (const auto& column : columns) {
        // max_element returns the first of equal counts, so ties go to silence, then no phoneme,
        // then the lowest phoneme index.
        const size_t verdict = std::max_element(column.verdicts.begin(), column.verdicts.end()) -
                               column.verdicts.begin();
        const int category = verdict == 0   ? silence
                             : verdict == 1 ? silence + 1
                                            : static_cast<int>(verdict - 2);
        // Consecutive columns with the same category extend one span instead of starting a new
        // one.
        if (!timeline.spans.empty() && timeline.spans.back().category == category)
            timeline.spans.back().to = column.to;
        else
            timeline.spans.push_back({column.from, column.to, category});
    }
    phonemes.timeline = std::move(timeline);

    figure.panels = {std::move(volume), std::move(coefficients), std::move(phonemes)};
    return figure;
}

}  // namespace app
