// The processor level that chooses the variant set: shared by the library (burst.initialize) and
// the host (which reports it), so both always agree. Plain code with no library dependencies; the
// processor is reached through a ProcessorProbe so that tests can feed it CPUID and XGETBV answers.
#pragma once

#include <stdint.h>

namespace jobcore {

struct CpuidResult {
    uint32_t eax, ebx, ecx, edx;
};

struct ProcessorProbe {
    CpuidResult (*cpuid)(void* context, uint32_t leaf, uint32_t subleaf);
    uint64_t (*xgetbv)(void* context, uint32_t index);  // asked only when OSXSAVE is set
    void* context;
};

// Bits of the feature word.
enum ProcessorFeature : uint32_t {
    kFeatureSse2 = 1u << 0,
    kFeatureSse3 = 1u << 1,
    kFeatureSse41 = 1u << 2,
    kFeatureSse42 = 1u << 3,
    kFeaturePopcnt = 1u << 4,
    kFeatureAvx = 1u << 5,
    kFeatureAvx2 = 1u << 6,
    kFeatureFma = 1u << 7,
    kFeatureF16c = 1u << 8,
};

// Nonzero once detection has run: 1 for "Genu...", 2 for "Auth...", 3 for any other vendor or a
// processor without CPUID leaf 1.
enum VendorMarker : uint32_t { kVendorGenuine = 1, kVendorAuthentic = 2, kVendorOther = 3 };

struct ProcessorFeatures {
    uint32_t marker;
    uint32_t featureWord;
};

inline ProcessorFeatures DetectProcessorFeatures(const ProcessorProbe& probe) {
    const CpuidResult leaf0 = probe.cpuid(probe.context, 0, 0);
    if (leaf0.eax == 0) return ProcessorFeatures{kVendorOther, 0};

    const CpuidResult leaf1 = probe.cpuid(probe.context, 1, 0);
    uint32_t features = 0;
    auto record = [&](bool present, uint32_t feature) {
        if (present) features |= feature;
    };
    auto bit = [](uint32_t word, int index) { return ((word >> index) & 1u) != 0; };
    record(bit(leaf1.edx, 26), kFeatureSse2);
    record(bit(leaf1.ecx, 0), kFeatureSse3);
    record(bit(leaf1.ecx, 12), kFeatureFma);
    record(bit(leaf1.ecx, 19), kFeatureSse41);
    record(bit(leaf1.ecx, 20), kFeatureSse42);
    record(bit(leaf1.ecx, 23), kFeaturePopcnt);
    record(bit(leaf1.ecx, 29), kFeatureF16c);
    bool avx = false;
    if (bit(leaf1.ecx, 27) && bit(leaf1.ecx, 28)) {  // OSXSAVE and AVX
        const uint64_t xcr0 = probe.xgetbv(probe.context, 0);
        avx = (xcr0 & 6u) == 6u;  // SSE and AVX state enabled by the operating system
    }
    record(avx, kFeatureAvx);
    if (leaf0.eax >= 7) {
        const CpuidResult leaf7 = probe.cpuid(probe.context, 7, 0);
        record(avx && bit(leaf7.ebx, 5), kFeatureAvx2);
    }

    uint32_t marker = kVendorOther;
    if (leaf0.ebx == 0x68747541u)
        marker = kVendorAuthentic;  // "Auth"
    else if (leaf0.ebx == 0x756e6547u)
        marker = kVendorGenuine;  // "Genu"
    return ProcessorFeatures{marker, features};
}

// The level: the first row whose features are all present.
inline int32_t ProcessorLevel(uint32_t featureWord) {
    constexpr uint32_t kLevel1 = kFeatureSse2;
    constexpr uint32_t kLevel2 = kLevel1 | kFeatureSse3;
    constexpr uint32_t kLevel3 = kLevel2 | kFeatureSse41;
    constexpr uint32_t kLevel4 = kLevel3 | kFeatureSse42 | kFeaturePopcnt;
    constexpr uint32_t kLevel5 = kLevel4 | kFeatureAvx;
    constexpr uint32_t kLevel6 = kLevel5 | kFeatureAvx2 | kFeatureFma | kFeatureF16c;
    constexpr uint32_t kRows[] = {kLevel6, kLevel5, kLevel4, kLevel3, kLevel2, kLevel1};
    for (int i = 0; i < 6; ++i)
        if ((featureWord & kRows[i]) == kRows[i]) return 6 - i;
    return 0;
}

// Levels 6 and 7 run the AVX2 variant set; every other level the SSE2 set.
inline bool LevelSelectsAvx2(int32_t level) {
    return level == 6 || level == 7;
}

// The processor this code runs on.
inline CpuidResult ReadCpuid(void*, uint32_t leaf, uint32_t subleaf) {
    CpuidResult r;
    __asm__ volatile("cpuid"
                     : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                     : "a"(leaf), "c"(subleaf));
    return r;
}

inline uint64_t ReadExtendedControlRegister(void*, uint32_t index) {
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(index));
    return (static_cast<uint64_t>(high) << 32) | low;
}

inline constexpr ProcessorProbe kThisProcessor{ReadCpuid, ReadExtendedControlRegister, nullptr};

}  // namespace jobcore
