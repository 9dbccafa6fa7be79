// The lip-sync analysis job: from a ring of audio samples to its loudness, its mel-frequency
// cepstral coefficients, a normalized score per phoneme profile and the best phoneme.
//
// Every step is the operation of this folder with the same formula, so the job's numbers are those
// of the exported kernels run one after the other; phoneme profiles stored by applications are
// compared against them, so the order of every sum and the rounding of every step are fixed.
#pragma once

#include <stdint.h>

#include "frame/records.h"
#include "frame/scratch.h"
#include "lipsync/fft.h"
#include "lipsync/frame_filters.h"
#include "lipsync/low_pass.h"
#include "lipsync/mel_cepstrum.h"
#include "lipsync/records.h"
#include "lipsync/signal_utilities.h"
#include "math/simd.h"

namespace jobcore::JC_NS::lipsync {

using namespace ::jobcore::lipsync;
using namespace simd;

// sampleRate / targetSampleRate when sampleRate is a whole multiple above a positive
// targetSampleRate, else 0.
inline int32_t WholeMultipleStep(int32_t sampleRate, int32_t targetSampleRate) {
    if (targetSampleRate <= 0 || sampleRate <= targetSampleRate) return 0;
    return sampleRate % targetSampleRate == 0 ? sampleRate / targetSampleRate : 0;
}

// The input at targetSampleRate, as a new Temp array (the caller disposes it):
//   sampleRate ≤ targetSampleRate: a copy;
//   a whole multiple: every step-th sample (step = sampleRate / targetSampleRate), length / step of
//   them;
//   otherwise: linear interpolation with ratio = float(sampleRate) / float(targetSampleRate), the
//   nearest integer to float(length) / ratio (ties to even) samples.
// targetSampleRate must be positive.
inline NativeArray ConvertSampleRate(const NativeArray& input, int32_t sampleRate,
                                     int32_t targetSampleRate) {
    const int32_t length = input.length;
    const float* samples = static_cast<const float*>(input.buffer);
    if (sampleRate <= targetSampleRate) {
        NativeArray output = TakeScratchArray(length);
        MemoryCopy(output.buffer, samples, static_cast<size_t>(length) * sizeof(float));
        return output;
    }
    if (const int32_t step = WholeMultipleStep(sampleRate, targetSampleRate); step != 0) {
        NativeArray output = TakeScratchArray(length / step);
        CopyStrided(samples, static_cast<float*>(output.buffer), output.length, step);
        return output;
    }
    const float ratio = static_cast<float>(sampleRate) / static_cast<float>(targetSampleRate);
    NativeArray output = TakeScratchArray(RoundToInt(static_cast<float>(length) / ratio));
    ResampleLinear(samples, length, static_cast<float*>(output.buffer), output.length, ratio);
    return output;
}

// Steps 3 and 4: the anti-aliasing low-pass on window (cutoff targetSampleRate / 2 in integer
// halving, 500 Hz transition), then the conversion to targetSampleRate, as a new Temp array. When
// the conversion keeps every step-th sample, only those samples are filtered (a third of the work
// from 48000 to 16000 Hz), and window stays as it was; the kept samples and the scratch arrays
// taken are the same.
inline NativeArray FilterAndConvertSampleRate(NativeArray& window, int32_t sampleRate,
                                              int32_t targetSampleRate) {
    const float rate = static_cast<float>(sampleRate);
    const float cutoff = static_cast<float>(targetSampleRate / 2);
    const int32_t step = WholeMultipleStep(sampleRate, targetSampleRate);
    if (step != 0 && step <= kMaxLowPassStep)
        return FilterLowPassEveryStep(window, rate, cutoff, 500.0f, step);
    FilterLowPassInPlace(window, rate, cutoff, 500.0f);
    return ConvertSampleRate(window, sampleRate, targetSampleRate);
}

// The raw score of phoneme p against the job's coefficients (C = coefficients.length), both
// standardized with the job's statistics, z = (value − mean[i]) / stdDev[i]:
//   L1Norm: 10 ^ (−(Σ |zCurrent − zRef|) / float(C))
//   L2Norm: 10 ^ (−sqrt((Σ (zCurrent − zRef)²) / float(C)))
//   CosineSimilarity: max(cos, 0) ^ 100 with cos = (Σ zCurrent·zRef) / (sqrt(Σ zCurrent²) ×
//   sqrt(Σ zRef²)), a NaN cos counting as 0
//   any other method: 0.
// Sums in increasing i from 0; the power within 1 ulp, everything else exact. C = 0 gives NaN for
// the norms.
inline float ScorePhoneme(const LipSyncJob& job, int32_t p) {
    const int32_t count = job.coefficients.length;
    const float* current = static_cast<const float*>(job.coefficients.buffer);
    const float* reference =
        static_cast<const float*>(job.phonemeProfiles.buffer) + static_cast<int64_t>(p) * count;
    const float* mean = static_cast<const float*>(job.coefficientMeans.buffer);
    const float* stdDev = static_cast<const float*>(job.coefficientStdDevs.buffer);
    const auto standardized = [&](const float* values, int32_t i) {
        return (values[i] - mean[i]) / stdDev[i];
    };
    switch (job.scoreMethod) {
        case kL1Norm: {
            float sum = 0.0f;
            for (int32_t i = 0; i < count; ++i)
                sum = sum + __builtin_fabsf(standardized(current, i) - standardized(reference, i));
            return PowScalar(10.0f, -sum / static_cast<float>(count));
        }
        case kL2Norm: {
            float sum = 0.0f;
            for (int32_t i = 0; i < count; ++i) {
                const float difference = standardized(current, i) - standardized(reference, i);
                sum = sum + difference * difference;
            }
            return PowScalar(10.0f, -__builtin_sqrtf(sum / static_cast<float>(count)));
        }
        case kCosineSimilarity: {
            float dot = 0.0f, currentSquares = 0.0f, referenceSquares = 0.0f;
            for (int32_t i = 0; i < count; ++i) {
                const float zCurrent = standardized(current, i);
                const float zReference = standardized(reference, i);
                dot = dot + zCurrent * zReference;
                currentSquares = currentSquares + zCurrent * zCurrent;
                referenceSquares = referenceSquares + zReference * zReference;
            }
            const float cosine =
                dot / (__builtin_sqrtf(currentSquares) * __builtin_sqrtf(referenceSquares));
            return PowScalar(cosine > 0.0f ? cosine : 0.0f, 100.0f);
        }
        default:
            return 0.0f;
    }
}

// Scores every phoneme, normalizes the scores by their total (all 0 when the total is not
// positive) and returns the index of the first highest score (−1 when there are no phonemes).
inline int32_t ScorePhonemes(const LipSyncJob& job) {
    const int32_t phonemeCount = job.phonemeScores.length;
    float* scores = static_cast<float*>(job.phonemeScores.buffer);
    float total = 0.0f;
    for (int32_t p = 0; p < phonemeCount; ++p) {
        scores[p] = ScorePhoneme(job, p);
        total = total + scores[p];
    }
    if (phonemeCount > 0) {
        if (total > 0.0f) {
            TransformInPlace(scores, phonemeCount, [&](Floats x) { return x / Splat(total); });
        } else {
            MemorySet(scores, 0, static_cast<size_t>(phonemeCount) * sizeof(float));
        }
    }
    int32_t best = -1;
    float bestScore = -1.0f;
    for (int32_t p = 0; p < phonemeCount; ++p) {
        if (scores[p] > bestScore) {
            bestScore = scores[p];
            best = p;
        }
    }
    return best;
}

// The job body, in these steps (the job's plain reference form in the tests, reference.cpp, carries
// the same numbers):
//    1. loudness: the sum of squares of the raw ring
//    2. the ring unrolled from ringStart
//    3. the anti-aliasing low-pass (cutoff analysisSampleRate / 2 in integer halving, 500 Hz
//       transition)
//    4. conversion to the analysis rate (M samples)
//    5. pre-emphasis 0.97
//    6. Hamming window
//    7. peak normalization to 1 (skipped below 2^-23)
//    8. magnitude spectrum through the FFT EntryPoint
//    9. mel filter bank at the analysis rate
//   10. decibels
//   11. cosine transform
//   12. coefficients[k] = cosine-transform output k + 1
//   13. volume = sqrt(sum of squares / sample count)
//   14. phoneme scores
//   15. the scores normalized by their total
//   16. best phoneme
//   17. result[0] = (volume, best phoneme)
//   18. the scratch memory released: all of it is Temp, the NativeArray scratch goes through the
//       checked release
// Steps 1 and 13 are one call here (ComputeRms), steps 3 and 4 one (FilterAndConvertSampleRate,
// which filters only the samples the conversion keeps when it keeps every step-th one), steps 14
// to 16 one (ScorePhonemes). Of step 11 only the outputs 1 … C that step 12 keeps are computed,
// straight into coefficients; for C ≥ melChannelCount the same formula gives the outputs beyond
// the transform's length. A melChannelCount below 0 counts as 0.
inline void AnalyzeLipSync(LipSyncJob& job) {
    const int32_t sampleCount = job.samples.length;
    const float volume = ComputeRms(static_cast<const float*>(job.samples.buffer), sampleCount);

    NativeArray window = TakeScratchArray(sampleCount);
    CopyFromRing(static_cast<const float*>(job.samples.buffer), static_cast<float*>(window.buffer),
                 sampleCount, job.ringStart);
    NativeArray frame = FilterAndConvertSampleRate(window, job.sampleRate, job.analysisSampleRate);
    const int32_t frameLength = frame.length;
    float* samples = static_cast<float*>(frame.buffer);
    float* preEmphasisCopy = static_cast<float*>(TakeScratch(frameLength));
    MemoryCopy(preEmphasisCopy, samples, static_cast<size_t>(frameLength) * sizeof(float));
    ApplyPreEmphasis(samples, preEmphasisCopy, frameLength, 0.97f);
    FreeScratch(preEmphasisCopy);
    ApplyHammingWindow(samples, frameLength);
    NormalizeToPeak(samples, frameLength, 1.0f);

    NativeArray spectrum = TakeScratchArray(frameLength);
    float* re = static_cast<float*>(TakeScratch(frameLength));
    float* im = static_cast<float*>(TakeScratch(frameLength));
    MemoryCopy(re, samples, static_cast<size_t>(frameLength) * sizeof(float));
    if (frameLength > 0) dispatchers::ForwardFftA(re, im, frameLength);
    WriteMagnitudes(static_cast<float*>(spectrum.buffer), re, im, frameLength);
    FreeScratch(re);
    FreeScratch(im);

    NativeArray mel = ComputeMelFilterBankArray(
        spectrum, static_cast<float>(job.analysisSampleRate), job.melChannelCount);
    float* decibels = static_cast<float*>(mel.buffer);
    ConvertPowerToDecibels(decibels, mel.length);
    CosineTransformOutputs(decibels, mel.length, 1, job.coefficients.length,
                           static_cast<float*>(job.coefficients.buffer));

    const int32_t best = ScorePhonemes(job);
    static_cast<LipSyncResult*>(job.result.buffer)[0] = LipSyncResult{volume, best};

    DisposeChecked(window);
    DisposeChecked(frame);
    DisposeChecked(spectrum);
    DisposeChecked(mel);
}

}  // namespace jobcore::JC_NS::lipsync
