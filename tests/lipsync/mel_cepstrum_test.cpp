// The mel conversions, the filter bank, the decibel conversion and the cosine transform against
// double-precision answers and the special values their definitions give.
#include <cmath>
#include <limits>

#include "lipsync_test_support.h"

namespace {

namespace ref = lipsync_reference;
using lipsync_test::BitsOf;
using lipsync_test::Invoke;
using lipsync_test::LibraryTargets;
using lipsync_test::Random;
using lipsync_test::Target;

constexpr float kSentinel = -777.0f;
constexpr double kPi = 3.14159265358979323846;

// The conversions take their flag as the one-byte record the exported functions are declared with.
float HzToMel(const Target& target, uint8_t flag, float hz) {
    return Invoke(
        target, +[](jobcore::FlagByte f, float x) { return ref::HzToMel(f.value != 0, x); },
        jobcore::FlagByte{flag}, hz);
}
float MelToHz(const Target& target, uint8_t flag, float mel) {
    return Invoke(
        target, +[](jobcore::FlagByte f, float x) { return ref::MelToHz(f.value != 0, x); },
        jobcore::FlagByte{flag}, mel);
}

// A conversion called with a 32-bit first argument, so that bits 8 to 31 of the flag's register
// hold chosen values. The call's type differs from the function's on purpose (at the machine level
// the two agree), so the sanitizer's function-type check is off for it.
__attribute__((no_sanitize("function"))) float CallWithFlagRegister(const Target& target,
                                                                    uint32_t flagRegister,
                                                                    float x) {
    using Conversion = float (*)(uint32_t, float);
    const auto conversion = reinterpret_cast<Conversion>(
        engine::Engine::Get().EntryPointAddress(*target.entryPoint, target.variant));
    return conversion(flagRegister, x);
}

// Both pairs of identifiers, matched up: the i-th HzToMel with the i-th MelToHz.
std::vector<std::pair<Target, Target>> MelTargets() {
    std::vector<std::pair<Target, Target>> pairs;
    const auto toMel = LibraryTargets(lipsync_test::id::kHzToMel);
    const auto toHz = LibraryTargets(lipsync_test::id::kMelToHz);
    for (size_t i = 0; i < toMel.size(); ++i) pairs.emplace_back(toMel[i], toHz[i]);
    return pairs;
}

TEST(MelScale, UsesTheNaturalLogarithmWithEitherFactorAndInvertsExactlyEnough) {
    for (const auto& [toMel, toHz] : MelTargets()) {
        for (uint8_t flag : {0, 1}) {
            const double factor = flag ? 2595.0 : 1127.0;
            EXPECT_NEAR(HzToMel(toMel, flag, 700.0f), factor * std::log(2.0), 2e-4) << toMel.Name();
            for (float hz : {0.0f, 55.0f, 700.0f, 4000.0f, 8000.0f, 22050.0f}) {
                const float back = MelToHz(toHz, flag, HzToMel(toMel, flag, hz));
                EXPECT_NEAR(back, hz, 4e-6 * hz + 1e-5) << toMel.Name() << " flag " << int(flag);
            }
            EXPECT_EQ(HzToMel(toMel, flag, -700.0f), -std::numeric_limits<float>::infinity());
            EXPECT_TRUE(std::isnan(HzToMel(toMel, flag, -800.0f)));
        }
    }
}

// Which of the two identifiers reads the whole flag byte and which its lowest bit is this
// library's assignment; for a boolean both agree.
TEST(MelScale, TheTwoIdentifiersReadTheFlagByteDifferently) {
    for (engine::Variant variant : engine::kBothVariants) {
        const Target wholeByte{lipsync_test::id::kHzToMel[0], variant};
        const Target lowestBit{lipsync_test::id::kHzToMel[1], variant};
        EXPECT_EQ(HzToMel(wholeByte, 2, 700.0f), HzToMel(wholeByte, 1, 700.0f));
        EXPECT_EQ(HzToMel(lowestBit, 2, 700.0f), HzToMel(lowestBit, 0, 700.0f));
        EXPECT_EQ(HzToMel(lowestBit, 3, 700.0f), HzToMel(lowestBit, 1, 700.0f));
        const Target wholeByteInverse{lipsync_test::id::kMelToHz[0], variant};
        const Target lowestBitInverse{lipsync_test::id::kMelToHz[1], variant};
        EXPECT_EQ(MelToHz(wholeByteInverse, 2, 800.0f), MelToHz(wholeByteInverse, 1, 800.0f));
        EXPECT_EQ(MelToHz(lowestBitInverse, 2, 800.0f), MelToHz(lowestBitInverse, 0, 800.0f));
    }
}

// The flag is one byte: a caller may leave bits 8 to 31 of its register undefined. Passing a
// 32-bit value puts chosen garbage there; only the low byte may decide.
TEST(MelScale, OnlyTheFlagByteIsRead) {
    for (const auto& [toMel, toHz] : MelTargets()) {
        for (uint32_t garbage : {0x100u, 0xFFFFFF00u, 0x12345601u, 0x80000002u, 0xABCDEFFFu}) {
            const uint8_t flag = garbage & 0xFF;
            EXPECT_EQ(BitsOf(CallWithFlagRegister(toMel, garbage, 700.0f)),
                      BitsOf(HzToMel(toMel, flag, 700.0f)))
                << toMel.Name() << std::hex << " register 0x" << garbage;
            EXPECT_EQ(BitsOf(CallWithFlagRegister(toHz, garbage, 800.0f)),
                      BitsOf(MelToHz(toHz, flag, 800.0f)))
                << toHz.Name() << std::hex << " register 0x" << garbage;
        }
    }
}

// The filter bank of the definition, in double precision.
std::vector<double> FilterBankModel(const std::vector<float>& spectrum, int32_t channels,
                                    double rate) {
    const double nyquist = rate * 0.5;
    const double melStep = 1127.0 * std::log(nyquist / 700.0 + 1.0) / (channels + 1);
    const double binWidth = nyquist / double(spectrum.size() / 2);
    const auto corner = [&](int32_t point) {
        return (std::exp(point * melStep / 1127.0) - 1.0) * 700.0;
    };
    std::vector<double> out(channels, 0.0);
    for (int32_t i = 0; i < channels; ++i) {
        const double left = corner(i), center = corner(i + 1), right = corner(i + 2);
        const auto centerBin = std::nearbyint(center / binWidth);
        for (auto j = std::ceil(left / binWidth) + 1; j <= std::floor(right / binWidth); ++j) {
            const double f = j * binWidth;
            const double weight =
                j < centerBin ? (f - left) / (center - left) : (right - f) / (right - center);
            out[i] += weight / ((right - left) * 0.5) * spectrum[size_t(j)];
        }
    }
    return out;
}

TEST(ComputeMelFilterBank, MatchesTheDoublePrecisionTrianglesWithinAFewUlps) {
    struct Case {
        int32_t bins, channels;
        float rate;
    };
    for (const Case c : {Case{341, 30, 16000.0f}, Case{512, 40, 44100.0f}, Case{64, 10, 8000.0f}}) {
        Random random(static_cast<uint32_t>(c.bins));
        auto spectrum = random.Signal(c.bins, 4.0f);
        for (float& v : spectrum) v = std::fabs(v);
        const auto expected = FilterBankModel(spectrum, c.channels, c.rate);
        for (const Target& target : LibraryTargets(lipsync_test::id::kMelFilterBank)) {
            std::vector<float> mel(c.channels + 1, kSentinel);
            Invoke(target, &ref::ComputeMelFilterBank, spectrum.data(), mel.data(), c.bins,
                   c.channels, c.rate);
            for (int32_t i = 0; i < c.channels; ++i)
                EXPECT_NEAR(mel[i], expected[i], 8e-7 * std::fabs(expected[i]) + 1e-7)
                    << target.Name() << " channel " << i << " of " << c.channels;
            EXPECT_EQ(mel[c.channels], kSentinel);
        }
    }
}

// The first channel's left corner is 0 Hz, exactly on bin 0: the triangle starts at bin 1.
TEST(ComputeMelFilterBank, TheBinUnderALeftCornerIsNotIncluded) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kMelFilterBank)) {
        std::vector<float> spectrum(64, 0.0f), mel(10, kSentinel);
        spectrum[0] = 1000.0f;
        Invoke(target, &ref::ComputeMelFilterBank, spectrum.data(), mel.data(), 64, 10, 16000.0f);
        EXPECT_EQ(mel, std::vector<float>(10, 0.0f)) << target.Name();
        spectrum[0] = 0.0f;
        spectrum[1] = 1.0f;
        Invoke(target, &ref::ComputeMelFilterBank, spectrum.data(), mel.data(), 64, 10, 16000.0f);
        EXPECT_GT(mel[0], 0.0f) << target.Name();
    }
}

TEST(ComputeMelFilterBank, WritesEveryChannelOfATinySpectrumAndNothingWithoutChannels) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kMelFilterBank)) {
        const std::vector<float> spectrum{1.0f, 1.0f};
        std::vector<float> mel(8, kSentinel);
        // one bin is the whole band up to Nyquist: only the last channel can reach bin 1
        Invoke(target, &ref::ComputeMelFilterBank, spectrum.data(), mel.data(), 2, 8, 16000.0f);
        for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(mel[i], 0.0f) << target.Name() << " " << i;
        EXPECT_NE(mel[7], kSentinel) << target.Name();

        std::vector<float> untouched(2, kSentinel);
        Invoke(target, &ref::ComputeMelFilterBank, spectrum.data(), untouched.data(), 2, 0,
               16000.0f);
        EXPECT_EQ(untouched, std::vector<float>(2, kSentinel)) << target.Name();
    }
}

TEST(ConvertPowerToDecibels, TakesTenTimesTheBase10Logarithm) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const Target& target : LibraryTargets(lipsync_test::id::kPowerToDecibels)) {
        std::vector<float> data{1.0f, 10.0f, 100.0f, 0.0f, -1.0f, inf, kSentinel};
        Invoke(target, &ref::ConvertPowerToDecibels, data.data(), 6);
        EXPECT_EQ(data[0], 0.0f);
        EXPECT_EQ(data[1], 10.0f);
        EXPECT_EQ(data[2], 20.0f);
        EXPECT_EQ(data[3], -inf);
        EXPECT_TRUE(std::isnan(data[4]));
        EXPECT_EQ(data[5], inf);
        EXPECT_EQ(data[6], kSentinel);
    }
}

TEST(ComputeDct, MatchesTheDoublePrecisionSumsWithinAFewUlps) {
    for (int32_t n : {1, 7, 30, 64}) {
        Random random(static_cast<uint32_t>(n));
        const auto input = random.Signal(n, 50.0f);
        double l1 = 0;
        for (float v : input) l1 += std::fabs(v);
        for (const Target& target : LibraryTargets(lipsync_test::id::kDct)) {
            std::vector<float> output(n + 1, kSentinel);
            Invoke(target, &ref::ComputeDct, input.data(), output.data(), n);
            // a few ulps of rounding per term, relative to the largest possible sum
            const double tolerance = 4.0 * n * std::ldexp(l1, -24);
            for (int32_t i = 0; i < n; ++i) {
                double expected = 0;
                for (int32_t j = 0; j < n; ++j)
                    expected += std::cos(kPi / n * (j + 0.5) * i) * input[j];
                EXPECT_NEAR(output[i], expected, tolerance) << target.Name() << " " << i;
            }
            EXPECT_EQ(output[n], kSentinel);
        }
    }
}

TEST(ComputeDct, OfAConstantIsItsSumInTheFirstOutputOnly) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kDct)) {
        const std::vector<float> input(30, 0.5f);
        std::vector<float> output(30, kSentinel);
        Invoke(target, &ref::ComputeDct, input.data(), output.data(), 30);
        EXPECT_EQ(output[0], 15.0f);
        // zero up to the rounding of the angles (an ulp of about 90 radians is 8e-6)
        for (int32_t i = 1; i < 30; ++i) EXPECT_NEAR(output[i], 0.0f, 1e-4f) << i;

        std::vector<float> untouched{kSentinel};
        Invoke(target, &ref::ComputeDct, input.data(), untouched.data(), 0);
        EXPECT_EQ(untouched[0], kSentinel);
    }
}

}  // namespace
