// What the lip-sync tests share: the EntryPoints of each operation, calls that go either to one
// variant of the library or to the plain reference form, byte-exact comparison, seeded inputs, and
// a recorder of the scratch blocks a kernel asks the engine for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/engine.h"
#include "engine/entrypoints.h"
#include "engine/native_array.h"
#include "engine/services.h"
#include "frame/records.h"
#include "lipsync/records.h"
#include "lipsync/reference.h"

namespace lipsync_test {

// The EntryPoints of each operation: both rows of the operations the library exports twice.
namespace id {
using Ids = std::vector<engine::EntryPoint>;
namespace ids = engine::ids;
inline const Ids kForwardFft = {ids::ForwardFftA, ids::ForwardFftB};
inline const Ids kMagnitudeSpectrum = {ids::ComputeMagnitudeSpectrumA,
                                       ids::ComputeMagnitudeSpectrumB};
inline const Ids kHammingWindow = {ids::ApplyHammingWindowA, ids::ApplyHammingWindowB};
inline const Ids kPreEmphasis = {ids::ApplyPreEmphasisA, ids::ApplyPreEmphasisB};
inline const Ids kLowPassFir = {ids::AccumulateLowPassFirA, ids::AccumulateLowPassFirB};
inline const Ids kHzToMel = {ids::HzToMelWholeByteFlag, ids::HzToMelLowestBitFlag};
inline const Ids kMelToHz = {ids::MelToHzWholeByteFlag, ids::MelToHzLowestBitFlag};
inline const Ids kMelFilterBank = {ids::ComputeMelFilterBankA, ids::ComputeMelFilterBankB};
inline const Ids kPowerToDecibels = {ids::ConvertPowerToDecibelsA, ids::ConvertPowerToDecibelsB};
inline const Ids kDct = {ids::ComputeDctA, ids::ComputeDctB};
inline const Ids kRms = {ids::ComputeRmsA, ids::ComputeRmsB};
inline const Ids kPeakAmplitude = {ids::FindPeakAmplitudeA, ids::FindPeakAmplitudeB};
inline const Ids kL2Norm = {ids::ComputeL2NormA, ids::ComputeL2NormB};
inline const Ids kNormalizeToPeak = {ids::NormalizeToPeakA, ids::NormalizeToPeakB};
inline const Ids kCopyFromRing = {ids::CopyFromRingA, ids::CopyFromRingB};
inline const Ids kCopyStrided = {ids::CopyStridedA, ids::CopyStridedB};
inline const Ids kResampleLinear = {ids::ResampleLinearA, ids::ResampleLinearB};
inline const Ids kLipSyncJob = {ids::AnalyzeLipSync};
inline const Ids kColorMapJob = {ids::PaintColorMap};
inline const Ids kHistoryTextureJob = {ids::PaintHistoryTexture};
}  // namespace id

// Where a call goes: one variant of one EntryPoint, or the reference form (no EntryPoint).
struct Target {
    std::optional<engine::EntryPoint> entryPoint;
    engine::Variant variant = engine::Variant::Dispatcher;

    bool IsReference() const { return !entryPoint; }
    // "ForwardFftB avx2", or "reference".
    std::string Name() const {
        return IsReference() ? std::string("reference")
                             : std::string(entryPoint->name) + " " +
                                   std::string(engine::VariantName(variant));
    }
};

// Every variant of every EntryPoint of an operation.
inline std::vector<Target> LibraryTargets(const id::Ids& ids) {
    std::vector<Target> targets;
    for (const engine::EntryPoint& id : ids)
        for (engine::Variant variant : engine::kBothVariants) targets.push_back({id, variant});
    return targets;
}

// A plain function, through the library (the target's row, which must take exactly the reference
// form's parameters) or its reference form.
template <class R, class... A>
R Invoke(const Target& target, R (*reference)(A...), std::type_identity_t<A>... args) {
    if (target.IsReference()) return reference(args...);
    const auto function =
        engine::EntryPointAs<engine::FunctionEntryPoint<R(A...)>>(*target.entryPoint);
    return engine::Engine::Get().Call(function, target.variant, args...);
}

// A single job, through the library or its reference form.
template <class Job>
void RunJob(const Target& target, void (*reference)(Job&), Job& job) {
    if (target.IsReference()) {
        reference(job);
    } else {
        engine::Engine::Get().RunSingleJob(
            engine::EntryPointAs<engine::SingleJobEntryPoint<Job>>(*target.entryPoint), job,
            target.variant);
    }
}

using engine::ArrayOf;

// The bytes of some values, for exact comparison (NaN payloads and signed zeros included).
template <class... Vectors>
std::vector<uint8_t> BytesOf(const Vectors&... vectors) {
    std::vector<uint8_t> bytes;
    const auto append = [&](const auto& values) {
        const auto* first = reinterpret_cast<const uint8_t*>(values.data());
        bytes.insert(bytes.end(), first, first + values.size() * sizeof(values[0]));
    };
    (append(vectors), ...);
    return bytes;
}

inline uint32_t BitsOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Seeded inputs.
class Random {
  public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    float Uniform(float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(engine_);
    }
    int32_t Int(int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(engine_);
    }
    std::vector<float> Signal(int32_t n, float amplitude = 1.0f) {
        std::vector<float> values(static_cast<size_t>(n));
        for (float& v : values) v = Uniform(-amplitude, amplitude);
        return values;
    }

  private:
    std::mt19937 engine_;
};

// Records the sizes of the scratch blocks taken while it lives: burst.initialize is run again with
// the allocation service answered by a recorder that passes every request on to the host's own
// service. The library goes back to the host's services afterwards.
class AllocationRecorder {
  public:
    struct Request {
        int64_t bytes;
        int32_t alignment;
        jobcore::AllocatorHandle label;
        int32_t last;
    };

    AllocationRecorder() {
        requests().clear();
        const std::string name(engine::ServiceOf(jobcore::S::MallocTracked).name);
        engine::Engine::Get().Initialize({{name, reinterpret_cast<void*>(&Record)}});
    }
    ~AllocationRecorder() { engine::Engine::Get().Initialize(); }
    AllocationRecorder(const AllocationRecorder&) = delete;
    AllocationRecorder& operator=(const AllocationRecorder&) = delete;

    static std::vector<Request>& requests() {
        static std::vector<Request> list;
        return list;
    }
    // The element counts (bytes / 4) of the requests so far.
    std::vector<int64_t> Counts() const {
        std::vector<int64_t> counts;
        for (const Request& r : requests()) counts.push_back(r.bytes / 4);
        return counts;
    }

  private:
    static void* Record(int64_t bytes, int32_t alignment, jobcore::AllocatorHandle label,
                        int32_t last) {
        requests().push_back({bytes, alignment, label, last});
        return engine::service::MallocTracked(bytes, alignment, label, last);
    }
};

}  // namespace lipsync_test
