// The job records of the lip-sync subsystem as the application lays them out. Plain structs whose
// layout is part of the binary interface (natural alignment, pinned below); the host includes this
// header too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frame/records.h"

namespace jobcore::lipsync {

// How a phoneme profile is compared with the current coefficients (any other value scores 0).
enum ScoreMethod : int32_t {
    kL1Norm = 0,
    kL2Norm = 1,
    kCosineSimilarity = 2,
};

// What the analysis job reports in element 0 of its result array.
struct LipSyncResult {
    float volume;          // root mean square of the raw ring buffer
    int32_t phonemeIndex;  // index of the best phoneme, −1 when there is none
};
static_assert(sizeof(LipSyncResult) == 8 && offsetof(LipSyncResult, phonemeIndex) == 4);

// The analysis job: a ring of samples in, coefficients, phoneme scores and the result out.
// C = coefficients.length, P = phonemeScores.length.
struct LipSyncJob {
    NativeArray samples;             // float ring of N samples
    int32_t ringStart;               // where the analysis window begins, 0 ≤ ringStart < N
    int32_t sampleRate;              // of samples, in Hz
    int32_t analysisSampleRate;      // at which the spectrum is analysed, in Hz (positive)
    int32_t melChannelCount;         // filter-bank channels, at least C + 1
    int32_t scoreMethod;             // a ScoreMethod value
    NativeArray coefficientMeans;    // float, at least C
    NativeArray coefficientStdDevs;  // float, at least C, no zeros
    NativeArray phonemeProfiles;     // float, coefficient i of phoneme p at p × C + i
    NativeArray coefficients;        // float output, C values
    NativeArray phonemeScores;       // float output, P normalized scores
    NativeArray result;              // LipSyncResult output, element 0 written
};
static_assert(
    offsetof(LipSyncJob, ringStart) == 16 && offsetof(LipSyncJob, sampleRate) == 20 &&
    offsetof(LipSyncJob, analysisSampleRate) == 24 && offsetof(LipSyncJob, melChannelCount) == 28 &&
    offsetof(LipSyncJob, scoreMethod) == 32 && offsetof(LipSyncJob, coefficientMeans) == 40 &&
    offsetof(LipSyncJob, coefficientStdDevs) == 56 && offsetof(LipSyncJob, phonemeProfiles) == 72 &&
    offsetof(LipSyncJob, coefficients) == 88 && offsetof(LipSyncJob, phonemeScores) == 104 &&
    offsetof(LipSyncJob, result) == 120 && sizeof(LipSyncJob) == 136);

// A pixel: bytes red, green, blue, alpha in memory (red is the low byte of a little-endian word).
struct Rgba32 {
    uint8_t r, g, b, a;
};
static_assert(sizeof(Rgba32) == 4 && offsetof(Rgba32, a) == 3);

// A palette colour; a is not used.
struct RgbaFloat {
    float r, g, b, a;
};
static_assert(sizeof(RgbaFloat) == 16 && offsetof(RgbaFloat, a) == 12);

// Paints a grid of values with a five-segment rainbow from minValue to maxValue.
struct ColorMapJob {
    NativeArray pixels;  // Rgba32, at least width × height
    NativeArray values;  // float, indexed like pixels
    int32_t width;       // entries per row
    int32_t height;      // rows
    float minValue;      // painted purple
    float maxValue;      // painted red
};
static_assert(offsetof(ColorMapJob, values) == 16 && offsetof(ColorMapJob, width) == 32 &&
              offsetof(ColorMapJob, height) == 36 && offsetof(ColorMapJob, minValue) == 40 &&
              offsetof(ColorMapJob, maxValue) == 44 && sizeof(ColorMapJob) == 48);

// Paints one column per history entry: a smoothed palette mix, opaque in a bar that follows the
// column's level.
struct HistoryTextureJob {
    NativeArray pixels;         // Rgba32, width × height, row y column x at y × width + x
    NativeArray palette;        // RgbaFloat, cycled by weight index
    NativeArray weightHistory;  // float, weight c of column x at x × weightsPerColumn + c
    NativeArray levelHistory;   // float, one level per column
    int32_t width;              // columns
    int32_t height;             // rows
    int32_t weightsPerColumn;
    float smoothing;  // column-to-column exponential smoothing factor, 0 … 1
};
static_assert(offsetof(HistoryTextureJob, palette) == 16 &&
              offsetof(HistoryTextureJob, weightHistory) == 32 &&
              offsetof(HistoryTextureJob, levelHistory) == 48 &&
              offsetof(HistoryTextureJob, width) == 64 &&
              offsetof(HistoryTextureJob, height) == 68 &&
              offsetof(HistoryTextureJob, weightsPerColumn) == 72 &&
              offsetof(HistoryTextureJob, smoothing) == 76 && sizeof(HistoryTextureJob) == 80);

}  // namespace jobcore::lipsync
