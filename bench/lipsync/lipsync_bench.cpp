// Lip-sync benchmarks, all measured in one run:
//   - the analysis job (a 1024-sample ring at 48000 Hz analysed at 16000 Hz, 30 mel channels,
//     12 coefficients, 5 phonemes) in both variants against the plain reference form, after
//     checking that all three give identical bytes;
//   - each step of the job on its own, as the EntryPoint (or reference function) that computes it,
//     with its share of the job's time;
//   - ForwardFft for n = 341 and 1024 beside FFTW's single-precision complex transform;
//   - the low-pass step (298 taps over 1024 samples, 260,899 multiply-adds) beside a plain
//     multiply-then-add loop doing as many multiply-adds at the variant's full vector width.
// A summary of the ratios (of processor times, the medians when the run has repetitions) follows
// Google Benchmark's table, ending with the rows of the speed targets:
//
//   build/bench/lipsync/lipsync_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "lipsync/analysis_job_fixture.h"
#include "plain_multiply_adds.h"

namespace {

namespace ref = lipsync_reference;
using engine::Engine;
using lipsync_test::AnalysisJob;
using lipsync_test::AnalysisSettings;
using lipsync_test::Random;
using lipsync_test::Target;

// Times the lip-sync analysis job, each of its steps, the FFT and a plain multiply-add loop in
// three implementations, then prints a summary of ratios. The entry point checks that the
// reference and both library variants give the same job bytes before registering any benchmark.
// Each benchmark's name is built as "group/part/implementation", and RecordingReporter keys its
// processor times by that name. PrintSummary rebuilds the same names to look the times up, so a
// renamed benchmark or step must also be renamed where the summary asks for it. The library
// variants are reached through their exported addresses, so nothing of the host's call path is
// timed.
struct Implementation {
    const char* name;
    engine::Variant variant;
    bool reference;
};
// The order matters: JobOutputsAreIdentical compares entry 0 with entries 1 and 2, and
// PrintSummary pairs kImplementations[i] with its job times, which are listed as reference, avx2,
// sse2. The reference's variant is never read, because every use checks `reference` first.
const Implementation kImplementations[] = {
    {"reference", engine::Variant::Dispatcher, true},
    {"avx2", engine::Variant::Avx2, false},
    {"sse2", engine::Variant::Sse2, false},
};

// The function an implementation runs for an operation: the reference form, or the library
// variant called straight through its exported address (no host bookkeeping around the call).
template <class R, class... A>
auto Resolve(const Implementation& implementation, const lipsync_test::id::Ids& ids,
             R (*reference)(A...)) {
    // With a deduced return type, both returns must deduce to the same type, so this compiles only
    // while FunctionAddress yields the same R(*)(A...) as the reference function.
    if (implementation.reference) return reference;
    return Engine::Get().FunctionAddress(
        engine::EntryPointAs<engine::FunctionEntryPoint<R(A...)>>(ids[0]), implementation.variant);
}

// The job is a single-job EntryPoint, so its address is cast to Engine::SingleJobFunction. It is
// called with the job pointer and null or zero for the other four arguments, the same way
// engine_bench calls CopyBlock.
std::function<void(jobcore::lipsync::LipSyncJob&)> JobFunction(
    const Implementation& implementation) {
    if (implementation.reference) return &ref::RunLipSyncJob;
    auto body = reinterpret_cast<Engine::SingleJobFunction>(
        Engine::Get().EntryPointAddress(lipsync_test::id::kLipSyncJob[0], implementation.variant));
    return [body](jobcore::lipsync::LipSyncJob& job) { body(&job, nullptr, nullptr, nullptr, 0); };
}

// ---- the job ------------------------------------------------------------------------------------

void BenchmarkJob(benchmark::State& state, const Implementation& implementation) {
    // The job and its function are resolved once, outside the timed loop, so each iteration times
    // only the run itself.
    AnalysisJob job{AnalysisSettings{}};
    const auto run = JobFunction(implementation);
    for (auto _ : state) {
        run(job.job);
        // Marking the first result as used keeps the compiler from dropping the run as dead work.
        benchmark::DoNotOptimize(job.result[0]);
    }
}

// ---- the steps of the job
// -------------------------------------------------------------------------

constexpr int32_t kRing = 1024, kFrame = 341, kChannels = 30, kTaps = 298;

// Buffers shaped like the job's at each step.
struct StepData {
    // Every buffer is built once per benchmark. output holds a full ring, so any step can write up
    // to 1024 samples into it.
    std::vector<float> ring, window, frame, spectrum, mel, output, taps;
    StepData() {
        ring = lipsync_test::MakeSignal(lipsync_test::Signal::Vowel, kRing, 48000, 1);
        window = ring;
        // The frame is the first 341 samples: the number kept when 1024 samples at 48000 Hz are
        // taken every third sample down to 16000 Hz.
        frame = std::vector<float>(ring.begin(), ring.begin() + kFrame);
        Random random(3);
        spectrum = random.Signal(kFrame, 10.0f);
        // A magnitude spectrum cannot be negative, so the random values are folded to their
        // absolute values.
        for (float& v : spectrum) v = std::fabs(v);
        mel = random.Signal(kChannels, 50.0f);
        // Adding 0.01 keeps every mel energy strictly positive, at least 0.01, before the decibel
        // step.
        for (float& v : mel) v = std::fabs(v) + 0.01f;
        output.resize(kRing);
        taps.resize(kTaps);
    }
};

// One step: given an implementation and its data, the work of one iteration. Steps that work in
// place restore their input first, in every implementation alike.
struct Step {
    const char* name;
    // prepare resolves the implementation's function once and returns the closure that
    // BenchmarkStep times. The resolution therefore stays out of the measurement.
    std::function<std::function<void()>(const Implementation&, StepData&)> prepare;
};

// The order here is the row order of the summary's step table. Each name appears in the benchmark
// names, and "low-pass filter" is also matched by name in PrintSummary.
const Step kSteps[] = {
    {"loudness",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f = Resolve(impl, lipsync_test::id::kRms, &ref::ComputeRms);
         return [f, &d] { benchmark::DoNotOptimize(f(d.ring.data(), kRing)); };
     }},
    {"ring unroll",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f = Resolve(impl, lipsync_test::id::kCopyFromRing, &ref::CopyFromRing);
         return [f, &d] { f(d.ring.data(), d.output.data(), kRing, 300); };
     }},
    {"low-pass filter",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f = Resolve(impl, lipsync_test::id::kLowPassFir, &ref::AccumulateLowPassFir);
         return [f, &d] {
             // The filter accumulates into output in place. Copying the window back first gives
             // every iteration, in every implementation, the same starting values.
             std::memcpy(d.output.data(), d.window.data(), kRing * sizeof(float));
             f(d.output.data(), kRing, d.window.data(), d.taps.data(), kTaps, 0.15625f);
         };
     }},
    {"rate conversion",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f = Resolve(impl, lipsync_test::id::kCopyStrided, &ref::CopyStrided);
         // A stride of 3 takes 48000 Hz to 16000 Hz: 341 outputs read window indices 0, 3, …,
         // 1020, all inside the 1024 samples.
         return [f, &d] { f(d.window.data(), d.output.data(), kFrame, 3); };
     }},
    {"pre-emphasis",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f = Resolve(impl, lipsync_test::id::kPreEmphasis, &ref::ApplyPreEmphasis);
         // This step reads the frame and writes output, so its input needs no restoring.
         return [f, &d] { f(d.output.data(), d.frame.data(), kFrame, 0.97f); };
     }},
    {"Hamming window",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f = Resolve(impl, lipsync_test::id::kHammingWindow, &ref::ApplyHammingWindow);
         return [f, &d] {
             // The window is applied to output in place, so the frame is copied back in before
             // each call.
             std::memcpy(d.output.data(), d.frame.data(), kFrame * sizeof(float));
             f(d.output.data(), kFrame);
         };
     }},
    {"peak normalization",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f = Resolve(impl, lipsync_test::id::kNormalizeToPeak, &ref::NormalizeToPeak);
         return [f, &d] {
             // Normalization also works in place, so output is reset to the frame first.
             std::memcpy(d.output.data(), d.frame.data(), kFrame * sizeof(float));
             f(d.output.data(), kFrame, 1.0f);
         };
     }},
    {"spectrum (FFT)",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f =
             Resolve(impl, lipsync_test::id::kMagnitudeSpectrum, &ref::ComputeMagnitudeSpectrum);
         return [f, &d] { f(d.frame.data(), d.output.data(), kFrame); };
     }},
    {"mel filter bank",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f = Resolve(impl, lipsync_test::id::kMelFilterBank, &ref::ComputeMelFilterBank);
         // The mel bank maps the 341-bin spectrum onto 30 channels at the 16000 Hz analysis rate.
         return [f, &d] { f(d.spectrum.data(), d.output.data(), kFrame, kChannels, 16000.0f); };
     }},
    {"decibels",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f =
             Resolve(impl, lipsync_test::id::kPowerToDecibels, &ref::ConvertPowerToDecibels);
         return [f, &d] {
             // The decibel conversion overwrites its 30 inputs, so the mel energies are copied
             // back each time.
             std::memcpy(d.output.data(), d.mel.data(), kChannels * sizeof(float));
             f(d.output.data(), kChannels);
         };
     }},
    {"cosine transform",
     [](const Implementation& impl, StepData& d) -> std::function<void()> {
         const auto f = Resolve(impl, lipsync_test::id::kDct, &ref::ComputeDct);
         return [f, &d] { f(d.mel.data(), d.output.data(), kChannels); };
     }},
};

void BenchmarkStep(benchmark::State& state, const Step& step,
                   const Implementation& implementation) {
    StepData data;
    // The closure is built once. Only work() runs inside the loop, and ClobberMemory makes the
    // step's writes count as observable.
    const auto work = step.prepare(implementation, data);
    for (auto _ : state) {
        work();
        benchmark::ClobberMemory();
    }
}

// ---- the FFT beside FFTW
// ----------------------------------------------------------------------------

void BenchmarkFft(benchmark::State& state, const Implementation& implementation, int32_t n) {
    // Seeding with n gives each size its own input, but the same input for every implementation of
    // that size.
    Random random(static_cast<uint32_t>(n));
    const auto inRe = random.Signal(n), inIm = random.Signal(n);
    std::vector<float> re(n), im(n);
    const auto transform = Resolve(implementation, lipsync_test::id::kForwardFft, &ref::ForwardFft);
    for (auto _ : state) {
        // ForwardFft transforms re and im in place, so both are refilled from the saved input
        // before each call.
        std::memcpy(re.data(), inRe.data(), n * sizeof(float));
        std::memcpy(im.data(), inIm.data(), n * sizeof(float));
        transform(re.data(), im.data(), n);
        benchmark::ClobberMemory();
    }
}

void BenchmarkFftw(benchmark::State& state, int32_t n) {
    Random random(static_cast<uint32_t>(n));
    // FFTW's single-precision complex type is a pair of floats, so the input holds n interleaved
    // real and imaginary values, 2n floats.
    std::vector<float> input(2 * n);
    for (float& v : input) v = random.Uniform(-1.0f, 1.0f);
    auto* data = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
    // FFTW_MEASURE runs trial transforms while planning and may overwrite data. The input is
    // therefore copied in inside the loop, after planning.
    fftwf_plan plan = fftwf_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_MEASURE);
    for (auto _ : state) {
        std::memcpy(data, input.data(), 2 * n * sizeof(float));
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    // The plan is destroyed before the array it was made for is freed.
    fftwf_destroy_plan(plan);
    fftwf_free(data);
}

// ---- the plain multiply-then-add loop ----------------------------------------------------------

// The low-pass step's multiply-adds, out[m] = taps[t] × in[m − t] + out[m] for every t ≤ m, t <
// 298, m < 1024, counted.
constexpr int64_t kLowPassMultiplyAdds =
    int64_t{kTaps} * (kTaps + 1) / 2 + int64_t{kRing - kTaps} * kTaps;
// Worked: the first 298 outputs take 1 + 2 + … + 298 = 44551 multiply-adds, and the other 726 take
// 298 each, 216348; the sum is 260899.
static_assert(kLowPassMultiplyAdds == 260899);

// This loop does as many multiply-adds as the low-pass step. It gives the summary a baseline for
// the low-pass target.
void BenchmarkPlainMultiplyAdds(benchmark::State& state, const Implementation& implementation) {
    StepData data;
    // Inputs beyond the ring's 1024 samples for the last blocks' reads (at most 298 + 1024 + 64).
    std::vector<float> input(kTaps + kRing + 64);
    // The window starts 298 floats in, so the leading zeros stand in for samples before the ring,
    // as in[m − t] with t > m would need.
    std::copy(data.window.begin(), data.window.end(), input.begin() + kTaps);
    Random random(5);
    const auto taps = random.Signal(kTaps, 0.1f);
    const auto run =
        implementation.variant == engine::Variant::Avx2 ? &PlainMultiplyAdds8 : &PlainMultiplyAdds4;
    for (auto _ : state)
        benchmark::DoNotOptimize(run(taps.data(), kTaps, input.data(), kLowPassMultiplyAdds));
}

// ---- the run and its summary
// --------------------------------------------------------------------------

// Keeps each benchmark's processor time per iteration (µs) for the summary: the machines these run
// on are shared, so the time the process actually ran is the fairer figure.
class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    // Times are in each benchmark's own unit, which main sets to microseconds for every benchmark
    // in this file.
    std::map<std::string, double> microseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            // Once a median has been seen for a name, it takes over. Later per-repetition rows for
            // that name are then ignored; without repetitions, the single run's time stays.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                microseconds[name] = run.GetAdjustedCPUTime();
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !medians.count(name)) {
                microseconds[name] =
                    run.GetAdjustedCPUTime();  // the last repetition until the median
            }
        }
        // The rows still go to the console table, so the recording adds to the usual output and
        // does not replace it.
        ConsoleReporter::ReportRuns(runs);
    }
    std::set<std::string> medians;
    double Get(const std::string& name) const {
        const auto found = microseconds.find(name);
        // A name with no recorded time reads as 0. The ratio it feeds then prints as 0 or infinity
        // instead of stopping the summary.
        return found == microseconds.end() ? 0.0 : found->second;
    }
};

// Each implementation runs once on a freshly built job with default settings. Their output bytes
// are then compared against the reference's.
bool JobOutputsAreIdentical() {
    std::vector<std::vector<uint8_t>> outputs;
    for (const Implementation& implementation : kImplementations) {
        AnalysisJob job{AnalysisSettings{}};
        JobFunction(implementation)(job.job);
        outputs.push_back(job.Outputs());
    }
    return outputs[0] == outputs[1] && outputs[0] == outputs[2];
}

double Avx2Fft(const RecordingReporter& r, int32_t n) {
    return r.Get("fft/" + std::to_string(n) + "/avx2");
}

void PrintSummary(const RecordingReporter& r) {
    // The job times are the denominators of every share and ratio below.
    const double reference = r.Get("job/reference"), avx2 = r.Get("job/avx2"),
                 sse2 = r.Get("job/sse2");
    std::printf(
        "\nAnalysis job, 1024 samples 48000 -> 16000 Hz, 30 mel, 12 coefficients, 5 phonemes\n");
    std::printf(
        "  reference %9.2f us | avx2 %7.2f us (%5.1fx faster) | sse2 %7.2f us (%5.1fx faster) | "
        "avx2 vs sse2 %.2fx\n",
        reference, avx2, reference / avx2, sse2, reference / sse2, sse2 / avx2);
    std::printf("\nSteps (time of the step's kernel alone, and its share of the job's time)\n");
    std::printf("  %-20s %12s %7s %10s %7s %10s %7s\n", "step", "reference", "share", "avx2",
                "share", "sse2", "share");
    // sums[i] totals the step times per implementation, in kImplementations order. Low-pass is
    // left out, as the comment inside the loop explains.
    double sums[3] = {0, 0, 0};
    const double jobs[3] = {reference, avx2, sse2};
    for (const Step& step : kSteps) {
        std::printf("  %-20s", step.name);
        for (int i = 0; i < 3; ++i) {
            const double t =
                r.Get(std::string("step/") + step.name + "/" + kImplementations[i].name);
            // The step filters all 1024 samples; the job filters only the ones the rate
            // conversion keeps, which the rest below holds.
            if (std::strcmp(step.name, "low-pass filter") != 0) sums[i] += t;
            // A share is the step's time over its own implementation's job time: a 5 µs step in a
            // 50 µs job prints 10.0%.
            std::printf(" %10.2fus %6.1f%%", t, 100.0 * t / jobs[i]);
        }
        std::printf("\n");
    }
    // The rest row is job time minus the summed steps. For a 50 µs job whose counted steps add to
    // 35 µs, it prints 15.00us and 30.0%.
    std::printf("  %-20s", "rest *");
    for (int i = 0; i < 3; ++i)
        std::printf(" %10.2fus %6.1f%%", jobs[i] - sums[i], 100.0 * (jobs[i] - sums[i]) / jobs[i]);
    std::printf(
        "\n  * the job less the steps other than the low-pass: the job's low-pass of the kept"
        "\n    samples, the scores, the copies (the low-pass step filters all 1024 samples)");
    std::printf("\n\nForwardFft beside FFTW (single-precision complex, FFTW_MEASURE)\n");
    for (int32_t n : {341, 1024}) {
        const std::string base = "fft/" + std::to_string(n) + "/";
        const double fftw = r.Get(base + "fftw");
        std::printf(
            "  n = %4d: fftw %7.2f us | reference %8.2f us (%6.1fx fftw) | avx2 %7.2f us (%5.1fx "
            "fftw) | "
            "sse2 %7.2f us (%5.1fx fftw)\n",
            n, fftw, r.Get(base + "reference"), r.Get(base + "reference") / fftw,
            r.Get(base + "avx2"), r.Get(base + "avx2") / fftw, r.Get(base + "sse2"),
            r.Get(base + "sse2") / fftw);
    }

    const double fftw341 = r.Get("fft/341/fftw"), fftw1024 = r.Get("fft/1024/fftw");
    const auto lowPass = [&](const char* variant) {
        return r.Get(std::string("step/low-pass filter/") + variant);
    };
    const auto plain = [&](const char* variant) {
        return r.Get(std::string("plain multiply-adds/") + variant);
    };
    std::printf("\nSpeed targets (ratios of processor times in this run)\n");
    // Each target is printed as a ratio with its limit. Nothing here checks the limit or changes
    // the exit status.
    std::printf("  ForwardFft n = 1024, avx2: %.2f us, FFTW %.2f us: %.2fx FFTW (target <= 2)\n",
                Avx2Fft(r, 1024), fftw1024, Avx2Fft(r, 1024) / fftw1024);
    std::printf(
        "  ForwardFft n = 341, avx2 / sse2: %.2fx / %.2fx FFTW (%.2f us) (target <= 0.6 both)\n",
        Avx2Fft(r, 341) / fftw341, r.Get("fft/341/sse2") / fftw341, fftw341);
    // The low-pass step and the plain loop are compared within the same variant: avx2 with the
    // 8-wide loop, sse2 with the 4-wide loop.
    std::printf(
        "  low-pass step (298 taps, 1024 samples), avx2 / sse2: %.2f / %.2f us = %.2fx / %.2fx "
        "a plain multiply-then-add loop of %lld multiply-adds (%.2f / %.2f us) (target <= 1.3)\n",
        lowPass("avx2"), lowPass("sse2"), lowPass("avx2") / plain("avx2"),
        lowPass("sse2") / plain("sse2"), static_cast<long long>(kLowPassMultiplyAdds),
        plain("avx2"), plain("sse2"));
    // The whole avx2 job is measured against one 341-point FFTW transform.
    std::printf("  lip-sync job, avx2: %.2f us = %.2fx FFTW(341) (target <= 2.5)\n", avx2,
                avx2 / fftw341);
}

}  // namespace

int main(int argc, char** argv) {
    // Google Benchmark must see the command line before any registration or run. It consumes its
    // own flags, such as the repetition count.
    benchmark::Initialize(&argc, argv);
    // The comparison runs before any benchmark is registered. A mismatch exits with status 1 and
    // times nothing.
    if (!JobOutputsAreIdentical()) {
        std::fprintf(stderr, "the job's outputs differ between the reference and the variants\n");
        return 1;
    }
    std::printf("job outputs identical in the reference, avx2 and sse2: yes\n");
    for (const Implementation& implementation : kImplementations) {
        benchmark::RegisterBenchmark((std::string("job/") + implementation.name).c_str(),
                                     BenchmarkJob, implementation)
            ->Unit(benchmark::kMicrosecond);
        // Every step is registered for every implementation, the reference included, to fill the
        // three columns of the step table.
        for (const Step& step : kSteps)
            benchmark::RegisterBenchmark(
                (std::string("step/") + step.name + "/" + implementation.name).c_str(),
                BenchmarkStep, step, implementation)
                ->Unit(benchmark::kMicrosecond);
    }
    for (const Implementation& implementation : kImplementations) {
        if (implementation.reference) continue;
        benchmark::RegisterBenchmark(
            (std::string("plain multiply-adds/") + implementation.name).c_str(),
            BenchmarkPlainMultiplyAdds, implementation)
            ->Unit(benchmark::kMicrosecond);
    }
    // Both sizes get the three implementations plus FFTW, giving the four "fft/n/…" names the
    // summary reads.
    for (int32_t n : {341, 1024}) {
        for (const Implementation& implementation : kImplementations)
            benchmark::RegisterBenchmark(
                ("fft/" + std::to_string(n) + "/" + implementation.name).c_str(), BenchmarkFft,
                implementation, n)
                ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("fft/" + std::to_string(n) + "/fftw").c_str(), BenchmarkFftw,
                                     n)
            ->Unit(benchmark::kMicrosecond);
    }
    RecordingReporter reporter;
    // Passing the reporter routes every run through RecordingReporter, so the summary can be
    // printed once all benchmarks have finished.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
