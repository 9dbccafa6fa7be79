// Every lip-sync kernel and paint job as a case: seeded inputs of a length, a run through one
// variant of the library or through the reference form, and every byte the run wrote. Shared by
// the comparison with the reference form and by the comparison of the ELF and Mach-O builds.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

#include "lipsync_test_support.h"

namespace lipsync_test {

// Planted into the inputs of the peak, color map and history texture cases, so each variant must
// treat NaN inputs the same way the reference does.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Output buffers are sized one past what the kernel should fill and start with this value, so a
// write past the end changes the last element's bytes and shows up in the comparison.
inline constexpr float kUnwritten = -12345.0f;  // stays where a kernel must not write

// The mel conversions take their flag as the one-byte record the exported functions are declared
// with.
inline float HzToMelReference(jobcore::FlagByte flag, float hz) {
    // Any nonzero byte counts as true; wrapping the bool-taking reference gives it the same
    // parameter list as the exported function, so Invoke can run either form with identical
    // arguments.
    return lipsync_reference::HzToMel(flag.value != 0, hz);
}
inline float MelToHzReference(jobcore::FlagByte flag, float mel) {
    return lipsync_reference::MelToHz(flag.value != 0, mel);
}

// A case returns raw bytes rather than floats, so NaN payloads and signed zeros must match
// exactly, not just compare equal.
struct KernelCase {
    const char* name;
    const lipsync_test::id::Ids* ids;
    // Builds the inputs for length n from random, runs the kernel at target, returns its outputs.
    std::function<std::vector<uint8_t>(const Target&, int32_t n, Random& random)> run;
};

// Every kernel and paint job, in the order of their operations.
inline const std::vector<KernelCase>& KernelCases() {
    // Built once on first use and kept for the program's life; the lambdas capture nothing, so a
    // run depends only on its target, n and the state of random.
    static const std::vector<KernelCase> cases = {
        {"ForwardFft", &lipsync_test::id::kForwardFft,
         [](const Target& target, int32_t n, Random& random) {
             // Both declarators draw from random in order, re first. The reference run and each
             // variant run start from the same seed, so they see identical draws and identical
             // inputs.
             auto re = random.Signal(n), im = random.Signal(n);
             // The transform works in place, so both arrays together are its output.
             Invoke(target, &lipsync_reference::ForwardFft, re.data(), im.data(), n);
             return BytesOf(re, im);
         }},
        {"ComputeMagnitudeSpectrum", &lipsync_test::id::kMagnitudeSpectrum,
         [](const Target& target, int32_t n, Random& random) {
             auto input = random.Signal(n);
             // For n = 0 the kernel should write nothing, leaving the single sentinel in place.
             std::vector<float> spectrum(n + 1, kUnwritten);
             Invoke(target, &lipsync_reference::ComputeMagnitudeSpectrum, input.data(),
                    spectrum.data(), n);
             return BytesOf(spectrum);
         }},
        {"ApplyHammingWindow", &lipsync_test::id::kHammingWindow,
         [](const Target& target, int32_t n, Random& random) {
             auto data = random.Signal(n);
             Invoke(target, &lipsync_reference::ApplyHammingWindow, data.data(), n);
             return BytesOf(data);
         }},
        {"ApplyPreEmphasis", &lipsync_test::id::kPreEmphasis,
         [](const Target& target, int32_t n, Random& random) {
             auto input = random.Signal(n);
             std::vector<float> output(n + 1, kUnwritten);
             // Drawn after the input so that the order of draws stays the same for every target.
             const float coefficient = random.Uniform(0.0f, 1.0f);
             Invoke(target, &lipsync_reference::ApplyPreEmphasis, output.data(), input.data(), n,
                    coefficient);
             return BytesOf(output);
         }},
        {"AccumulateLowPassFir", &lipsync_test::id::kLowPassFir,
         [](const Target& target, int32_t n, Random& random) {
             auto output = random.Signal(n), input = random.Signal(n);
             const int32_t tapCount =
                 random.Int(-1, n + 3);  // odd counts and counts below 1 included
             // Clamped at zero so a negative count still leaves one sentinel slot; the taps are
             // compared along with the output, so what the kernel writes into them is checked too.
             std::vector<float> taps(std::max(tapCount, 0) + 1, kUnwritten);
             const float cutoff = random.Uniform(0.05f, 0.45f);
             Invoke(target, &lipsync_reference::AccumulateLowPassFir, output.data(), n,
                    input.data(), taps.data(), tapCount, cutoff);
             return BytesOf(output, taps);
         }},
        {"HzToMel", &lipsync_test::id::kHzToMel,
         [](const Target& target, int32_t n, Random& random) {
             std::vector<float> mels;
             for (int32_t i = 0; i < n; ++i) {
                 const float hz = random.Uniform(-900.0f, 24000.0f);
                 // Both flag values for every frequency, so n inputs give 2n results; the range
                 // includes negative frequencies.
                 for (uint8_t flag : {0, 1})
                     mels.push_back(Invoke(target, &HzToMelReference, jobcore::FlagByte{flag}, hz));
             }
             return BytesOf(mels);
         }},
        {"MelToHz", &lipsync_test::id::kMelToHz,
         [](const Target& target, int32_t n, Random& random) {
             std::vector<float> frequencies;
             for (int32_t i = 0; i < n; ++i) {
                 const float mel = random.Uniform(-3000.0f, 9000.0f);
                 for (uint8_t flag : {0, 1})
                     frequencies.push_back(
                         Invoke(target, &MelToHzReference, jobcore::FlagByte{flag}, mel));
             }
             return BytesOf(frequencies);
         }},
        {"ComputeMelFilterBank", &lipsync_test::id::kMelFilterBank,
         [](const Target& target, int32_t n, Random& random) {
             auto spectrum = random.Signal(n);
             // Made non-negative, like a real magnitude spectrum.
             for (float& v : spectrum) v = std::fabs(v);
             // Zero channels is possible, which leaves only the sentinel in mel.
             const int32_t channels = random.Int(0, 12);
             const float rates[] = {8000.0f, 16000.0f, 22050.0f, 48000.0f};
             const float rate = rates[random.Int(0, 3)];
             std::vector<float> mel(channels + 1, kUnwritten);
             Invoke(target, &lipsync_reference::ComputeMelFilterBank, spectrum.data(), mel.data(),
                    n, channels, rate);
             return BytesOf(mel);
         }},
        {"ConvertPowerToDecibels", &lipsync_test::id::kPowerToDecibels,
         [](const Target& target, int32_t n, Random& random) {
             auto data = random.Signal(n, 100.0f);  // negatives give NaN
             // Covers the decibel conversion of an exact zero whenever the length reaches four.
             if (n > 3) data[3] = 0.0f;
             Invoke(target, &lipsync_reference::ConvertPowerToDecibels, data.data(), n);
             return BytesOf(data);
         }},
        {"ComputeDct", &lipsync_test::id::kDct,
         [](const Target& target, int32_t n, Random& random) {
             auto input = random.Signal(n, 60.0f);
             // The extra slot catches a transform that writes n + 1 outputs.
             std::vector<float> output(n + 1, kUnwritten);
             Invoke(target, &lipsync_reference::ComputeDct, input.data(), output.data(), n);
             return BytesOf(output);
         }},
        {"ComputeRms", &lipsync_test::id::kRms,
         [](const Target& target, int32_t n, Random& random) {
             auto data = random.Signal(n);
             return BytesOf(std::vector<float>{
                 Invoke(target, &lipsync_reference::ComputeRms, data.data(), n)});
         }},
        {"FindPeakAmplitude", &lipsync_test::id::kPeakAmplitude,
         [](const Target& target, int32_t n, Random& random) {
             auto data = random.Signal(n);
             // NaN at indices 0, 7, 14 and so on, so every nonempty input contains at least one
             // NaN, always at the front.
             for (int32_t i = 0; i < n; i += 7) data[i] = kNaN;
             return BytesOf(std::vector<float>{
                 Invoke(target, &lipsync_reference::FindPeakAmplitude, data.data(), n)});
         }},
        {"ComputeL2Norm", &lipsync_test::id::kL2Norm,
         [](const Target& target, int32_t n, Random& random) {
             auto data = random.Signal(n);
             return BytesOf(std::vector<float>{
                 Invoke(target, &lipsync_reference::ComputeL2Norm, data.data(), n)});
         }},
        {"NormalizeToPeak", &lipsync_test::id::kNormalizeToPeak,
         [](const Target& target, int32_t n, Random& random) {
             auto data = random.Signal(n, n % 5 == 0 ? 1e-8f : 3.0f);  // some too quiet to scale
             // Drawn after the data so that the order of draws matches on every target.
             const float targetPeak = random.Uniform(0.1f, 2.0f);
             Invoke(target, &lipsync_reference::NormalizeToPeak, data.data(), n, targetPeak);
             return BytesOf(data);
         }},
        {"CopyFromRing", &lipsync_test::id::kCopyFromRing,
         [](const Target& target, int32_t n, Random& random) {
             auto source = random.Signal(n);
             std::vector<float> destination(n + 1, kUnwritten);
             // Gives a start inside the ring for any nonempty ring; an empty ring takes start 0
             // without drawing.
             const int32_t start = n > 0 ? random.Int(0, n - 1) : 0;
             Invoke(target, &lipsync_reference::CopyFromRing, source.data(), destination.data(), n,
                    start);
             return BytesOf(destination);
         }},
        {"CopyStrided", &lipsync_test::id::kCopyStrided,
         [](const Target& target, int32_t n, Random& random) {
             // A step of zero makes every read hit source[0]. Source holds n * step + 1 samples,
             // so the last read index (n - 1) * step stays inside: n = 5 and step 3 read up to
             // index 12 of 16.
             const int32_t step = random.Int(0, 4);
             auto source = random.Signal(n * step + 1);
             std::vector<float> destination(n + 1, kUnwritten);
             Invoke(target, &lipsync_reference::CopyStrided, source.data(), destination.data(), n,
                    step);
             return BytesOf(destination);
         }},
        {"ResampleLinear", &lipsync_test::id::kResampleLinear,
         [](const Target& target, int32_t n, Random& random) {
             const float ratio = random.Uniform(0.3f, 3.0f);
             // Enough source for the last position read, floor((n - 1) * ratio), plus one and up
             // to two spare samples: n = 10 and ratio 1.5 give floor(13.5) + 1 = 14, then 14 to
             // 16. With n = 0 the source may be empty.
             const int32_t sourceCount =
                 n > 0 ? static_cast<int32_t>(std::floor(static_cast<float>(n - 1) * ratio)) + 1 +
                             random.Int(0, 2)
                       : random.Int(0, 3);
             auto source = random.Signal(sourceCount);
             std::vector<float> destination(n + 1, kUnwritten);
             Invoke(target, &lipsync_reference::ResampleLinear, source.data(), sourceCount,
                    destination.data(), n, ratio);
             return BytesOf(destination);
         }},
        {"ColorMapJob", &lipsync_test::id::kColorMapJob,
         [](const Target& target, int32_t n, Random& random) {
             // Spreads the shapes across lengths: n = 20 gives 2 by 2, n = 9 gives width 0 and
             // height 2, so empty images are covered as well.
             const int32_t width = n % 9, height = n / 9 + n % 2;
             const float minValue = random.Uniform(-2.0f, 1.0f);
             // For lengths with n % 13 == 5 the range collapses to a single value.
             const float maxValue = n % 13 == 5 ? minValue : random.Uniform(-1.0f, 3.0f);
             auto values = random.Signal(width * height + 1, 4.0f);
             if (n % 4 == 1) values[0] = kNaN;
             // One pixel beyond the image keeps its fill value unless the job writes past the end.
             std::vector<uint32_t> pixels(width * height + 1, 0xdeadbeefu);
             jobcore::lipsync::ColorMapJob job{ArrayOf(pixels), ArrayOf(values), width,
                                               height,          minValue,        maxValue};
             RunJob(target, &lipsync_reference::PaintColorMap, job);
             return BytesOf(pixels);
         }},
        {"HistoryTextureJob", &lipsync_test::id::kHistoryTextureJob,
         [](const Target& target, int32_t n, Random& random) {
             // Width follows n, so n = 0 paints nothing; zero weights per column is also drawn.
             const int32_t width = n, height = random.Int(1, 7),
                           weightsPerColumn = random.Int(0, 5);
             std::vector<jobcore::lipsync::RgbaFloat> palette(random.Int(1, 4));
             for (auto& entry : palette)
                 entry = {random.Uniform(-0.2f, 1.2f), random.Uniform(0.0f, 1.0f),
                          random.Uniform(0.0f, 1.0f), 1.0f};
             auto weights = random.Signal(width * weightsPerColumn + 1);
             auto levels = random.Signal(width + 1, 1.5f);
             // Puts one NaN level in the middle column for lengths with n % 3 == 2.
             if (n % 3 == 2) levels[n / 2] = kNaN;
             std::vector<uint32_t> pixels(width * height + 1, 0xdeadbeefu);
             jobcore::lipsync::HistoryTextureJob job{
                 ArrayOf(pixels), ArrayOf(palette), ArrayOf(weights), ArrayOf(levels),
                 width,           height,           weightsPerColumn, random.Uniform(0.0f, 1.0f)};
             RunJob(target, &lipsync_reference::PaintHistoryTexture, job);
             return BytesOf(pixels);
         }},
    };
    return cases;
}

// Lengths 0 to 40, and two longer ones whose FFTs need the twiddle angle -0x1.921fb8p+0, where
// SLEEF's scalar and vector sines differ by one ulp (at depth size 44, k = 11).
inline std::vector<int32_t> CaseLengths() {
    // The lengths 0 to 40, covering the empty case and every remainder against the vector widths
    // in use.
    std::vector<int32_t> lengths(41);
    std::iota(lengths.begin(), lengths.end(), 0);
    lengths.insert(lengths.end(), {44, 716});
    return lengths;
}

// The seed of a case's inputs for length n.
inline uint32_t CaseSeed(int32_t n) {
    // Depends only on n, so the reference run and every variant run of one length get the same
    // inputs; distinct lengths get distinct seeds.
    return 7919u * static_cast<uint32_t>(n) + 17u;
}

}  // namespace lipsync_test
