// The spectral primitives checked against independent answers: a double-precision DFT for
// power-of-two sizes, a double-precision model of the odd-length rule, the window and filter
// formulas in double precision, and the degenerate sizes the definitions single out.
#include <cmath>
#include <complex>
#include <limits>

#include "lipsync_test_support.h"

namespace {

namespace ref = lipsync_reference;
using engine::Engine;
using jobcore::S;
using lipsync_test::BitsOf;
using lipsync_test::Invoke;
using lipsync_test::LibraryTargets;
using lipsync_test::Random;
using lipsync_test::Target;
using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr float kSentinel = -777.0f;

// Direct O(n²) transform in double. Reducing j·k modulo n keeps every angle within one turn, so
// large indices lose no precision.
std::vector<Complex> Dft(const std::vector<float>& re, const std::vector<float>& im) {
    const size_t n = re.size();
    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            out[k] +=
                Complex(re[j], im[j]) * std::polar(1.0, -2.0 * kPi * double(j * k % n) / double(n));
    return out;
}

// The recursive transform with its odd-length rule, in double precision: a node of odd size keeps
// its last element and transforms the even and odd halves of the rest.
void OddRuleModel(std::vector<Complex>& a) {
    const size_t n = a.size(), half = n / 2;
    if (n < 2) return;
    std::vector<Complex> even(half), odd(half);
    // For odd n, a[n − 1] is in neither half and is never written, which matches the rule under
    // test.
    for (size_t k = 0; k < half; ++k) even[k] = a[2 * k], odd[k] = a[2 * k + 1];
    OddRuleModel(even);
    OddRuleModel(odd);
    for (size_t k = 0; k < half; ++k) {
        const Complex t = std::polar(1.0, -2.0 * kPi * double(k) / double(n)) * odd[k];
        a[k] = even[k] + t;
        a[k + half] = even[k] - t;
    }
}

// Every element of the transform within a bound proportional to the input's size and depth.
void ExpectTransformNear(const std::vector<float>& re, const std::vector<float>& im,
                         const std::vector<Complex>& expected, const std::vector<float>& inRe,
                         const std::vector<float>& inIm, const std::string& context) {
    double l1 = 0;
    for (size_t j = 0; j < inRe.size(); ++j) l1 += std::abs(Complex(inRe[j], inIm[j]));
    // The bound 8·log2(n + 1)·Σ|x|·2^−24 comes to about eighty single-precision units of the
    // input's L1 size at n = 1024, since log2 1025 ≈ 10.
    const double tolerance = 8.0 * std::log2(double(inRe.size()) + 1) * l1 * std::ldexp(1.0, -24);
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(re[k], expected[k].real(), tolerance) << context << " bin " << k;
        EXPECT_NEAR(im[k], expected[k].imag(), tolerance) << context << " bin " << k;
    }
}

TEST(ForwardFft, PowerOfTwoSizesMatchTheDiscreteFourierTransform) {
    for (int32_t n : {2, 4, 8, 16, 64, 256, 1024}) {
        // Seeding with n makes each size's input repeatable from run to run.
        Random random(static_cast<uint32_t>(n));
        const auto inRe = random.Signal(n), inIm = random.Signal(n);
        const auto expected = Dft(inRe, inIm);
        for (const Target& target : LibraryTargets(lipsync_test::id::kForwardFft)) {
            auto re = inRe, im = inIm;
            Invoke(target, &ref::ForwardFft, re.data(), im.data(), n);
            ExpectTransformNear(re, im, expected, inRe, inIm,
                                target.Name() + " n = " + std::to_string(n));
        }
    }
}

// n = 5: element 4 keeps its value, elements 0 … 3 combine the transforms of (x0, x2) and (x1, x3)
// with the twiddles of size 5. n = 341 (a 1024-sample ring at 48000 Hz analysed at 16000 Hz) meets
// odd sizes at four depths.
TEST(ForwardFft, OddSizesFollowTheOddLengthRule) {
    for (int32_t n : {3, 5, 6, 7, 12, 341}) {
        Random random(static_cast<uint32_t>(100 + n));
        const auto inRe = random.Signal(n), inIm = random.Signal(n);
        std::vector<Complex> expected(n);
        for (int32_t j = 0; j < n; ++j) expected[j] = Complex(inRe[j], inIm[j]);
        OddRuleModel(expected);
        for (const Target& target : LibraryTargets(lipsync_test::id::kForwardFft)) {
            auto re = inRe, im = inIm;
            Invoke(target, &ref::ForwardFft, re.data(), im.data(), n);
            ExpectTransformNear(re, im, expected, inRe, inIm,
                                target.Name() + " n = " + std::to_string(n));
            // Odd sizes also check the untouched last element bit for bit, a change the tolerance
            // alone would miss.
            if (n % 2 == 1) {
                EXPECT_EQ(BitsOf(re[n - 1]), BitsOf(inRe[n - 1])) << n;
                EXPECT_EQ(BitsOf(im[n - 1]), BitsOf(inIm[n - 1])) << n;
            }
        }
    }
}

TEST(ForwardFft, SizesBelowTwoLeaveTheBuffersAloneAndTwoGivesSumAndDifference) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kForwardFft)) {
        for (int32_t n : {0, 1}) {
            // The second slot is a sentinel, so sizes 0 and 1 must change neither slot.
            std::vector<float> re{3.0f, kSentinel}, im{-2.0f, kSentinel};
            Invoke(target, &ref::ForwardFft, re.data(), im.data(), n);
            EXPECT_EQ(re, (std::vector<float>{3.0f, kSentinel})) << target.Name();
            EXPECT_EQ(im, (std::vector<float>{-2.0f, kSentinel})) << target.Name();
        }
        std::vector<float> re{1.25f, 0.5f}, im{0.0f, 0.0f};
        Invoke(target, &ref::ForwardFft, re.data(), im.data(), 2);
        // With k = 0 the twiddle is 1, so the outputs are 1.25 + 0.5 and 1.25 − 0.5 exactly.
        EXPECT_EQ(re, (std::vector<float>{1.75f, 0.75f})) << target.Name();
        EXPECT_EQ(im, (std::vector<float>{0.0f, 0.0f})) << target.Name();
    }
}

TEST(ForwardFft, TakesOneScratchBlockPerCall) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kForwardFft)) {
        for (int32_t n : {0, 1, 2, 341, 1024}) {
            std::vector<float> re(n + 1, 1.0f), im(n + 1, 0.0f);
            // Counters are reset before each size, so each count covers one call; sizes below 2
            // expect no tracked allocation at all.
            Engine::Get().recorder().ResetServiceCalls();
            Invoke(target, &ref::ForwardFft, re.data(), im.data(), n);
            const uint64_t blocks = n < 2 ? 0 : 1;
            EXPECT_EQ(Engine::Get().recorder().ServiceCalls(S::MallocTracked), blocks)
                << target.Name() << " n = " << n;
            EXPECT_EQ(Engine::Get().recorder().ServiceCalls(S::FreeTracked), blocks)
                << target.Name() << " n = " << n;
        }
    }
}

TEST(ComputeMagnitudeSpectrum, SingleBinIsTheAbsoluteValueAndEmptyWritesNothing) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kMagnitudeSpectrum)) {
        std::vector<float> input{-3.5f}, spectrum{kSentinel, kSentinel};
        // For n = 1 the transform is the sample itself, so the magnitude is |−3.5|; the sentinel
        // shows that only one bin is written.
        Invoke(target, &ref::ComputeMagnitudeSpectrum, input.data(), spectrum.data(), 1);
        EXPECT_EQ(spectrum, (std::vector<float>{3.5f, kSentinel})) << target.Name();
        // n = 0 writes nothing, so spectrum[0] keeps the 3.5 from the previous call.
        Invoke(target, &ref::ComputeMagnitudeSpectrum, input.data(), spectrum.data(), 0);
        EXPECT_EQ(spectrum[0], 3.5f) << target.Name();
    }
}

TEST(ComputeMagnitudeSpectrum, IsTheModulusOfTheTransformOverAllBins) {
    const int32_t n = 64;
    Random random(9);
    const auto input = random.Signal(n);
    // The input is real, so the reference transform gets zero imaginary parts; every bin must come
    // within 2e-5 of its modulus.
    const auto expected = Dft(input, std::vector<float>(n, 0.0f));
    for (const Target& target : LibraryTargets(lipsync_test::id::kMagnitudeSpectrum)) {
        std::vector<float> spectrum(n, kSentinel);
        Invoke(target, &ref::ComputeMagnitudeSpectrum, input.data(), spectrum.data(), n);
        for (int32_t k = 0; k < n; ++k) EXPECT_NEAR(spectrum[k], std::abs(expected[k]), 2e-5) << k;
    }
}

TEST(ApplyHammingWindow, WeighsWithTheRaisedCosine) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kHammingWindow)) {
        std::vector<float> one{2.0f};
        Invoke(target, &ref::ApplyHammingWindow, one.data(), 1);
        EXPECT_TRUE(std::isnan(one[0])) << target.Name();  // phase 0 / 0

        std::vector<float> two{1.0f, -2.0f};
        Invoke(target, &ref::ApplyHammingWindow, two.data(), 2);
        // For n = 2 both ends get weight 0.54 − 0.46 = 0.08, giving 1·0.08 and −2·0.08.
        EXPECT_NEAR(two[0], 0.08f, 1e-6f) << target.Name();
        EXPECT_NEAR(two[1], -0.16f, 2e-6f) << target.Name();

        const int32_t n = 50;
        std::vector<float> ones(n, 1.0f);
        Invoke(target, &ref::ApplyHammingWindow, ones.data(), n);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_NEAR(ones[i], 0.54 - 0.46 * std::cos(2 * kPi * i / (n - 1)), 2e-7) << i;

        std::vector<float> untouched{5.0f};
        // A size of 0 writes nothing.
        Invoke(target, &ref::ApplyHammingWindow, untouched.data(), 0);
        EXPECT_EQ(untouched[0], 5.0f);
    }
}

TEST(ApplyPreEmphasis, SubtractsTheScaledPreviousSampleAndNeverWritesTheFirst) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kPreEmphasis)) {
        const std::vector<float> input{1.0f, 2.0f, 4.0f, -8.0f, 0.5f};
        std::vector<float> output(5, kSentinel);
        Invoke(target, &ref::ApplyPreEmphasis, output.data(), input.data(), 5, 0.5f);
        // 2 − 0.5·1 = 1.5, 4 − 0.5·2 = 3, −8 − 0.5·4 = −10, 0.5 − 0.5·(−8) = 4.5, and the first
        // slot stays the sentinel.
        EXPECT_EQ(output, (std::vector<float>{kSentinel, 1.5f, 3.0f, -10.0f, 4.5f}))
            << target.Name();

        std::vector<float> single(1, kSentinel);
        Invoke(target, &ref::ApplyPreEmphasis, single.data(), input.data(), 1, 0.5f);
        EXPECT_EQ(single[0], kSentinel) << target.Name();
    }
}

TEST(AccumulateLowPassFir, AnImpulseWritesTheSincTapsThemselves) {
    const int32_t tapCount = 24, outputCount = 40;
    const float fc = 0.15625f;
    for (const Target& target : LibraryTargets(lipsync_test::id::kLowPassFir)) {
        std::vector<float> output(outputCount, 0.0f), input(outputCount, 0.0f),
            taps(tapCount, kSentinel);
        // With a unit impulse only the t = m term of output[m] is nonzero, so the output equals
        // the taps bit for bit below tapCount and is 0 beyond it, where every input read is 0.
        input[0] = 1.0f;
        Invoke(target, &ref::AccumulateLowPassFir, output.data(), outputCount, input.data(),
               taps.data(), tapCount, fc);
        for (int32_t i = 0; i < tapCount; ++i) {
            // 24 taps put the centre at 11.5, so x is never 0 and the double formula stays finite.
            const double x = (i - (tapCount - 1) * 0.5) * 2 * kPi * fc;
            EXPECT_NEAR(taps[i], std::sin(x) * 2 * fc / x, 2e-7) << i;
            EXPECT_EQ(BitsOf(output[i]), BitsOf(taps[i])) << target.Name() << " " << i;
        }
        for (int32_t m = tapCount; m < outputCount; ++m) EXPECT_EQ(output[m], 0.0f);
    }
}

TEST(AccumulateLowPassFir, FewerThanOneTapTouchesNothingAndAnOddCountHasANaNCentre) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kLowPassFir)) {
        std::vector<float> output(8, 1.0f), input(8, 1.0f), taps(8, kSentinel);
        // Zero and negative counts alike must write neither taps nor output.
        for (int32_t tapCount : {0, -3}) {
            Invoke(target, &ref::AccumulateLowPassFir, output.data(), 8, input.data(), taps.data(),
                   tapCount, 0.2f);
            EXPECT_EQ(output, std::vector<float>(8, 1.0f));
            EXPECT_EQ(taps, std::vector<float>(8, kSentinel));
        }
        // Five taps put the centre at 2, where x = 0 gives 0/0 = NaN; the neighbouring taps stay
        // finite.
        Invoke(target, &ref::AccumulateLowPassFir, output.data(), 8, input.data(), taps.data(), 5,
               0.2f);
        EXPECT_TRUE(std::isnan(taps[2])) << target.Name();
        EXPECT_FALSE(std::isnan(taps[1]) || std::isnan(taps[3])) << target.Name();
    }
}

}  // namespace
