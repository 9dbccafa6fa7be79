/*
 * Turns per-hop analysis results into two PNG pictures: a colour map of every hop's coefficients
 * and a phoneme-history texture. Each function flattens the hops into float arrays, sizes a pixel
 * buffer, and hands both to an engine job that fills the pixels. It then writes them with WritePng
 * and returns the picture's width and height. Both refuse more hops than kMaxPictureHops through
 * CheckHops before any other work.
 */
#include "app/lipsync_pictures.h"

#include <algorithm>
#include <cmath>

#include "app/errors.h"
#include "app/png_file.h"
#include "engine/engine.h"
#include "engine/native_array.h"
#include "lipsync/records.h"

namespace app {

namespace {

// Refuses a hop count above kMaxPictureHops with a WorkError naming the path. The comparison is
// made in size_t, so a count beyond int range is caught before callers cast it to int.
void CheckHops(const std::string& path, size_t hops) {
    if (hops > static_cast<size_t>(kMaxPictureHops))
        throw WorkError("cannot write " + path + ": " + std::to_string(hops) +
                        " hops are more than a picture of one line per hop can show (PNG readers "
                        "take at most " +
                        std::to_string(kMaxPictureHops) + " pixels on a side)");
}

}  // namespace

std::pair<int, int> PaintCoefficients(const std::string& path, const std::vector<HopResult>& hops) {
    // Hop 0's coefficient count sets the picture's width, so an empty first hop is refused just as
    // no hops are.
    if (hops.empty() || hops[0].coefficients.empty()) throw WorkError("no coefficients to paint");
    CheckHops(path, hops.size());
    const int width = static_cast<int>(hops[0].coefficients.size()),
              height = static_cast<int>(hops.size());
    std::vector<float> values;
    float low = INFINITY, high = -INFINITY;
    for (const auto& hop : hops)
        for (float c : hop.coefficients) {
            values.push_back(c);
            // Only finite coefficients set the scale; non-finite ones are still passed to the job
            // in values.
            if (std::isfinite(c)) low = std::min(low, c), high = std::max(high, c);
        }
    // With no finite value, low is still +infinity, and with all values equal (every coefficient
    // 2.0, so low == high) the range is empty; in both cases 0 to 1 is used. The negated test
    // covers both.
    if (!(low < high)) low = 0, high = 1;
    std::vector<uint32_t> pixels(values.size());
    jobcore::lipsync::ColorMapJob job{
        engine::ArrayOf(pixels), engine::ArrayOf(values), width, height, low, high};
    engine::Engine::Get().RunSingleJob(engine::ids::PaintColorMap, job);
    WritePng(path, width, height, pixels);
    return {width, height};
}

std::pair<int, int> PaintPhonemeHistory(const std::string& path, const std::vector<HopResult>& hops,
                                        size_t phonemeCount, int height) {
    if (hops.empty()) throw WorkError("no hops to paint");
    CheckHops(path, hops.size());
    const int width = static_cast<int>(hops.size());
    const int weights = static_cast<int>(phonemeCount);
    // Five distinct colours, cycled for more phonemes.
    std::vector<jobcore::lipsync::RgbaFloat> palette = {{0.95f, 0.3f, 0.3f, 1},
                                                        {0.3f, 0.8f, 0.3f, 1},
                                                        {0.3f, 0.5f, 0.95f, 1},
                                                        {0.95f, 0.8f, 0.2f, 1},
                                                        {0.7f, 0.3f, 0.9f, 1}};
    std::vector<float> weightHistory, levelHistory;
    float loudest = 0;
    // loudest starts at 0, so negative volumes never raise it and each level is a share of the
    // loudest hop.
    for (const auto& hop : hops) loudest = std::max(loudest, hop.volume);
    for (const auto& hop : hops) {
        // A hop whose score count differs from phonemeCount gets phonemeCount zeros instead, so
        // every hop keeps a block of exactly phonemeCount weights in weightHistory.
        if (hop.scores.size() == phonemeCount)
            weightHistory.insert(weightHistory.end(), hop.scores.begin(), hop.scores.end());
        else
            weightHistory.insert(weightHistory.end(), phonemeCount, 0.0f);
        // With no positive volume, every level is 0 rather than a division by zero.
        levelHistory.push_back(loudest > 0 ? hop.volume / loudest : 0.0f);
    }
    // Width times height is taken in size_t so the product cannot overflow int.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    jobcore::lipsync::HistoryTextureJob job{engine::ArrayOf(pixels),
                                            engine::ArrayOf(palette),
                                            engine::ArrayOf(weightHistory),
                                            engine::ArrayOf(levelHistory),
                                            width,
                                            height,
                                            weights,
                                            0.5f};
    engine::Engine::Get().RunSingleJob(engine::ids::PaintHistoryTexture, job);
    WritePng(path, width, height, pixels);
    return {width, height};
}

}  // namespace app
