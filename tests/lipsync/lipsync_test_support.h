// What the lip-sync tests share: the EntryPoint identifiers, calls that go either to one variant of
// the library or to the plain reference form, byte-exact comparison, seeded inputs, and a recorder
// of the scratch blocks a kernel asks the engine for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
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

// EntryPoint identifiers; operations exported twice list both.
namespace id {
inline const std::vector<const char*> kForwardFft = {"317b23f60ce0bd568bf97009d4d1b9e0",
                                                     "bd3bad63c335d0fbb2f57b95b4ee006f"};
inline const std::vector<const char*> kMagnitudeSpectrum = {"f4f783cd628a64b9eb4a7bd49377d159",
                                                            "f9888cbc62557206a905d40444eeb3e0"};
inline const std::vector<const char*> kHammingWindow = {"5edd7f6a161d1f7cf35588271f3b597c",
                                                        "7566f82936034bcf68169cede7b53c18"};
inline const std::vector<const char*> kPreEmphasis = {"023af885b46d22b8fe0182defb691631",
                                                      "e91e3d55d1cd3f7edfcd390ca072f736"};
inline const std::vector<const char*> kLowPassFir = {"0fc91e64b00c0659626a1dbad207d882",
                                                     "85ee11138c99bcaa057ed3d7f51332a5"};
inline const std::vector<const char*> kHzToMel = {"5d6fb3e3e39f1999fe1a3abe94757403",
                                                  "c7f74447d70eadac6d674c5475f175b7"};
inline const std::vector<const char*> kMelToHz = {"b06fbe8182acf4295307027abc400fba",
                                                  "342508aebcfa60836789b745a1c22e19"};
inline const std::vector<const char*> kMelFilterBank = {"171bc29ab382874c340643d6dcd79562",
                                                        "a47a2abef1d335192ed66b39026475ad"};
inline const std::vector<const char*> kPowerToDecibels = {"30ea5158d6a2539d21fb3f2a17cd3678",
                                                          "d4b56820ec8783e93a2ab43232df8d43"};
inline const std::vector<const char*> kDct = {"f50229359fda2f65adbcbafab489e089",
                                              "5efee84a947d31d447a7437d30fded94"};
inline const std::vector<const char*> kRms = {"d42e4f4e124c24984c82e1ee03aef4bf",
                                              "c4b026a72f9963e8f7f527916ceccb23"};
inline const std::vector<const char*> kPeakAmplitude = {"bf4143e3e54c70c765c33d4917036809",
                                                        "9094e4aaa2ed8166e092b459cec3bed9"};
inline const std::vector<const char*> kL2Norm = {"f143f0b3abd1d5558d72a3e7cfea1c2a",
                                                 "1eff1d93a4a2758652e4b1f47fe47eaf"};
inline const std::vector<const char*> kNormalizeToPeak = {"5cd93a7705a9ea96263f19635935f43c",
                                                          "3eac1d1b95d8aa2edd5be3033c43f1d8"};
inline const std::vector<const char*> kCopyFromRing = {"d06b3ac297ded2df2997b630d5d19c0e",
                                                       "c6c00ea482c849e2c8108e5adc665f18"};
inline const std::vector<const char*> kCopyStrided = {"b2fe00f9c889c274216c1368edc09554",
                                                      "43715b5cee0196c5d552c77e76ccc070"};
inline const std::vector<const char*> kResampleLinear = {"3035bd3f966094ad8d18faf4550fe141",
                                                         "47173253987bb8d91ab2e5ba43649ce0"};
inline const std::vector<const char*> kLipSyncJob = {"c5a316b7c86bb17f6511d5c3a58d2180"};
inline const std::vector<const char*> kColorMapJob = {"8bc454422db0890cc951bb40db96af89"};
inline const std::vector<const char*> kHistoryTextureJob = {"6d5b75869eece7c5b367154745dad5ac"};
}  // namespace id

// Where a call goes: one variant of one identifier, or the reference form (id == nullptr).
struct Target {
    const char* id = nullptr;
    engine::Variant variant = engine::Variant::Dispatcher;

    bool IsReference() const { return id == nullptr; }
    std::string Name() const {
        return IsReference() ? std::string("reference")
                             : std::string(id) + " " + std::string(engine::VariantName(variant));
    }
};

// Every variant of every identifier of an operation.
inline std::vector<Target> LibraryTargets(const std::vector<const char*>& ids) {
    std::vector<Target> targets;
    for (const char* id : ids)
        for (engine::Variant variant : engine::kBothVariants) targets.push_back({id, variant});
    return targets;
}

// A plain function, through the library or its reference form.
template <class R, class... A>
R Invoke(const Target& target, R (*reference)(A...), std::type_identity_t<A>... args) {
    if (target.IsReference()) return reference(args...);
    return engine::Engine::Get().Call<R, A...>(target.id, target.variant, args...);
}

// A single job, through the library or its reference form.
template <class Job>
void RunJob(const Target& target, void (*reference)(Job&), Job& job) {
    if (target.IsReference()) {
        reference(job);
    } else {
        engine::Engine::Get().RunSingleJob(target.id, job, target.variant);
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
