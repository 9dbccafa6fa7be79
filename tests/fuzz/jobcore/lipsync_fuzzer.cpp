// Fuzzes the lip-sync analysis job through the host, within the job's invariants: ring lengths 1 to
// 8192 with the window starting anywhere inside the ring, positive rates (common ones, any up to
// 20 MHz for the ring, any positive 32-bit value for the analysis), C ≤ melChannelCount − 1
// coefficients, up to 16 phonemes, every score method, and the input's bytes as samples,
// statistics (standard deviations never zero) and phoneme profiles. Every array of the record is
// exactly as long as the job may read or write, so AddressSanitizer reports any access beyond it.
// Both variants must give the bytes of the plain reference form, and every scratch block must come
// back (the host throws ScratchLeak otherwise).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/jobcore/fuzz_support.h"
#include "lipsync/analysis_job_fixture.h"

namespace {

using engine::Engine;
using jobcore_fuzz::Check;
using lipsync_test::AnalysisJob;
using lipsync_test::AnalysisSettings;
using lipsync_test::Target;

// A common rate, any rate up to 200 kHz, or seldom any rate up to highest.
int32_t Rate(FuzzedDataProvider& in, int32_t highest) {
    static constexpr int32_t kCommon[] = {8000, 11025, 16000, 22050, 24000, 44100, 48000, 96000};
    const int kind = in.ConsumeIntegralInRange(0, 9);
    if (kind < 5) return kCommon[in.ConsumeIntegralInRange<size_t>(0, std::size(kCommon) - 1)];
    if (kind < 9) return in.ConsumeIntegralInRange(1, 200000);
    return in.ConsumeIntegralInRange(1, highest);
}
// The anti-aliasing filter has about 0.0062 taps per Hz of the ring's rate, all of them computed:
// at 20 MHz already 124 000, far more than the longest ring has samples (at the highest 32-bit
// rate 13 million, seconds per run).
constexpr int32_t kHighestRingRate = 20000000;

// The input's values for the arrays of a job, applied the same way to every job of one input.
struct Values {
    bool pcm = false;  // samples as 16-bit PCM scaled to [-1, 1), else as raw float bits
    std::vector<uint8_t> bytes;

    // Overwrites the first values of an array with the input's, as long as its bytes last.
    void Fill(std::vector<float>& values, size_t& at, bool asPcm) const {
        const size_t width = asPcm ? 2 : 4;
        for (float& value : values) {
            if (at + width > bytes.size()) return;
            if (asPcm) {
                int16_t sample;
                std::memcpy(&sample, &bytes[at], 2);
                value = static_cast<float>(sample) / 32768.0f;
            } else {
                std::memcpy(&value, &bytes[at], 4);
            }
            at += width;
        }
    }
    void Apply(AnalysisJob& job) const {
        size_t at = 0;
        Fill(job.samples, at, pcm);
        Fill(job.coefficientMeans, at, false);
        Fill(job.coefficientStdDevs, at, false);
        Fill(job.phonemeProfiles, at, false);
        for (float& deviation : job.coefficientStdDevs)
            if (deviation == 0.0f) deviation = 1.0f;  // the job requires no zero deviations
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    AnalysisSettings settings;
    settings.signal = lipsync_test::Signal::Noise;
    settings.ringLength = in.ConsumeIntegralInRange(1, 8192);
    settings.ringStart = in.ConsumeIntegralInRange(0, settings.ringLength - 1);
    settings.sampleRate = Rate(in, kHighestRingRate);
    settings.analysisSampleRate = Rate(in, std::numeric_limits<int32_t>::max());
    settings.melChannelCount = in.ConsumeIntegralInRange(1, 128);
    settings.coefficientCount = in.ConsumeIntegralInRange(0, settings.melChannelCount - 1);
    settings.phonemeCount = in.ConsumeIntegralInRange(0, 16);
    settings.scoreMethod = in.ConsumeIntegralInRange(-1, 3);
    settings.seed = in.ConsumeIntegral<uint32_t>();
    Values values;
    values.pcm = in.ConsumeBool();
    values.bytes = in.ConsumeRemainingBytes<uint8_t>();

    const std::string what = "ring " + std::to_string(settings.ringLength) + " from " +
                             std::to_string(settings.ringStart) + ", " +
                             std::to_string(settings.sampleRate) + " Hz to " +
                             std::to_string(settings.analysisSampleRate) + " Hz, " +
                             std::to_string(settings.melChannelCount) + " channels, " +
                             std::to_string(settings.coefficientCount) + " coefficients, " +
                             std::to_string(settings.phonemeCount) + " phonemes, method " +
                             std::to_string(settings.scoreMethod);

    engine::TrackedMemory& memory = Engine::Get().memory();
    std::vector<uint8_t> reference;
    for (const Target& target :
         {Target{}, Target{lipsync_test::id::kLipSyncJob[0], engine::Variant::Avx2},
          Target{lipsync_test::id::kLipSyncJob[0], engine::Variant::Sse2}}) {
        AnalysisJob job(settings);
        values.Apply(job);
        const uint64_t allocations = memory.allocations(), releases = memory.releases();
        job.Run(target);
        Check(memory.OutstandingBlocks() == 0 &&
                  memory.allocations() - allocations == memory.releases() - releases,
              target.Name() + " left tracked memory behind: " + what);
        if (target.IsReference())
            reference = job.Outputs();
        else
            Check(job.Outputs() == reference,
                  target.Name() + " differs from the reference: " + what);
    }
    return 0;
}
