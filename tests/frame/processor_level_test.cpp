// The processor level that chooses the variant set, fed with CPUID and XGETBV answers.
#include "frame/processor_level.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using jobcore::CpuidResult;

// A processor described by its CPUID leaves and XCR0.
struct FakeProcessor {
    // The vendor's first 12 characters are copied into EBX, EDX and ECX by leaf 0, so every vendor
    // set here must be at least 12 characters long; all the vendors the tests use are exactly 12.
    std::string vendor = "GenuineIntel";
    // Returned in EAX of leaf 0. The fake still answers leaf 7 above it, so the "max leaf 6" case
    // shows that the detector itself stops reading at this limit.
    uint32_t maxLeaf = 7;
    uint32_t leaf1Ecx = 0, leaf1Edx = 0, leaf7Ebx = 0;
    uint64_t xcr0 = 0;
    // Counted so that a test can prove XGETBV is never asked when OSXSAVE is clear.
    int xgetbvCalls = 0;

    // Both lambdas are captureless and get this fake back through the context pointer, so the
    // FakeProcessor must outlive every use of the probe. Any leaf other than 0, 1 and 7 answers
    // with all registers zero.
    jobcore::ProcessorProbe Probe() {
        return {[](void* self, uint32_t leaf, uint32_t) {
                    auto& p = *static_cast<FakeProcessor*>(self);
                    CpuidResult r{};
                    if (leaf == 0) {
                        r.eax = p.maxLeaf;
                        std::memcpy(&r.ebx, p.vendor.data(),
                                    4);  // vendor string order: ebx, edx, ecx
                        std::memcpy(&r.edx, p.vendor.data() + 4, 4);
                        std::memcpy(&r.ecx, p.vendor.data() + 8, 4);
                    } else if (leaf == 1) {
                        r.ecx = p.leaf1Ecx;
                        r.edx = p.leaf1Edx;
                    } else if (leaf == 7) {
                        r.ebx = p.leaf7Ebx;
                    }
                    return r;
                },
                [](void* self, uint32_t) {
                    auto& p = *static_cast<FakeProcessor*>(self);
                    // Incremented on every XGETBV before XCR0 is answered.
                    ++p.xgetbvCalls;
                    return p.xcr0;
                },
                this};
    }
};

// CPUID bits.
constexpr uint32_t kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxSse3 = 1u << 0, kEcxSsse3 = 1u << 9, kEcxFma = 1u << 12,
                   kEcxSse41 = 1u << 19, kEcxSse42 = 1u << 20, kEcxPopcnt = 1u << 23,
                   kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28, kEcxF16c = 1u << 29;
constexpr uint32_t kEbxAvx2 = 1u << 5;
// Every leaf-1 ECX bit of the baseline, SSSE3 included, although the table expects removing it to
// leave the level at 6.
constexpr uint32_t kLevel6Ecx = kEcxSse3 | kEcxSsse3 | kEcxFma | kEcxSse41 | kEcxSse42 |
                                kEcxPopcnt | kEcxOsxsave | kEcxAvx | kEcxF16c;

// The baseline that each table case starts from and then removes a single feature from.
FakeProcessor Level6Processor() {
    FakeProcessor p;
    p.leaf1Ecx = kLevel6Ecx;
    p.leaf1Edx = kEdxSse2;
    p.leaf7Ebx = kEbxAvx2;
    p.xcr0 = 0x7;  // x87, SSE and AVX state
    return p;
}

int32_t LevelOf(FakeProcessor& p) {
    return jobcore::ProcessorLevel(jobcore::DetectProcessorFeatures(p.Probe()).featureWord);
}

TEST(ProcessorLevel, FollowsTheFeatureTable) {
    struct Case {
        const char* name;
        void (*change)(FakeProcessor&);
        int32_t level;
    };
    // The expected level is the highest row whose features all remain. For example, clearing
    // POPCNT gives 3, so rows 4 to 6 need it and row 3 does not. XCR0 0x3 clears the AVX state bit
    // and 0x5 clears the SSE state bit; either one gives 4, the same as a missing AVX bit. With
    // max leaf 0, leaf 1 is never read, so even SSE2 is lost and the level is 0.
    const Case cases[] = {
        {"all level-6 features", [](FakeProcessor&) {}, 6},
        {"no SSSE3 takes part in no row", [](FakeProcessor& p) { p.leaf1Ecx &= ~kEcxSsse3; }, 6},
        {"no F16C", [](FakeProcessor& p) { p.leaf1Ecx &= ~kEcxF16c; }, 5},
        {"no FMA", [](FakeProcessor& p) { p.leaf1Ecx &= ~kEcxFma; }, 5},
        {"no AVX2", [](FakeProcessor& p) { p.leaf7Ebx = 0; }, 5},
        {"max leaf 6: leaf 7 unread", [](FakeProcessor& p) { p.maxLeaf = 6; }, 5},
        {"AVX state not enabled in XCR0", [](FakeProcessor& p) { p.xcr0 = 0x3; }, 4},
        {"SSE state not enabled in XCR0", [](FakeProcessor& p) { p.xcr0 = 0x5; }, 4},
        {"no OSXSAVE", [](FakeProcessor& p) { p.leaf1Ecx &= ~kEcxOsxsave; }, 4},
        {"no AVX bit", [](FakeProcessor& p) { p.leaf1Ecx &= ~kEcxAvx; }, 4},
        {"no POPCNT", [](FakeProcessor& p) { p.leaf1Ecx &= ~kEcxPopcnt; }, 3},
        {"no SSE4.2", [](FakeProcessor& p) { p.leaf1Ecx &= ~kEcxSse42; }, 3},
        {"no SSE4.1", [](FakeProcessor& p) { p.leaf1Ecx &= ~kEcxSse41; }, 2},
        {"no SSE3", [](FakeProcessor& p) { p.leaf1Ecx &= ~kEcxSse3; }, 1},
        {"no SSE2", [](FakeProcessor& p) { p.leaf1Edx = 0; }, 0},
        {"no CPUID leaf 1", [](FakeProcessor& p) { p.maxLeaf = 0; }, 0},
    };
    for (const auto& c : cases) {
        // A fresh baseline for each case, so the removals never accumulate.
        FakeProcessor p = Level6Processor();
        c.change(p);
        EXPECT_EQ(LevelOf(p), c.level) << c.name;
    }
}

TEST(ProcessorLevel, AsksXgetbvOnlyWhenTheOperatingSystemUsesXsave) {
    FakeProcessor p = Level6Processor();
    // Only OSXSAVE is cleared; every other level-6 feature stays.
    p.leaf1Ecx &= ~kEcxOsxsave;
    LevelOf(p);
    EXPECT_EQ(p.xgetbvCalls, 0);
}

TEST(ProcessorLevel, RecordsTheVendorMarker) {
    struct Case {
        const char* vendor;
        uint32_t maxLeaf;
        uint32_t marker;
    };
    // The expected markers are 1 for GenuineIntel and 2 for AuthenticAMD. HygonGenuine expects 3,
    // and so does GenuineIntel when leaf 0 reports max leaf 0.
    const Case cases[] = {{"GenuineIntel", 7, 1},
                          {"AuthenticAMD", 7, 2},
                          {"HygonGenuine", 7, 3},
                          {"GenuineIntel", 0, 3}};
    for (const auto& c : cases) {
        FakeProcessor p = Level6Processor();
        p.vendor = c.vendor;
        p.maxLeaf = c.maxLeaf;
        EXPECT_EQ(jobcore::DetectProcessorFeatures(p.Probe()).marker, c.marker)
            << c.vendor << " max leaf " << c.maxLeaf;
    }
}

TEST(ProcessorLevel, OnlyLevelsSixAndSevenSelectTheAvx2Set) {
    // Every level from 0 to 7 is checked, so both the boundary at 6 and the top level 7 are
    // covered.
    for (int32_t level = 0; level <= 7; ++level)
        EXPECT_EQ(jobcore::LevelSelectsAvx2(level), level >= 6) << "level " << level;
}

}  // namespace
