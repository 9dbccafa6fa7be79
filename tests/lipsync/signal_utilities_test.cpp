// The signal utilities on small buffers with known answers, under both identifiers and variants.
#include <cmath>
#include <limits>

#include "lipsync_test_support.h"

namespace {

namespace ref = lipsync_reference;
using lipsync_test::BitsOf;
using lipsync_test::Invoke;
using lipsync_test::LibraryTargets;
using lipsync_test::Target;

// Serves both as an input sample and as the marker for "expect any NaN".
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Placed in slots that the call under test must leave unwritten.
constexpr float kSentinel = -777.0f;

TEST(SignalUtilities, LoudnessMeasures) {
    struct Case {
        const lipsync_test::id::Ids* ids;
        float (*reference)(const float*, int32_t);
        std::vector<float> data;
        int32_t n;
        float expected;  // compared bit for bit (any NaN for NaN)
    };
    // {3, 4} gives sqrt(25 / 2). n = −2 skips the loop and takes sqrt(0 / −2), which is −0, and
    // only the bitwise comparison tells that apart from +0. In {−2, NaN, 1} the NaN loses every
    // comparison, so the peak is 2.
    const Case cases[] = {
        {&lipsync_test::id::kRms, &ref::ComputeRms, {3, 4}, 2, std::sqrt(12.5f)},
        {&lipsync_test::id::kRms, &ref::ComputeRms, {}, 0, kNaN},
        {&lipsync_test::id::kRms, &ref::ComputeRms, {}, -2, -0.0f},
        {&lipsync_test::id::kPeakAmplitude, &ref::FindPeakAmplitude, {-2, kNaN, 1}, 3, 2.0f},
        {&lipsync_test::id::kPeakAmplitude, &ref::FindPeakAmplitude, {kNaN}, 1, 0.0f},
        {&lipsync_test::id::kPeakAmplitude, &ref::FindPeakAmplitude, {}, -1, 0.0f},
        {&lipsync_test::id::kL2Norm, &ref::ComputeL2Norm, {3, 4}, 2, 5.0f},
        {&lipsync_test::id::kL2Norm, &ref::ComputeL2Norm, {}, 0, 0.0f},
    };
    for (const Case& c : cases) {
        // Each case runs under every target LibraryTargets lists for its ids.
        for (const Target& target : LibraryTargets(*c.ids)) {
            const float result = Invoke(target, c.reference, c.data.data(), c.n);
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(result)) << target.Name() << " n = " << c.n;
            } else {
                EXPECT_EQ(BitsOf(result), BitsOf(c.expected)) << target.Name() << " n = " << c.n;
            }
        }
    }
}

TEST(SignalUtilities, NormalizeToPeakScalesToTheTargetUnlessSilent) {
    for (const Target& target : LibraryTargets(lipsync_test::id::kNormalizeToPeak)) {
        std::vector<float> loud{0.5f, -0.25f};
        Invoke(target, &ref::NormalizeToPeak, loud.data(), 2, 1.0f);
        EXPECT_EQ(loud, (std::vector<float>{1.0f, -0.5f})) << target.Name();
        std::vector<float> quiet{1e-8f, -1e-8f};
        // The peak of 1e-8 is below float epsilon, so the buffer must come back unchanged rather
        // than scaled to 1.
        Invoke(target, &ref::NormalizeToPeak, quiet.data(), 2, 1.0f);
        EXPECT_EQ(quiet, (std::vector<float>{1e-8f, -1e-8f})) << target.Name();
        std::vector<float> withNaN{kNaN, -4.0f, 2.0f};
        // Peak 4 and target 2 give scale 0.5. The NaN stays NaN whatever the scale, so only the
        // finite elements are checked.
        Invoke(target, &ref::NormalizeToPeak, withNaN.data(), 3, 2.0f);
        EXPECT_EQ(withNaN[1], -2.0f) << target.Name();
        EXPECT_EQ(withNaN[2], 1.0f) << target.Name();
    }
}

TEST(SignalUtilities, CopyFromRingReadsOnceRoundFromStart) {
    const std::vector<float> ring{1, 2, 3, 4};
    struct Case {
        int32_t start;
        std::vector<float> expected;
    };
    // A start outside the ring wraps into it (this library's choice; the caller should keep it
    // inside).
    for (const Case& c : {Case{0, {1, 2, 3, 4}}, Case{2, {3, 4, 1, 2}}, Case{3, {4, 1, 2, 3}},
                          Case{6, {3, 4, 1, 2}}, Case{-1, {4, 1, 2, 3}}}) {
        for (const Target& target : LibraryTargets(lipsync_test::id::kCopyFromRing)) {
            std::vector<float> destination(5, kSentinel);
            Invoke(target, &ref::CopyFromRing, ring.data(), destination.data(), 4, c.start);
            // Start 6 behaves like start 2. The fifth slot checks that nothing is written past n.
            EXPECT_EQ(std::vector<float>(destination.begin(), destination.begin() + 4), c.expected)
                << target.Name() << " start " << c.start;
            EXPECT_EQ(destination[4], kSentinel);
        }
    }
}

TEST(SignalUtilities, CopyStridedAdvancesTheSourceIndexByStep) {
    std::vector<float> source(12);
    for (size_t i = 0; i < source.size(); ++i) source[i] = float(i);
    for (const Target& target : LibraryTargets(lipsync_test::id::kCopyStrided)) {
        std::vector<float> destination(5, kSentinel);
        Invoke(target, &ref::CopyStrided, source.data(), destination.data(), 4, 3);
        EXPECT_EQ(destination, (std::vector<float>{0, 3, 6, 9, kSentinel})) << target.Name();
        // A negative step walks backwards: 11, 7, 3, while the fourth slot keeps the 9 from the
        // previous call.
        Invoke(target, &ref::CopyStrided, source.data() + 11, destination.data(), 3, -4);
        EXPECT_EQ(destination, (std::vector<float>{11, 7, 3, 9, kSentinel})) << target.Name();
    }
}

TEST(SignalUtilities, ResampleLinearInterpolatesAndUsesTheLastSampleTwiceAtTheEnd) {
    const std::vector<float> source{0, 10, 20, 30};
    for (const Target& target : LibraryTargets(lipsync_test::id::kResampleLinear)) {
        std::vector<float> destination(4, kSentinel);
        // x = 1.5 blends 10 and 20 into 15; x = 3 clamps i1 to the last sample and gives 30.
        Invoke(target, &ref::ResampleLinear, source.data(), 4, destination.data(), 3, 1.5f);
        EXPECT_EQ(destination, (std::vector<float>{0, 15, 30, kSentinel})) << target.Name();
        // Zero outputs write nothing, so destination[0] keeps the 0 from the call before.
        Invoke(target, &ref::ResampleLinear, source.data(), 4, destination.data(), 0, 1.5f);
        EXPECT_EQ(destination[0], 0.0f);
        std::vector<float> many(9, kSentinel);  // ratio 0.5 doubles the rate
        Invoke(target, &ref::ResampleLinear, source.data(), 4, many.data(), 8, 0.5f);
        // x = 3 and x = 3.5 both clamp to the last sample, so 30 appears twice.
        EXPECT_EQ(many, (std::vector<float>{0, 5, 10, 15, 20, 25, 30, 30, kSentinel}))
            << target.Name();
    }
}

}  // namespace
