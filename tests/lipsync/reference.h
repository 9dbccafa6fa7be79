// The plain scalar form of every lip-sync operation, written step by step from the definitions:
// scratch memory from the engine's tracked allocator for every array the definitions name (four
// arrays per FFT recursion node), twiddle factors computed in every butterfly, one element at a
// time. It is the reference the library's kernels must match bit for bit, and the baseline the
// benchmarks measure them against. Elementary functions are the same single-precision SLEEF
// routines the library uses.
#pragma once

#include <cstdint>

#include "frame/records.h"
#include "lipsync/records.h"

namespace lipsync_reference {

// Spectral primitives.
void ForwardFft(float* re, float* im, int32_t n);
void ComputeMagnitudeSpectrum(const float* input, float* spectrum, int32_t n);
void ApplyHammingWindow(float* data, int32_t n);
void ApplyPreEmphasis(float* output, const float* input, int32_t n, float coefficient);
void AccumulateLowPassFir(float* output, int32_t outputCount, const float* input, float* taps,
                          int32_t tapCount, float normalizedCutoff);
void FilterLowPassInPlace(jobcore::NativeArray& data, float sampleRate, float cutoff,
                          float transitionWidth);

// Mel scale, filter bank, decibels, cosine transform.
float HzToMel(bool useFactor2595, float hz);
float MelToHz(bool useFactor2595, float mel);
void ComputeMelFilterBank(const float* spectrum, float* melSpectrum, int32_t spectrumLength,
                          int32_t melChannelCount, float sampleRate);
void ConvertPowerToDecibels(float* data, int32_t n);
void ComputeDct(const float* input, float* output, int32_t n);

// The analysis job and its steps.
jobcore::NativeArray ConvertSampleRate(const jobcore::NativeArray& input, int32_t sampleRate,
                                       int32_t targetSampleRate);
float ScorePhoneme(const jobcore::lipsync::LipSyncJob& job, int32_t p);
void RunLipSyncJob(jobcore::lipsync::LipSyncJob& job);

// Signal utilities.
float ComputeRms(const float* data, int32_t n);
float FindPeakAmplitude(const float* data, int32_t n);
float ComputeL2Norm(const float* data, int32_t n);
void NormalizeToPeak(float* data, int32_t n, float targetPeak);
void CopyFromRing(const float* source, float* destination, int32_t n, int32_t start);
void CopyStrided(const float* source, float* destination, int32_t n, int32_t step);
void ResampleLinear(const float* source, int32_t sourceCount, float* destination,
                    int32_t destinationCount, float ratio);

// Visualization jobs.
void PaintColorMap(jobcore::lipsync::ColorMapJob& job);
void PaintHistoryTexture(jobcore::lipsync::HistoryTextureJob& job);

}  // namespace lipsync_reference
