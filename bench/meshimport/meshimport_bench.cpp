// Throughput of the mesh-import jobs in bytes moved per second (bytes read + bytes written), for
// arrays of 64 MiB and arrays that fit in the caches, next to memcpy's bytes moved per second
// (read + written) for the same destination size, measured alternately with the job.
//
// Every job family runs under both variants and three ways:
//   direct    the variant called on the benchmark thread with one range over the whole array
//   jobs:1    through the engine's job system, one worker
//   jobs:2    through the engine's job system, two workers with work-stealing ranges
// Counters (Measure below): GB/s, memcpy_GB/s and vs_memcpy, each from the fastest run. A summary
// follows the table: per family and variant at 64 MiB, vs_memcpy with one and two workers and the
// speedup of two workers over one (bytes per second), against the targets (vs_memcpy >= 0.7 with
// one worker; two workers >= 1.6 times one where one worker stays below memory speed, vs_memcpy
// below 0.9).
//
//   build/bench/meshimport/meshimport_bench --benchmark_min_time=0.2
//   build/bench/meshimport/meshimport_bench --benchmark_filter='64MiB/.*/jobs'
//   --benchmark_min_time=0.3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "meshimport/job_records.h"
#include "meshimport/meshimport_rows.h"

namespace {

using engine::Engine;
using engine::Variant;
using meshimport_test::Layout;
using meshimport_test::Row;
using meshimport_test::RowOf;
using meshimport_test::Shape;
namespace ids = engine::ids;

// The two array sizes are the only ones registered: SizeName and CopyBaseline test for kLargeBytes
// (64 << 20 = 67 108 864 bytes) and treat every other size as kCachedBytes (65 536 bytes).
constexpr size_t kLargeBytes = size_t{64} << 20;
constexpr size_t kCachedBytes = size_t{64} << 10;

// Page-aligned, pre-touched storage.
struct Buffer {
    // Allocates Round(size) bytes because std::aligned_alloc needs a size that is a multiple of
    // the 4096 alignment. The memset writes every page, so first-touch page faults happen here and
    // not inside a timed run.
    explicit Buffer(size_t size)
        : size(size),
          data(static_cast<uint8_t*>(std::aligned_alloc(4096, Round(size))), &std::free) {
        std::memset(data.get(), 0, Round(size));
    }
    // Zero becomes one page; for example 4097 rounds to 8192 and 65 532 rounds to 65 536.
    static size_t Round(size_t size) { return (std::max<size_t>(size, 1) + 4095) / 4096 * 4096; }
    // Fixed seeds make the contents the same in every process. Only size / 4 whole words are
    // written, so a tail of fewer than four bytes and the page padding stay zero.
    void Randomize(uint32_t seed) {
        std::mt19937 random(seed);
        auto* words = reinterpret_cast<uint32_t*>(data.get());
        for (size_t k = 0; k < size / 4; ++k) words[k] = random();
    }
    size_t size;
    // The deleter is std::free because memory from std::aligned_alloc is released with free.
    std::unique_ptr<uint8_t, decltype(&std::free)> data;
};

// One job over arrays whose destination holds about destinationBytes: its record, index count and
// the bytes it reads and writes per run.
struct Workload {
    // record holds the raw bytes of the job struct that is passed to the entry point. count is the
    // index range split across workers. buffers owns every array the record points into, and
    // indices backs the scatter job.
    std::string id;
    std::vector<uint8_t> record;
    int32_t count = 0;
    double bytesMoved = 0;
    bool singleJob = false;
    std::vector<std::unique_ptr<Buffer>> buffers;
    std::vector<int32_t> indices;

    // The seed is the buffer's position in the workload, so each randomized array of one workload
    // differs. The returned pointer stays valid when the vector grows, because only the unique_ptr
    // moves and the Buffer does not.
    uint8_t* Add(size_t size, bool randomize) {
        buffers.push_back(std::make_unique<Buffer>(size));
        if (randomize) buffers.back()->Randomize(uint32_t(buffers.size()));
        return buffers.back()->data.get();
    }
    template <class Record>
    void Set(const Record& r) {
        record.resize(sizeof r);
        std::memcpy(record.data(), &r, sizeof r);
    }
};

// For most shapes the element count is the destination budget divided by the bytes written per
// element, truncated. For example, Elements with 12-byte outputs at 64 KiB gives 65 536 / 12 =
// 5461 elements and a 65 532-byte destination.
std::unique_ptr<Workload> MakeWorkload(const Row& row, size_t destinationBytes, Variant variant) {
    auto w = std::make_unique<Workload>();
    w->id = std::string(row.id);
    switch (row.shape) {
        case Shape::Elements: {
            const int32_t count = int32_t(destinationBytes / row.destinationBytes);
            const uint8_t* source = w->Add(size_t(count) * row.sourceBytes, true);
            uint8_t* destination = w->Add(size_t(count) * row.destinationBytes, false);
            const int32_t in = row.sourceBytes, out = row.destinationBytes;
            w->record = meshimport_test::ElementRecord(row.layout, source, in, destination, out);
            w->count = count;
            w->bytesMoved = double(count) * (in + out);
            break;
        }
        case Shape::Offset32: {
            // Each output is a 4-byte value; bytesMoved counts the source element plus those 4
            // bytes.
            const int32_t count = int32_t(destinationBytes / 4);
            const uint8_t* source = w->Add(size_t(count) * row.sourceBytes, true);
            w->Set(jobcore::meshimport::LayoutO32{7, source, row.sourceBytes,
                                                  w->Add(size_t(count) * 4, false), 4});
            w->count = count;
            w->bytesMoved = double(count) * (row.sourceBytes + 4);
            break;
        }
        case Shape::Triangles: {
            // A triangle writes three 4-byte indices, which is 12 bytes. The N2 layout reads count
            // + 2 source indices and the other layouts read three per triangle, so at 64 KiB N2
            // reads 5463 indices and P2 reads 16 383.
            const int32_t count = int32_t(destinationBytes / 12);
            const size_t sourceIndices =
                row.layout == Layout::N2 ? size_t(count) + 2 : size_t(3) * count;
            uint8_t* source = w->Add(sourceIndices * row.sourceBytes, true);
            uint8_t* destination = w->Add(size_t(count) * 12, false);
            if (row.layout == Layout::N2)
                w->Set(jobcore::meshimport::LayoutN2{{source, 0, 3}, {destination, 0, 3}});
            else
                w->Set(jobcore::meshimport::LayoutP2{source, destination});
            w->count = count;
            w->bytesMoved = double(sourceIndices) * row.sourceBytes + double(count) * 12;
            break;
        }
        case Shape::Generator: {
            // Nothing is read; bytesMoved is only the 4 bytes written per index.
            w->count = int32_t(destinationBytes / 4);
            w->Set(jobcore::meshimport::LayoutD1{w->Add(destinationBytes, false)});
            w->bytesMoved = double(w->count) * 4;
            break;
        }
        case Shape::Interleave: {
            // 72 bytes per vertex is the sum of the six source views: 3 + 3 + 2 + 4 + 4 + 2 = 18
            // floats × 4 bytes. It equals the three 24-byte output streams, so bytesMoved is 72
            // read plus 72 written.
            const int32_t count = int32_t(destinationBytes / 72);
            auto view = [&](int floats) {
                return jobcore::StridedView{w->Add(size_t(count) * 4 * floats, true), 4 * floats,
                                            1};
            };
            auto stream = [&] {
                return jobcore::StridedView{w->Add(size_t(count) * 24, false), 24, 0};
            };
            w->Set(jobcore::meshimport::VertexInterleaveJob{stream(), stream(), stream(), view(3),
                                                            view(3), view(2), view(4), view(4),
                                                            view(2)});
            w->count = count;
            w->bytesMoved = double(count) * (72 + 72);
            break;
        }
        case Shape::SkinWeights: {
            // Each 32-byte influence is sorted in place, so bytesMoved counts 32 read plus 32
            // written. The fixed seed 3 gives the same weights in every process.
            const int32_t count = int32_t(destinationBytes / 32);
            auto* influences = reinterpret_cast<jobcore::meshimport::SkinInfluence*>(
                w->Add(size_t(count) * 32, false));
            std::mt19937 random(3);
            std::uniform_real_distribution<float> weight(0.0f, 1.0f);
            for (int32_t i = 0; i < count; ++i)
                for (int k = 0; k < 4; ++k)
                    influences[i] = {
                        {weight(random), weight(random), weight(random), weight(random)},
                        {1, 2, 3, 4}};
            w->Set(jobcore::meshimport::SkinWeightJob{{influences, count, 3}, 4});
            w->count = count;
            w->bytesMoved = double(count) * 64;
            break;
        }
        case Shape::Scatter: {
            // Float triples scattered through int32 indices shuffled within blocks of 64, as the
            // remapping index arrays of an importer mostly are.
            const int32_t count = int32_t(destinationBytes / 12);
            // Only whole blocks of 64 are shuffled, and a shorter tail keeps identity order. At 64
            // KiB, count 5461 has 85 blocks covering 5440 indices, and the last 21 stay in order.
            w->indices.resize(count);
            std::iota(w->indices.begin(), w->indices.end(), 0);
            std::mt19937 random(5);
            for (int32_t b = 0; b + 64 <= count; b += 64)
                std::shuffle(w->indices.begin() + b, w->indices.begin() + b + 64, random);
            Engine& e = Engine::Get();
            // The record embeds function addresses of the chosen variant, which ties the workload
            // to that variant as well as to the row and size. bytesMoved counts the 4-byte index,
            // the 12-byte element read and the 12 bytes written.
            w->Set(jobcore::meshimport::IndexedScatterJob{
                w->indices.data(), e.FunctionAddress(ids::ReadInt32Index, variant), 12,
                w->Add(size_t(count) * 12, true),
                e.FunctionAddress(ids::ConvertElementFloat32x3FlipX, variant), 12,
                w->Add(size_t(count) * 12, false)});
            w->count = count;
            w->bytesMoved = double(count) * (4 + 12 + 12);
            break;
        }
        case Shape::BlockCopy: {
            w->Set(jobcore::meshimport::BlockCopyJob{int64_t(destinationBytes),
                                                     w->Add(destinationBytes, true),
                                                     w->Add(destinationBytes, false)});
            // The copy runs as one call, so count is 1 and singleJob routes it past the range
            // handling.
            w->count = 1;
            w->singleJob = true;
            w->bytesMoved = 2.0 * destinationBytes;
            break;
        }
        default:
            // This is thrown from inside a benchmark body, because WorkloadFor builds workloads
            // lazily, not at registration.
            throw std::logic_error("no workload for this row");
    }
    return w;
}

const char* SizeName(size_t bytes) {
    return bytes == kLargeBytes ? "64MiB" : "64KiB";
}

// memcpy of a destination-sized array, timed right after every run of a job so that both see the
// same machine: the ratio stays meaningful while other processes come and go.
void CopyBaseline(size_t bytes) {
    // The four buffers are constructed together on the first call, whatever the size. That first
    // copy also pays for allocating and touching them, and only the minimum in Measure keeps it
    // out of the counters.
    static Buffer largeSource(kLargeBytes), largeDestination(kLargeBytes);
    static Buffer smallSource(kCachedBytes), smallDestination(kCachedBytes);
    if (bytes == kLargeBytes)
        std::memcpy(largeDestination.data.get(), largeSource.data.get(), bytes);
    else
        std::memcpy(smallDestination.data.get(), smallSource.data.get(), bytes);
    // Keeps the compiler from treating the copy as dead or moving it past the clock read.
    benchmark::ClobberMemory();
}

// Times `run` and the memcpy baseline alternately and reports the fastest of each:
//   GB/s         bytes moved by the job per second / 1e9
//   memcpy_GB/s  bytes moved by memcpy (2 × destination size) per second / 1e9
//   vs_memcpy    the ratio of the two
template <class Run>
void Measure(benchmark::State& state, double bytesMoved, size_t destinationBytes, Run run) {
    using Clock = std::chrono::steady_clock;
    // The 1e30 sentinels are replaced by the first iteration's times.
    double bestJob = 1e30, bestCopy = 1e30;
    for (auto _ : state) {
        const auto start = Clock::now();
        run();
        // Makes the job's stores complete, as far as the compiler is concerned, before the end
        // time is read.
        benchmark::ClobberMemory();
        const auto ran = Clock::now();
        CopyBaseline(destinationBytes);
        const auto copied = Clock::now();
        const double job = std::chrono::duration<double>(ran - start).count();
        // With UseManualTime only the job's time is reported as the iteration time; the
        // interleaved memcpy is kept out of it.
        state.SetIterationTime(job);
        bestJob = std::min(bestJob, job);
        bestCopy = std::min(bestCopy, std::chrono::duration<double>(copied - ran).count());
    }
    const double jobRate = bytesMoved / bestJob;
    // memcpy reads and writes the destination size, hence the factor 2. For example, 64 MiB copied
    // in 10 ms gives 2 × 67 108 864 / 0.01 ≈ 13.4 GB/s, and a job moving the same bytes in 20 ms
    // has vs_memcpy 0.5.
    const double copyRate = 2.0 * double(destinationBytes) / bestCopy;
    state.counters["GB/s"] = jobRate / 1e9;
    state.counters["memcpy_GB/s"] = copyRate / 1e9;
    state.counters["vs_memcpy"] = jobRate / copyRate;
}

// The workload being measured: the consecutive benchmarks of one row, size and variant share it.
Workload& WorkloadFor(const Row& row, size_t bytes, Variant variant) {
    // Only one workload is alive at a time. Resetting before building frees the previous arrays
    // before the new ones are allocated, so peak memory is one set of 64 MiB arrays. The modes of
    // one row, size and variant run one after another and reuse the workload.
    static std::unique_ptr<Workload> workload;
    static std::tuple<std::string_view, size_t, Variant> key;
    if (!workload || key != std::make_tuple(row.id, bytes, variant)) {
        workload.reset();
        workload = MakeWorkload(row, bytes, variant);
        key = {row.id, bytes, variant};
    }
    return *workload;
}

void RegisterRow(const engine::EntryPoint& id, const char* family) {
    const Row& row = RowOf(id);
    // The mode is the innermost loop, so consecutive benchmarks share a WorkloadFor key. Names
    // take the form family/size/variant/mode, which PrintSummary splits at "/64MiB/".
    for (size_t bytes : {kCachedBytes, kLargeBytes}) {
        for (Variant variant : engine::kBothVariants) {
            for (int mode = 0; mode < 3; ++mode) {
                if (row.shape == Shape::BlockCopy && mode > 0)
                    continue;  // a single job has no ranges
                static const char* kModes[] = {"direct", "jobs:1", "jobs:2"};
                const std::string name = std::string(family) + "/" + SizeName(bytes) + "/" +
                                         std::string(engine::VariantName(variant)) + "/" +
                                         kModes[mode];
                // The row is captured by reference and bytes, variant and mode by value, because
                // the lambda runs after registration returns.
                benchmark::RegisterBenchmark(name.c_str(), [&row, bytes, variant,
                                                            mode](benchmark::State& state) {
                    Workload& w = WorkloadFor(row, bytes, variant);
                    Engine& e = Engine::Get();
                    auto function = reinterpret_cast<Engine::ParallelJobFunction>(
                        e.EntryPointAddress(row, variant));
                    // Only jobs:2 raises the worker count. In the options the mode itself is
                    // passed as the second field, which is 1 for jobs:1 and 2 for jobs:2.
                    if (mode == 2) e.SetWorkerCount(2);
                    Measure(state, w.bytesMoved, bytes, [&] {
                        // A single job gets no range record. Direct mode builds a fresh range
                        // state each run, so the whole array is taken as one range on the
                        // benchmark thread.
                        if (w.singleJob) {
                            function(w.record.data(), nullptr, nullptr, nullptr, 0);
                        } else if (mode == 0) {
                            engine::RangeState ranges(w.count, 1, w.count, false);
                            function(w.record.data(), nullptr, nullptr, ranges.record(), 0);
                        } else {
                            e.RunParallelForFunction(function, w.record.data(), w.count,
                                                     {0, mode, false});
                        }
                    });
                })->UseManualTime();
            }
        }
    }
}

int RegisterAll() {
    const std::pair<engine::EntryPoint, const char*> families[] = {
        {ids::ConvertInt8x1Normalized, "scalar int8 normalized"},
        {ids::ConvertInt16x1Normalized, "scalar int16 normalized"},
        {ids::ConvertUInt8x1Normalized, "scalar uint8 normalized"},
        {ids::ConvertUInt16x1Normalized, "scalar uint16 normalized"},
        {ids::ConvertUInt16x2NormalizedFlipV, "texcoord uint16 normalized"},
        {ids::ConvertFloat32x2FlipV, "texcoord float"},
        {ids::ConvertFloat32x3FlipXP2, "position float P2"},
        {ids::ConvertInt16x3PlainFlipX, "position int16 plain"},
        {ids::ConvertInt8x3NormalizedFlipXUnitLength, "normal int8 unit length"},
        {ids::ConvertInt16x4NormalizedFlipYZ, "rotation int16 negate y z"},
        {ids::ConvertFloat32x4FlipYZ, "rotation float negate y z"},
        {ids::ConvertInt16x4NormalizedFlipZUnitLength, "int16x4 negate z unit length"},
        {ids::ConvertMatrix4x4FlipX, "matrix flip"},
        {ids::ConvertUInt8x4NormalizedS3, "colour uint8x4 normalized"},
        {ids::ConvertFloat32x3AppendOne, "float x3 with w = 1"},
        {ids::CopyUInt32x4S4, "16-byte copy"},
        {ids::WidenUInt16x4ToUInt32, "joints uint16x4 widened"},
        {ids::CopyUInt32Indices, "index copy int32"},
        {ids::WidenUInt16Indices, "index widen uint16"},
        {ids::OffsetUInt16IndicesToInt32, "index uint16 plus offset"},
        {ids::ReverseUInt16TriangleList, "triangles uint16 reversed"},
        {ids::ExpandTriangleStrip, "strip with indices"},
        {ids::ReverseUnindexedTriangleList, "generated list"},
        {ids::ExpandUnindexedTriangleStrip, "generated strip"},
        {ids::GenerateIdentityIndices, "identity"},
        {ids::InterleaveVertices, "interleave"},
        {ids::SortSkinWeights, "skin weights"},
        {ids::ScatterElements, "scatter float x3"},
        {ids::CopyBlock, "block copy"},
    };
    // Every family registers its rows in table order before any benchmark runs.
    for (const auto& [id, family] : families) RegisterRow(id, family);
    return 0;
}

// Keeps the counters of every run for the summary.
class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    // The key is the full benchmark name. Repetitions of one name overwrite each other, and
    // aggregate rows are skipped by the RT_Iteration test.
    std::map<std::string, benchmark::UserCounters> counters;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                counters[run.run_name.function_name] = run.counters;
        ConsoleReporter::ReportRuns(runs);
    }
    // A missing benchmark or counter yields 0.0, which PrintSummary reads as "not run", for
    // example when it is filtered out.
    double Get(const std::string& name, const char* counter) const {
        const auto found = counters.find(name);
        if (found == counters.end()) return 0.0;
        const auto value = found->second.find(counter);
        return value == found->second.end() ? 0.0 : double(value->second);
    }
};

void PrintSummary(const RecordingReporter& r) {
    std::printf(
        "\n64 MiB: bytes moved per second / memcpy's, one and two workers (target >= 0.7 "
        "with one), and two workers' bytes per second over one's (target >= 1.6 where one "
        "worker is below 0.9)\n");
    std::printf("  %-32s %-9s %8s %8s %8s  %s\n", "family", "variant", "jobs:1", "jobs:2", "2 / 1",
                "targets");
    // Because counters is a std::map, order holds each family once in the sorted order of the
    // names; the set only removes duplicates.
    std::set<std::string> families;
    std::vector<std::string> order;
    for (const auto& [name, counters] : r.counters) {
        const auto at = name.find("/64MiB/");
        if (at == std::string::npos) continue;
        if (families.insert(name.substr(0, at)).second) order.push_back(name.substr(0, at));
    }
    for (const std::string& family : order) {
        for (Variant variant : engine::kBothVariants) {
            const std::string base = family + "/64MiB/" + std::string(engine::VariantName(variant));
            const double one = r.Get(base + "/jobs:1", "vs_memcpy");
            const double two = r.Get(base + "/jobs:2", "vs_memcpy");
            // Rows without a jobs:1 result are skipped, such as block copy, which has only direct,
            // or rows removed by a filter. A missing jobs:2 gives two and speedup 0, and the row
            // is flagged.
            if (one == 0.0) continue;
            const double speedup =
                r.Get(base + "/jobs:2", "GB/s") / r.Get(base + "/jobs:1", "GB/s");
            // For example, one = 0.95 passes whatever the speedup, and one = 0.5 passes only with
            // a speedup of at least 1.6.
            const bool scales = one >= 0.9 || speedup >= 1.6;
            std::printf("  %-32s %-9s %8.2f %8.2f %8.2f  %s%s\n", family.c_str(),
                        std::string(engine::VariantName(variant)).c_str(), one, two, speedup,
                        one >= 0.7 ? "" : "below 0.7 ", scales ? "" : "2 workers below 1.6x");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Flags such as --benchmark_filter are parsed first and then apply to the benchmarks
    // registered next.
    benchmark::Initialize(&argc, argv);
    RegisterAll();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The summary reads the counters the reporter kept during the runs, so it is printed only
    // after every selected benchmark has finished.
    PrintSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
