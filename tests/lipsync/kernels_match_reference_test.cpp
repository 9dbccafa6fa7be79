// Every lip-sync kernel, under both identifiers and both variants, gives the same bytes as the
// plain reference form over seeded random inputs of lengths 0 to 40 and two longer ones (so the
// variants also agree with each other); and kernels called with overlapping buffers still agree
// with the one-element-at-a-time definition in both variants.
#include <functional>

#include "kernel_cases.h"

namespace lipsync_test {
void PrintTo(const KernelCase& kernel, std::ostream* out) {
    *out << kernel.name;
}
}  // namespace lipsync_test

namespace {

namespace ref = lipsync_reference;
using lipsync_test::BytesOf;
using lipsync_test::Invoke;
using lipsync_test::KernelCase;
using lipsync_test::Random;
using lipsync_test::Target;
using Bytes = std::vector<uint8_t>;

class KernelsMatchReference : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelsMatchReference, ForLengths0To40AndTwoLongerOnesInBothVariants) {
    const KernelCase& kernel = GetParam();
    for (int32_t n : lipsync_test::CaseLengths()) {
        const uint32_t seed = lipsync_test::CaseSeed(n);
        Random referenceRandom(seed);
        const Bytes expected = kernel.run(Target{}, n, referenceRandom);
        for (const Target& target : lipsync_test::LibraryTargets(*kernel.ids)) {
            Random random(seed);
            EXPECT_EQ(kernel.run(target, n, random), expected) << target.Name() << ", n = " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lipsync, KernelsMatchReference,
                         ::testing::ValuesIn(lipsync_test::KernelCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The transform runs its depths out of place from the deepest up and shares twiddles between
// depths; the recursive form allocates per node and computes every twiddle in place. Every size up
// to 2048 meets a different sequence of odd and even depths, and 4096 and 8192 take their deepest
// depths' twiddles from a long chain of parents: all of them must give the same bytes.
TEST(ForwardFft, EverySizeUpTo2048AndTwoLargerOnesMatchTheRecursiveFormBitForBit) {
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
