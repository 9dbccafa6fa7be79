/*
 * Computes every lip-sync step one scalar element at a time, with SLEEF routines for every
 * elementary function and each scratch array taken from the engine's tracked Temp allocator and
 * freed before the function returns. RunLipSyncJob drives the analysis. It measures loudness on
 * the sample ring and unrolls the ring from ringStart. It then low-pass filters the frame,
 * decimates or interpolates it to analysisSampleRate, pre-emphasises, windows and peak-normalises
 * it. Next come the magnitude spectrum, mel energies, decibels and a cosine transform, and the
 * resulting coefficients are scored against each phoneme profile. The spectral, mel and utility
 * functions can also be called on their own, and the two paint functions fill pixel buffers for
 * their jobs without touching the analysis.
 */
#include "lipsync/reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "engine/services.h"
#include "math/sleef.h"

namespace lipsync_reference {

namespace {

using jobcore::kAllocatorTemp;
using jobcore::NativeArray;

// Each elementary function is the SLEEF routine the kernels call at the same place: the vector
// forms where the kernels compute whole vectors of values (FFT twiddles, the Hamming window,
// filter taps, filter-bank corners, decibels, the cosine transform, the colour map), the scalar
// forms where they compute one value (mel conversions, the filter bank's mel range, powers). The
// scalar and vector forms do not return the same bits for every input (sinf(-0x1.921fb8p+0) is -1
// in the scalar form, -0x1.fffffep-1 in the vector forms); the SSE2 and AVX forms agree on every
// input, so one lane of the SSE2 form stands for both variants.
float OneLane(__m128 values) {
    return _mm_cvtss_f32(values);
}
float Sin(float x) {
    return OneLane(Sleef_cinz_sinf4_u35sse2(_mm_set1_ps(x)));
}
float Cos(float x) {
    return OneLane(Sleef_cinz_cosf4_u35sse2(_mm_set1_ps(x)));
}
float Exp(float x) {
    return OneLane(Sleef_cinz_expf4_u10sse2(_mm_set1_ps(x)));
}
float Log10(float x) {
    return OneLane(Sleef_cinz_log10f4_u10sse2(_mm_set1_ps(x)));
}
// Natural logarithm in scalar form; HzToMel and the filter bank's mel maximum both go through it.
float ScalarLn(float x) {
    return Sleef_cinz_logf1_u10purec(x);
}
float ScalarExp(float x) {
    return Sleef_cinz_expf1_u10purec(x);
}
float Pow(float x, float y) {
    return Sleef_cinz_powf1_u10purec(x, y);
}

// n four-byte elements from the engine's tracked allocator (Temp), zero-filled. (The host's
// services answer for the process's engine, which is made on first use.)
float* Allocate(int32_t n) {
    // Binding the static reference on the first allocation makes the engine exist before
    // MallocTracked is called; the value itself is never used.
    static engine::Engine& host = engine::Engine::Get();
    (void)host;
    // The count is widened to 64 bits before multiplying, so n above 2^29 does not overflow int32.
    const int64_t bytes = static_cast<int64_t>(n) * 4;
    void* block = engine::service::MallocTracked(bytes, 4, kAllocatorTemp, 0);
    // ComputeMagnitudeSpectrum relies on this zero fill for its imaginary parts, which it never
    // writes.
    std::memset(block, 0, static_cast<size_t>(bytes));
    return static_cast<float*>(block);
}
void Free(void* block) {
    engine::service::FreeTracked(block, kAllocatorTemp);
}
// The array owns a Temp block and must be released with Free(array.buffer).
NativeArray AllocateArray(int32_t n) {
    return NativeArray{Allocate(n), n, kAllocatorTemp};
}
float* Floats(const NativeArray& array) {
    return static_cast<float*>(array.buffer);
}

}  // namespace

// ---- spectral primitives ------------------------------------------------------------------------

void ForwardFft(float* re, float* im, int32_t n) {
    // Sizes 0 and 1 return before any allocation and leave both buffers untouched.
    if (n < 2) return;
    // For odd n, half is (n − 1) / 2, so the last element is neither split nor written and keeps
    // its input value; n = 5 transforms (x0, x2) and (x1, x3) and leaves x4 alone.
    const int32_t half = n / 2;
    float* evenRe = Allocate(half);
    float* evenIm = Allocate(half);
    float* oddRe = Allocate(half);
    float* oddIm = Allocate(half);
    for (int32_t k = 0; k < half; ++k) {
        evenRe[k] = re[2 * k];
        evenIm[k] = im[2 * k];
        oddRe[k] = re[2 * k + 1];
        oddIm[k] = im[2 * k + 1];
    }
    ForwardFft(evenRe, evenIm, half);
    ForwardFft(oddRe, oddIm, half);
    for (int32_t k = 0; k < half; ++k) {
        // The twiddle angle −2πk/n is recomputed for each butterfly rather than taken from a
        // table; k·(−2π) is formed before dividing by n, and that order fixes the rounded bits.
        const float angle = (static_cast<float>(k) * -6.2831855f) / static_cast<float>(n);
        const float c = Cos(angle);
        const float s = Sin(angle);
        const float tRe = oddRe[k] * c - oddIm[k] * s;
        const float tIm = oddRe[k] * s + oddIm[k] * c;
        // Entries k and k + half come from the same even and odd pair; reading them from the saved
        // half arrays lets this loop overwrite re and im freely.
        re[k] = evenRe[k] + tRe;
        im[k] = evenIm[k] + tIm;
        re[k + half] = evenRe[k] - tRe;
        im[k + half] = evenIm[k] - tIm;
    }
    Free(evenRe);
    Free(evenIm);
    Free(oddRe);
    Free(oddIm);
}

// The input is taken as real: re copies it and im keeps the allocator's zeros. The result is the
// modulus of every one of the n bins, not just those up to n/2.
void ComputeMagnitudeSpectrum(const float* input, float* spectrum, int32_t n) {
    float* re = Allocate(n);
    float* im = Allocate(n);
    for (int32_t j = 0; j < n; ++j) re[j] = input[j];
    ForwardFft(re, im, n);
    for (int32_t j = 0; j < n; ++j) spectrum[j] = std::sqrt(im[j] * im[j] + re[j] * re[j]);
    Free(re);
    Free(im);
}

// Weight 0.54 − 0.46·cos(2πi/(n − 1)) is 0.08 at both ends and 1 in the middle. With n = 1 the
// phase is 0/0, a NaN that makes the sample NaN; n ≤ 0 writes nothing.
void ApplyHammingWindow(float* data, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        data[i] = (0.54f +
                   -0.46f * Cos((static_cast<float>(i) / static_cast<float>(n - 1)) * 6.2831855f)) *
                  data[i];
}

// output[0] is never written and n < 2 writes nothing; output must not alias input, because each
// step reads input[i − 1] after output[i − 1] has been written.
void ApplyPreEmphasis(float* output, const float* input, int32_t n, float coefficient) {
    if (n < 2) return;
    for (int32_t i = 1; i < n; ++i) output[i] = input[i] - coefficient * input[i - 1];
}

namespace {

// Unwindowed sinc taps: taps[i] = sin(x)·2fc/x, with x = 2πfc·(i − centre) and centre (tapCount −
// 1)/2. An even count puts the centre between two taps so x is never 0; an odd count hits x = 0 at
// the middle tap, which becomes 0/0, NaN.
void WriteTaps(float* taps, int32_t tapCount, float fc) {
    const float center = static_cast<float>(tapCount - 1) * 0.5f;
    const float w = 6.2831855f * fc;
    for (int32_t i = 0; i < tapCount; ++i) {
        const float x = (static_cast<float>(i) - center) * w;
        taps[i] = Sin(x) * (fc + fc) / x;
    }
}

// output[m] = taps[t] × input[m − t] + output[m] for every tap t with m − t ≥ 0, in increasing t.
void Convolve(float* output, int32_t outputCount, const float* input, const float* taps,
              int32_t tapCount) {
    // output is added to, not cleared; the guard t ≤ m keeps every read input[m − t] at index 0 or
    // above.
    for (int32_t m = 0; m < outputCount; ++m)
        for (int32_t t = 0; t < tapCount && t <= m; ++t)
            output[m] = taps[t] * input[m - t] + output[m];
}

}  // namespace

void AccumulateLowPassFir(float* output, int32_t outputCount, const float* input, float* taps,
                          int32_t tapCount, float normalizedCutoff) {
    // A tap count below one writes neither taps nor output.
    if (tapCount < 1) return;
    WriteTaps(taps, tapCount, normalizedCutoff);
    Convolve(output, outputCount, input, taps, tapCount);
}

void FilterLowPassInPlace(NativeArray& data, float sampleRate, float cutoff,
                          float transitionWidth) {
    // Tap count is about 3.1 divided by this ratio, rounded and then made even. At 48000 Hz with
    // cutoff 8000 and width 500 the ratio is about 0.0104167, giving 297.6, so 298 taps and fc =
    // (8000 − 500) / 48000 = 0.15625.
    const float ratio = transitionWidth / sampleRate;
    float* values = Floats(data);
    float* copy = Allocate(data.length);
    // The convolution reads this copy while it writes values, so outputs already written never
    // feed later ones.
    for (int32_t i = 0; i < data.length; ++i) copy[i] = values[i];
    int32_t tapCount = static_cast<int32_t>(std::nearbyint(3.1f / ratio));
    // An even count keeps the sinc centre off a tap (see WriteTaps), so no tap is NaN.
    if (tapCount % 2 != 0) tapCount += 1;
    float* taps = Allocate(tapCount);
    // A ratio above 6.2 rounds the count to 0, and then values are left as they were.
    if (tapCount != 0) {
        const float fc = (cutoff - transitionWidth) / sampleRate;
        WriteTaps(taps, tapCount, fc);
        Convolve(values, data.length, copy, taps, tapCount);
    }
    Free(copy);
    Free(taps);
}

// ---- mel scale, filter bank, decibels, cosine transform
// -------------------------------------------

float HzToMel(bool useFactor2595, float hz) {
    // mel = factor·ln(1 + hz/700); MelToHz inverts it for the same flag.
    const float factor = useFactor2595 ? 2595.0f : 1127.0f;
    return factor * ScalarLn(hz / 700.0f + 1.0f);
}

float MelToHz(bool useFactor2595, float mel) {
    const float factor = useFactor2595 ? 2595.0f : 1127.0f;
    return (ScalarExp(mel / factor) - 1.0f) * 700.0f;
}

void ComputeMelFilterBank(const float* spectrum, float* melSpectrum, int32_t spectrumLength,
                          int32_t melChannelCount, float sampleRate) {
    const float nyquist = sampleRate * 0.5f;
    // The bank always uses the 1127·ln form, whatever HzToMel's flag, and splits 0 to the Nyquist
    // mel value into melChannelCount + 1 equal steps. Channel i's triangle runs from step i to
    // step i + 2 and peaks at i + 1.
    const float melMax = ScalarLn(nyquist / 700.0f + 1.0f) * 1127.0f;
    const float melStep = melMax / static_cast<float>(melChannelCount + 1);
    // Integer halving of the length: 341 bins at 16000 Hz give 8000 / 170 ≈ 47.06 Hz per bin.
    const float binWidth = nyquist / static_cast<float>(spectrumLength / 2);
    for (int32_t i = 0; i < melChannelCount; ++i) {
        // The corners use the vector Exp while MelToHz uses the scalar form, so their bits can
        // differ from MelToHz's.
        const float fLeft = (Exp((static_cast<float>(i) * melStep) / 1127.0f) - 1.0f) * 700.0f;
        const float fCenter =
            (Exp((static_cast<float>(i + 1) * melStep) / 1127.0f) - 1.0f) * 700.0f;
        const float fRight = (Exp((static_cast<float>(i + 2) * melStep) / 1127.0f) - 1.0f) * 700.0f;
        // The left corner rounds up, the right rounds down and the centre rounds to nearest. The
        // sum starts one bin past left, so the bin at ceil(fLeft / binWidth) never contributes.
        const int32_t left = static_cast<int32_t>(std::ceil(fLeft / binWidth));
        const int32_t center = static_cast<int32_t>(std::nearbyint(fCenter / binWidth));
        const int32_t right = static_cast<int32_t>(std::floor(fRight / binWidth));
        float sum = 0.0f;
        for (int32_t j = left + 1; j <= right; ++j) {
            const float f = static_cast<float>(j) * binWidth;
            // Bins below the centre bin take the rising edge and the rest the falling edge.
            // Dividing by half the base width gives each triangle unit area in Hz, so the wider
            // high channels are not weighted more.
            const float weight =
                j < center ? (f - fLeft) / (fCenter - fLeft) : (fRight - f) / (fRight - fCenter);
            sum = sum + (weight / ((fRight - fLeft) * 0.5f)) * spectrum[j];
        }
        melSpectrum[i] = sum;
    }
}

void ConvertPowerToDecibels(float* data, int32_t n) {
    // Zero power gives −∞ and negative power gives NaN; nothing is clamped.
    for (int32_t i = 0; i < n; ++i) data[i] = 10.0f * Log10(data[i]);
}

// Unscaled DCT-II, output[i] = Σ input[j]·cos(π(j + ½)i/n), so output[0] is the plain sum. Each
// cosine is computed afresh, which makes it O(n²).
void ComputeDct(const float* input, float* output, int32_t n) {
    if (n <= 0) return;
    const float piOverN = 3.1415927f / static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int32_t j = 0; j < n; ++j)
            sum = sum + Cos(((static_cast<float>(j) + 0.5f) * static_cast<float>(i)) * piOverN) *
                            input[j];
        output[i] = sum;
    }
}

// ---- the analysis job ---------------------------------------------------------------------------

NativeArray ConvertSampleRate(const NativeArray& input, int32_t sampleRate,
                              int32_t targetSampleRate) {
    const int32_t length = input.length;
    const float* in = Floats(input);
    // There is no upsampling: an equal or lower source rate is copied unchanged into a new array.
    if (sampleRate <= targetSampleRate) {
        NativeArray output = AllocateArray(length);
        for (int32_t i = 0; i < length; ++i) Floats(output)[i] = in[i];
        return output;
    }
    // An integer ratio is plain decimation with no interpolation: 48000 → 16000 keeps every third
    // sample, so 1024 samples become 341.
    if (sampleRate % targetSampleRate == 0) {
        const int32_t step = sampleRate / targetSampleRate;
        NativeArray output = AllocateArray(length / step);
        for (int32_t i = 0; i < output.length; ++i) Floats(output)[i] = in[i * step];
        return output;
    }
    // Otherwise the code interpolates linearly at positions i·ratio. 44100 → 16000 gives a ratio
    // of 2.75625 and nearbyint(1024 / 2.75625 ≈ 371.5) = 372 outputs.
    const float ratio = static_cast<float>(sampleRate) / static_cast<float>(targetSampleRate);
    NativeArray output =
        AllocateArray(static_cast<int32_t>(std::nearbyint(static_cast<float>(length) / ratio)));
    for (int32_t i = 0; i < output.length; ++i) {
        const float x = static_cast<float>(i) * ratio;
        const int32_t i0 = static_cast<int32_t>(std::floor(x));
        // Clamping i1 to the last sample makes a position at or past it repeat that sample rather
        // than read beyond the array.
        const int32_t i1 = std::min(i0 + 1, length - 1);
        Floats(output)[i] = (in[i1] - in[i0]) * (x - static_cast<float>(i0)) + in[i0];
    }
    return output;
}

// The current coefficients and profile row p (stored from p·count) are standardised with the same
// per-coefficient mean and deviation before they are compared; phonemeProfiles must hold at least
// (p + 1)·count values.
float ScorePhoneme(const jobcore::lipsync::LipSyncJob& job, int32_t p) {
    const int32_t count = job.coefficients.length;
    const float* mean = Floats(job.coefficientMeans);
    const float* stdDev = Floats(job.coefficientStdDevs);
    float l1 = 0.0f, l2 = 0.0f, dot = 0.0f, currentSquares = 0.0f, referenceSquares = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const float zCurrent = (Floats(job.coefficients)[i] - mean[i]) / stdDev[i];
        const float zRef = (Floats(job.phonemeProfiles)[p * count + i] - mean[i]) / stdDev[i];
        l1 = l1 + std::fabs(zCurrent - zRef);
        l2 = l2 + (zCurrent - zRef) * (zCurrent - zRef);
        dot = dot + zCurrent * zRef;
        currentSquares = currentSquares + zCurrent * zCurrent;
        referenceSquares = referenceSquares + zRef * zRef;
    }
    switch (job.scoreMethod) {
        case jobcore::lipsync::kL1Norm:
            // The mean absolute difference d maps to 10^−d, so identical vectors score 1 and d = 1
            // scores 0.1.
            return Pow(10.0f, -l1 / static_cast<float>(count));
        case jobcore::lipsync::kL2Norm:
            // Same mapping applied to the root-mean-square difference.
            return Pow(10.0f, -std::sqrt(l2 / static_cast<float>(count)));
        case jobcore::lipsync::kCosineSimilarity: {
            // A zero vector gives 0/0, and that NaN counts as no similarity. Negative similarity
            // is clamped to 0 and the 100th power sharpens the rest: 0.99 gives about 0.366.
            float cosine = dot / (std::sqrt(currentSquares) * std::sqrt(referenceSquares));
            if (std::isnan(cosine)) cosine = 0.0f;
            return Pow(std::max(cosine, 0.0f), 100.0f);
        }
        default:
            // An unknown method scores 0 for every phoneme.
            return 0.0f;
    }
}

// The numbered steps are those of the job's description beside its kernel (AnalyzeLipSync in
// jobcore/lipsync/lipsync_job.h), in the same order.
void RunLipSyncJob(jobcore::lipsync::LipSyncJob& job) {
    const int32_t n = job.samples.length;
    const float* samples = Floats(job.samples);

    // 1. loudness
    float sumOfSquares = 0.0f;
    // Loudness is summed over the raw ring in buffer order, before any filtering; step 13 takes
    // its root mean.
    for (int32_t i = 0; i < n; ++i) sumOfSquares = sumOfSquares + samples[i] * samples[i];
    // 2. unroll the ring
    NativeArray window = AllocateArray(n);
    // Reading from ringStart and wrapping at n puts the window in time order, oldest sample first.
    for (int32_t i = 0; i < n; ++i) Floats(window)[i] = samples[(job.ringStart + i) % n];
    // 3. anti-aliasing
    FilterLowPassInPlace(window, static_cast<float>(job.sampleRate),
                         static_cast<float>(job.analysisSampleRate / 2), 500.0f);
    // 4. rate conversion
    NativeArray frame = ConvertSampleRate(window, job.sampleRate, job.analysisSampleRate);
    // The low-pass just above cuts at half the analysis rate (integer division) less the 500 Hz
    // width; m then follows ConvertSampleRate's rule for the two rates.
    const int32_t m = frame.length;
    float* f = Floats(frame);
    // 5. pre-emphasis
    float* copy = Allocate(m);
    // Pre-emphasis reads this copy because each step needs the previous sample before it is
    // overwritten; f[0] keeps its value.
    for (int32_t i = 0; i < m; ++i) copy[i] = f[i];
    if (m >= 2)
        for (int32_t i = 1; i < m; ++i) f[i] = copy[i] - 0.97f * copy[i - 1];
    Free(copy);
    // 6. Hamming window
    if (m >= 1) ApplyHammingWindow(f, m);
    // 7. peak normalization
    float peak = 0.0f;
    for (int32_t i = 0; i < m; ++i)
        if (std::fabs(f[i]) > peak) peak = std::fabs(f[i]);
    // Peaks below float epsilon (≈1.19e−7) leave the frame unscaled. A NaN sample cannot become
    // the peak, because any comparison with NaN is false.
    if (!(peak < 1.1920929e-7f)) {
        const float scale = 1.0f / peak;
        for (int32_t i = 0; i < m; ++i) f[i] = f[i] * scale;
    }
    // 8. spectrum
    NativeArray spectrum = AllocateArray(m);
    // The spectrum covers all m bins of a size-m transform, and an odd m follows ForwardFft's
    // odd-length rule.
    float* re = Allocate(m);
    float* im = Allocate(m);
    for (int32_t j = 0; j < m; ++j) re[j] = f[j];
    for (int32_t j = 0; j < m; ++j) im[j] = 0.0f;
    if (m > 0) ForwardFft(re, im, m);
    for (int32_t j = 0; j < m; ++j) Floats(spectrum)[j] = std::sqrt(im[j] * im[j] + re[j] * re[j]);
    Free(re);
    Free(im);
    // 9. mel filter bank
    NativeArray mel = AllocateArray(job.melChannelCount);
    // spectrum.length is m, which sets the bank's bin width to (analysisSampleRate / 2) / (m / 2).
    ComputeMelFilterBank(Floats(spectrum), Floats(mel), spectrum.length, job.melChannelCount,
                         static_cast<float>(job.analysisSampleRate));
    // 10. decibels
    for (int32_t i = 0; i < job.melChannelCount; ++i)
        Floats(mel)[i] = 10.0f * Log10(Floats(mel)[i]);
    // 11. cosine transform
    float* dct = Allocate(job.melChannelCount);
    // dct[0], the sum of all the decibel values, is dropped: coefficient k takes dct[k + 1], so
    // coefficients.length must be at most melChannelCount − 1.
    ComputeDct(Floats(mel), dct, job.melChannelCount);
    // 12. coefficients
    for (int32_t k = 0; k < job.coefficients.length; ++k) Floats(job.coefficients)[k] = dct[k + 1];
    // 13. volume
    const float volume = std::sqrt(sumOfSquares / static_cast<float>(n));
    // 14. scores
    float* scores = Floats(job.phonemeScores);
    const int32_t phonemeCount = job.phonemeScores.length;
    float total = 0.0f;
    for (int32_t p = 0; p < phonemeCount; ++p) {
        scores[p] = ScorePhoneme(job, p);
        total = total + scores[p];
    }
    // 15. normalization
    if (phonemeCount > 0) {
        // When the total is not positive every score is set to 0 instead of being divided.
        for (int32_t p = 0; p < phonemeCount; ++p)
            scores[p] = total > 0.0f ? scores[p] / total : 0.0f;
    }
    // 16. best phoneme
    int32_t best = -1;
    // Starting at −1, the first strictly larger score wins, so ties go to the lower index. With no
    // phonemes best stays −1, all-zero scores give 0, and NaN scores never win.
    float bestScore = -1.0f;
    for (int32_t p = 0; p < phonemeCount; ++p) {
        if (scores[p] > bestScore) {
            bestScore = scores[p];
            best = p;
        }
    }
    // 17. result
    static_cast<jobcore::lipsync::LipSyncResult*>(job.result.buffer)[0] = {volume, best};
    // 18. release
    for (NativeArray* array : {&window, &frame, &spectrum, &mel}) Free(array->buffer);
    // With dct freed, every Temp block this job took has been returned.
    Free(dct);
}

// ---- signal utilities
// -----------------------------------------------------------------------------

float ComputeRms(const float* data, int32_t n) {
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum = sum + data[i] * data[i];
    // n = 0 gives 0/0, NaN. A negative n skips the loop and gives sqrt(0 / −2), which is −0.
    return std::sqrt(sum / static_cast<float>(n));
}

float FindPeakAmplitude(const float* data, int32_t n) {
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        if (std::fabs(data[i]) > peak) peak = std::fabs(data[i]);
    return peak;
}

float ComputeL2Norm(const float* data, int32_t n) {
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum = sum + data[i] * data[i];
    // No division here, so n ≤ 0 gives 0 rather than NaN.
    return std::sqrt(sum);
}

void NormalizeToPeak(float* data, int32_t n, float targetPeak) {
    if (n <= 0) return;
    const float peak = FindPeakAmplitude(data, n);
    // Same epsilon threshold as the job's step 7: near-silent buffers are left alone rather than
    // blown up.
    if (peak < 1.1920929e-7f) return;
    const float scale = targetPeak / peak;
    for (int32_t i = 0; i < n; ++i) data[i] = data[i] * scale;
}

void CopyFromRing(const float* source, float* destination, int32_t n, int32_t start) {
    // (start + i) % n wraps a non-negative start into the ring: start 6 with n = 4 reads 2, 3, 0,
    // 1.
    for (int32_t i = 0; i < n; ++i) destination[i] = source[(start + i) % n];
}

void CopyStrided(const float* source, float* destination, int32_t n, int32_t step) {
    // step may be negative: starting at source + 11 with step −4 reads elements 11, 7 and 3.
    for (int32_t i = 0, at = 0; i < n; ++i, at += step) destination[i] = source[at];
}

void ResampleLinear(const float* source, int32_t sourceCount, float* destination,
                    int32_t destinationCount, float ratio) {
    for (int32_t i = 0; i < destinationCount; ++i) {
        const float x = static_cast<float>(i) * ratio;
        const int32_t i0 = static_cast<int32_t>(std::floor(x));
        // Same interpolation as ConvertSampleRate's fractional case, with the ratio chosen by the
        // caller. At x = 3 in a four-sample source, i0 and i1 are both 3 and the last sample comes
        // back exactly.
        const int32_t i1 = std::min(i0 + 1, sourceCount - 1);
        destination[i] = (source[i1] - source[i0]) * (x - static_cast<float>(i0)) + source[i0];
    }
}

// ---- visualization
// --------------------------------------------------------------------------------

namespace {

uint32_t Byte(float v) {
    // NaN and negative values give 0, values above 1 saturate at 255, and the rest round to
    // nearest under the current mode, ties to even by default (0.5 → 127.5 → 128).
    if (std::isnan(v) || v < 0.0f) return 0;
    return static_cast<uint32_t>(std::nearbyint(std::min(v, 1.0f) * 255.0f));
}

}  // namespace

void PaintColorMap(jobcore::lipsync::ColorMapJob& job) {
    if (!(job.height > 0 && job.width > 0)) return;
    for (int32_t y = 0; y < job.height; ++y) {
        for (int32_t x = 0; x < job.width; ++x) {
            const int32_t i = y * job.width + x;
            const float value = Floats(job.values)[i];
            // t runs from 0 at minValue to π at maxValue, so hue = 5·(1 + cos t)/2 falls from 5 to
            // 0: low values land in the purple band, high values in red.
            const float t = ((value - job.minValue) / (job.maxValue - job.minValue)) * 3.1415927f;
            const float hue = (1.0f - (1.0f - Cos(t)) * 0.5f) * 5.0f;
            // m is hue modulo 2, computed in double with truncation. ramp = 1 − |m − 1| peaks at
            // odd hues, so hue 4.5 gives m 0.5 and ramp 0.5, that is red 0.25 (byte 64) and blue
            // 0.5 (byte 128).
            const float m =
                std::fabs(hue) < 2.0f
                    ? hue
                    : static_cast<float>(static_cast<double>(hue) -
                                         2.0 * std::trunc(static_cast<double>(hue) * 0.5));
            const float ramp = 1.0f - std::fabs(m - 1.0f);
            float red, green, blue;
            if (hue < 1.0f) {
                red = 1.0f, green = ramp, blue = 0.0f;
            } else if (hue < 2.0f) {
                red = ramp, green = 1.0f, blue = 0.0f;
            } else if (hue < 3.0f) {
                red = 0.0f, green = 1.0f, blue = ramp;
            } else if (hue < 4.0f) {
                red = 0.0f, green = ramp, blue = 1.0f;
            } else {
                // Hues of 4 and above end up here, and so does NaN (minValue equal to maxValue
                // gives 0/0), which paints red 0, green 0, blue 128.
                red = ramp * 0.5f, green = 0.0f, blue = 0.5f;
            }
            // Red goes in bits 0–7, green 8–15, blue 16–23 and opaque alpha 24–31.
            static_cast<uint32_t*>(job.pixels.buffer)[i] =
                Byte(red) | Byte(green) << 8 | Byte(blue) << 16 | 255u << 24;
        }
    }
}

void PaintHistoryTexture(jobcore::lipsync::HistoryTextureJob& job) {
    if (!(job.width > 0 && job.height > 0)) return;
    const auto* palette = static_cast<const jobcore::lipsync::RgbaFloat*>(job.palette.buffer);
    const uint32_t paletteLength = static_cast<uint32_t>(job.palette.length);
    // The smoothed colour carries from column to column, starting at black: s += (target −
    // s)·smoothing, so smoothing 1 follows each column exactly and smaller values blend in earlier
    // columns.
    float sr = 0.0f, sg = 0.0f, sb = 0.0f;
    const float halfHeight = static_cast<float>(job.height) * 0.5f;
    for (int32_t x = 0; x < job.width; ++x) {
        float r = 0.0f, g = 0.0f, b = 0.0f;
        for (int32_t c = 0; c < job.weightsPerColumn; ++c) {
            const float weight = Floats(job.weightHistory)[x * job.weightsPerColumn + c];
            const jobcore::lipsync::RgbaFloat& entry =
                palette[static_cast<uint32_t>(c) % paletteLength];
            r = r + weight * entry.r;
            g = g + weight * entry.g;
            b = b + weight * entry.b;
        }
        sr = sr + (r - sr) * job.smoothing;
        sg = sg + (g - sg) * job.smoothing;
        sb = sb + (b - sb) * job.smoothing;
        const uint32_t colour = Byte(sr) | Byte(sg) << 8 | Byte(sb) << 16;
        for (int32_t y = 0; y < job.height; ++y) {
            // d runs from −1 on the top row to just under 1 on the bottom. A pixel is opaque when
            // the column's level is at least d², which draws a bar centred vertically: height 8
            // with level 0.25 opens rows 2 to 6.
            const float d = (static_cast<float>(y) - halfHeight) / halfHeight;
            const uint32_t alpha = Floats(job.levelHistory)[x] < d * d ? 0u : 255u;
            static_cast<uint32_t*>(job.pixels.buffer)[y * job.width + x] = colour | alpha << 24;
        }
    }
}

}  // namespace lipsync_reference
