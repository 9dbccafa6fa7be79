// Every lip-sync kernel, under both identifiers and both variants, gives the same bytes as the
// plain reference form over seeded random inputs of lengths 0 to 40 and two longer ones (so the
// variants also agree with each other); and kernels called with overlapping buffers still agree
// with the one-element-at-a-time definition in both variants.
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include "lipsync_test_support.h"

namespace {

namespace ref = lipsync_reference;
using lipsync_test::ArrayOf;
using lipsync_test::BytesOf;
using lipsync_test::Invoke;
using lipsync_test::Random;
using lipsync_test::RunJob;
using lipsync_test::Target;
using Bytes = std::vector<uint8_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kUnwritten = -12345.0f;  // stays where a kernel must not write

// The mel conversions take their flag as the one-byte record the exported functions are declared
// with.
float HzToMelReference(jobcore::FlagByte flag, float hz) {
    return ref::HzToMel(flag.value != 0, hz);
}
float MelToHzReference(jobcore::FlagByte flag, float mel) {
    return ref::MelToHz(flag.value != 0, mel);
}

struct KernelCase {
    const char* name;
    const lipsync_test::id::Ids* ids;
    // Builds the inputs for length n from random, runs the kernel at target, returns its outputs.
    std::function<Bytes(const Target&, int32_t n, Random& random)> run;
};

const KernelCase kCases[] = {
    {"ForwardFft", &lipsync_test::id::kForwardFft,
     [](const Target& target, int32_t n, Random& random) {
         auto re = random.Signal(n), im = random.Signal(n);
         Invoke(target, &ref::ForwardFft, re.data(), im.data(), n);
         return BytesOf(re, im);
     }},
    {"ComputeMagnitudeSpectrum", &lipsync_test::id::kMagnitudeSpectrum,
     [](const Target& target, int32_t n, Random& random) {
         auto input = random.Signal(n);
         std::vector<float> spectrum(n + 1, kUnwritten);
         Invoke(target, &ref::ComputeMagnitudeSpectrum, input.data(), spectrum.data(), n);
         return BytesOf(spectrum);
     }},
    {"ApplyHammingWindow", &lipsync_test::id::kHammingWindow,
     [](const Target& target, int32_t n, Random& random) {
         auto data = random.Signal(n);
         Invoke(target, &ref::ApplyHammingWindow, data.data(), n);
         return BytesOf(data);
     }},
    {"ApplyPreEmphasis", &lipsync_test::id::kPreEmphasis,
     [](const Target& target, int32_t n, Random& random) {
         auto input = random.Signal(n);
         std::vector<float> output(n + 1, kUnwritten);
         const float coefficient = random.Uniform(0.0f, 1.0f);
         Invoke(target, &ref::ApplyPreEmphasis, output.data(), input.data(), n, coefficient);
         return BytesOf(output);
     }},
    {"AccumulateLowPassFir", &lipsync_test::id::kLowPassFir,
     [](const Target& target, int32_t n, Random& random) {
         auto output = random.Signal(n), input = random.Signal(n);
         const int32_t tapCount = random.Int(-1, n + 3);  // odd counts and counts below 1 included
         std::vector<float> taps(std::max(tapCount, 0) + 1, kUnwritten);
         const float cutoff = random.Uniform(0.05f, 0.45f);
         Invoke(target, &ref::AccumulateLowPassFir, output.data(), n, input.data(), taps.data(),
                tapCount, cutoff);
         return BytesOf(output, taps);
     }},
    {"HzToMel", &lipsync_test::id::kHzToMel,
     [](const Target& target, int32_t n, Random& random) {
         std::vector<float> mels;
         for (int32_t i = 0; i < n; ++i) {
             const float hz = random.Uniform(-900.0f, 24000.0f);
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
         for (float& v : spectrum) v = std::fabs(v);
         const int32_t channels = random.Int(0, 12);
         const float rates[] = {8000.0f, 16000.0f, 22050.0f, 48000.0f};
         const float rate = rates[random.Int(0, 3)];
         std::vector<float> mel(channels + 1, kUnwritten);
         Invoke(target, &ref::ComputeMelFilterBank, spectrum.data(), mel.data(), n, channels, rate);
         return BytesOf(mel);
     }},
    {"ConvertPowerToDecibels", &lipsync_test::id::kPowerToDecibels,
     [](const Target& target, int32_t n, Random& random) {
         auto data = random.Signal(n, 100.0f);  // negatives give NaN
         if (n > 3) data[3] = 0.0f;
         Invoke(target, &ref::ConvertPowerToDecibels, data.data(), n);
         return BytesOf(data);
     }},
    {"ComputeDct", &lipsync_test::id::kDct,
     [](const Target& target, int32_t n, Random& random) {
         auto input = random.Signal(n, 60.0f);
         std::vector<float> output(n + 1, kUnwritten);
         Invoke(target, &ref::ComputeDct, input.data(), output.data(), n);
         return BytesOf(output);
     }},
    {"ComputeRms", &lipsync_test::id::kRms,
     [](const Target& target, int32_t n, Random& random) {
         auto data = random.Signal(n);
         return BytesOf(std::vector<float>{Invoke(target, &ref::ComputeRms, data.data(), n)});
     }},
    {"FindPeakAmplitude", &lipsync_test::id::kPeakAmplitude,
     [](const Target& target, int32_t n, Random& random) {
         auto data = random.Signal(n);
         for (int32_t i = 0; i < n; i += 7) data[i] = kNaN;
         return BytesOf(
             std::vector<float>{Invoke(target, &ref::FindPeakAmplitude, data.data(), n)});
     }},
    {"ComputeL2Norm", &lipsync_test::id::kL2Norm,
     [](const Target& target, int32_t n, Random& random) {
         auto data = random.Signal(n);
         return BytesOf(std::vector<float>{Invoke(target, &ref::ComputeL2Norm, data.data(), n)});
     }},
    {"NormalizeToPeak", &lipsync_test::id::kNormalizeToPeak,
     [](const Target& target, int32_t n, Random& random) {
         auto data = random.Signal(n, n % 5 == 0 ? 1e-8f : 3.0f);  // some too quiet to scale
         const float targetPeak = random.Uniform(0.1f, 2.0f);
         Invoke(target, &ref::NormalizeToPeak, data.data(), n, targetPeak);
         return BytesOf(data);
     }},
    {"CopyFromRing", &lipsync_test::id::kCopyFromRing,
     [](const Target& target, int32_t n, Random& random) {
         auto source = random.Signal(n);
         std::vector<float> destination(n + 1, kUnwritten);
         const int32_t start = n > 0 ? random.Int(0, n - 1) : 0;
         Invoke(target, &ref::CopyFromRing, source.data(), destination.data(), n, start);
         return BytesOf(destination);
     }},
    {"CopyStrided", &lipsync_test::id::kCopyStrided,
     [](const Target& target, int32_t n, Random& random) {
         const int32_t step = random.Int(0, 4);
         auto source = random.Signal(n * step + 1);
         std::vector<float> destination(n + 1, kUnwritten);
         Invoke(target, &ref::CopyStrided, source.data(), destination.data(), n, step);
         return BytesOf(destination);
     }},
    {"ResampleLinear", &lipsync_test::id::kResampleLinear,
     [](const Target& target, int32_t n, Random& random) {
         const float ratio = random.Uniform(0.3f, 3.0f);
         const int32_t sourceCount =
             n > 0 ? static_cast<int32_t>(std::floor(static_cast<float>(n - 1) * ratio)) + 1 +
                         random.Int(0, 2)
                   : random.Int(0, 3);
         auto source = random.Signal(sourceCount);
         std::vector<float> destination(n + 1, kUnwritten);
         Invoke(target, &ref::ResampleLinear, source.data(), sourceCount, destination.data(), n,
                ratio);
         return BytesOf(destination);
     }},
    {"ColorMapJob", &lipsync_test::id::kColorMapJob,
     [](const Target& target, int32_t n, Random& random) {
         const int32_t width = n % 9, height = n / 9 + n % 2;
         const float minValue = random.Uniform(-2.0f, 1.0f);
         const float maxValue = n % 13 == 5 ? minValue : random.Uniform(-1.0f, 3.0f);
         auto values = random.Signal(width * height + 1, 4.0f);
         if (n % 4 == 1) values[0] = kNaN;
         std::vector<uint32_t> pixels(width * height + 1, 0xdeadbeefu);
         jobcore::lipsync::ColorMapJob job{ArrayOf(pixels), ArrayOf(values), width,
                                           height,          minValue,        maxValue};
         RunJob(target, &ref::PaintColorMap, job);
         return BytesOf(pixels);
     }},
    {"HistoryTextureJob", &lipsync_test::id::kHistoryTextureJob,
     [](const Target& target, int32_t n, Random& random) {
         const int32_t width = n, height = random.Int(1, 7), weightsPerColumn = random.Int(0, 5);
         std::vector<jobcore::lipsync::RgbaFloat> palette(random.Int(1, 4));
         for (auto& entry : palette)
             entry = {random.Uniform(-0.2f, 1.2f), random.Uniform(0.0f, 1.0f),
                      random.Uniform(0.0f, 1.0f), 1.0f};
         auto weights = random.Signal(width * weightsPerColumn + 1);
         auto levels = random.Signal(width + 1, 1.5f);
         if (n % 3 == 2) levels[n / 2] = kNaN;
         std::vector<uint32_t> pixels(width * height + 1, 0xdeadbeefu);
         jobcore::lipsync::HistoryTextureJob job{
             ArrayOf(pixels), ArrayOf(palette), ArrayOf(weights), ArrayOf(levels),
             width,           height,           weightsPerColumn, random.Uniform(0.0f, 1.0f)};
         RunJob(target, &ref::PaintHistoryTexture, job);
         return BytesOf(pixels);
     }},
};

void PrintTo(const KernelCase& kernel, std::ostream* out) {
    *out << kernel.name;
}

class KernelsMatchReference : public ::testing::TestWithParam<KernelCase> {};

// Lengths 0 to 40, and two longer ones whose FFTs need the twiddle angle -0x1.921fb8p+0, where
// SLEEF's scalar and vector sines differ by one ulp (at depth size 44, k = 11).
std::vector<int32_t> Lengths() {
    std::vector<int32_t> lengths(41);
    std::iota(lengths.begin(), lengths.end(), 0);
    lengths.insert(lengths.end(), {44, 716});
    return lengths;
}

TEST_P(KernelsMatchReference, ForLengths0To40AndTwoLongerOnesInBothVariants) {
    const KernelCase& kernel = GetParam();
    for (int32_t n : Lengths()) {
        const uint32_t seed = 7919u * static_cast<uint32_t>(n) + 17u;
        Random referenceRandom(seed);
        const Bytes expected = kernel.run(Target{}, n, referenceRandom);
        for (const Target& target : lipsync_test::LibraryTargets(*kernel.ids)) {
            Random random(seed);
            EXPECT_EQ(kernel.run(target, n, random), expected) << target.Name() << ", n = " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lipsync, KernelsMatchReference, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The transform runs its depths out of place from the deepest up, shares twiddles between depths
// and reads those of the power-of-two sizes up to 4096 from a table made at build time; the
// recursive form allocates per node and computes every twiddle in place. Every size up to 2048
// meets a different sequence of odd and even depths, and 4096 and 8192 reach the table's largest
// size (the second through its computed top depth): all of them must give the same bytes.
TEST(ForwardFft, EverySizeUpTo2048AndTheLargestTableSizesMatchTheRecursiveFormBitForBit) {
    const auto targets = lipsync_test::LibraryTargets(lipsync_test::id::kForwardFft);
    std::vector<int32_t> sizes(2049);
    std::iota(sizes.begin(), sizes.end(), 0);
    sizes.insert(sizes.end(), {4096, 8192});
    for (int32_t n : sizes) {
        Random random(static_cast<uint32_t>(n) + 1u);
        const auto inRe = random.Signal(n), inIm = random.Signal(n, 2.0f);
        auto expectedRe = inRe, expectedIm = inIm;
        ref::ForwardFft(expectedRe.data(), expectedIm.data(), n);
        const Bytes expected = BytesOf(expectedRe, expectedIm);
        for (const Target& target : targets) {
            auto re = inRe, im = inIm;
            Invoke(target, &ref::ForwardFft, re.data(), im.data(), n);
            ASSERT_EQ(BytesOf(re, im), expected) << target.Name() << ", n = " << n;
        }
    }
}

// Buffers that overlap: some of these calls are outside the kernels' contracts, but whatever the
// caller passes, both variants must compute the one-element-at-a-time definition, as the reference
// form does.
TEST(OverlappingBuffers, GiveTheSequentialResultInBothVariants) {
    const auto check = [](const char* what, const lipsync_test::id::Ids& ids,
                          const std::function<Bytes(const Target&)>& run) {
        const Bytes expected = run(Target{});
        for (const Target& target : lipsync_test::LibraryTargets(ids))
            EXPECT_EQ(run(target), expected) << what << " " << target.Name();
    };
    const int32_t n = 37;
    check("pre-emphasis in place", lipsync_test::id::kPreEmphasis, [&](const Target& target) {
        Random random(1);
        auto data = random.Signal(n);
        Invoke(target, &ref::ApplyPreEmphasis, data.data(), data.data(), n, 0.97f);
        return BytesOf(data);
    });
    check("cosine transform in place", lipsync_test::id::kDct, [&](const Target& target) {
        Random random(2);
        auto data = random.Signal(n);
        Invoke(target, &ref::ComputeDct, data.data(), data.data(), n);
        return BytesOf(data);
    });
    check("low-pass accumulated into its input", lipsync_test::id::kLowPassFir,
          [&](const Target& target) {
              Random random(3);
              auto data = random.Signal(n + 2);  // outputs 0 … n − 1 read inputs 2 … n + 1
              std::vector<float> taps(9);
              Invoke(target, &ref::AccumulateLowPassFir, data.data(), n, data.data() + 2,
                     taps.data(), 9, 0.2f);
              return BytesOf(data, taps);
          });
    check("ring copied onto itself", lipsync_test::id::kCopyFromRing, [&](const Target& target) {
        Random random(4);
        auto data = random.Signal(n);
        Invoke(target, &ref::CopyFromRing, data.data(), data.data(), n, 5);
        return BytesOf(data);
    });
    check("strided copy onto its source", lipsync_test::id::kCopyStrided,
          [&](const Target& target) {
              Random random(5);
              auto data = random.Signal(3 * n);
              Invoke(target, &ref::CopyStrided, data.data() + 1, data.data(), n, 2);
              return BytesOf(data);
          });
    check(
        "resampling onto its source", lipsync_test::id::kResampleLinear, [&](const Target& target) {
            Random random(6);
            auto data = random.Signal(2 * n);
            Invoke(target, &ref::ResampleLinear, data.data() + 3, 2 * n - 3, data.data(), n, 1.5f);
            return BytesOf(data);
        });
}

}  // namespace
