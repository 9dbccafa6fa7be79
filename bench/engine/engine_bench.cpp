// The host's cost of one call of a trivial EntryPoint: through its typed handle (the address taken
// from the table the engine resolved when it loaded the library, by row index) against the path
// every call took before handles (the exported name built and looked up in the loaded library,
// then its row by id), both in the same iterations of one run.
//
//   build/bench/engine/engine_bench
//   JOBCORE_LIBRARY=build/jobcore/macho/libjobcore.dylib build/bench/engine/engine_bench  (Mach-O)
//
// Cases: ReturnOne and DoNothing through Engine::Call, CopyBlock (16 bytes) through
// Engine::RunSingleJob, all through the dispatcher; and the address alone, without a call.
// Counters: name_ns and handle_ns, the time of one call by each path; ratio = name_ns / handle_ns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "engine/engine.h"

namespace {

using engine::Engine;
using engine::Variant;
namespace ids = engine::ids;
using Clock = std::chrono::steady_clock;

// The call path before typed handles, kept for comparison: what Engine::EntryPointAddress did for
// every call.
void* AddressByName(Engine& engine, std::string_view id, Variant variant) {
    void* address = engine.library().Require(engine::SymbolName(id, variant));
    if (const auto row = engine::EntryPointRow(id))
        engine.recorder().RecordVariantCall(
            *row, variant == Variant::Dispatcher ? engine.dispatchedVariant() : variant);
    return address;
}

// One call of each case by either path, as Engine::Call and Engine::RunSingleJob make it.
int32_t ReturnOneByName(Engine& engine) {
    const auto function = reinterpret_cast<int32_t (*)()>(
        AddressByName(engine, ids::ReturnOne.id, Variant::Dispatcher));
    return engine.Guarded([&] { return function(); });
}
int32_t ReturnOneByHandle(Engine& engine) {
    return engine.Call(ids::ReturnOne, Variant::Dispatcher);
}
void DoNothingByName(Engine& engine) {
    const auto function =
        reinterpret_cast<void (*)()>(AddressByName(engine, ids::DoNothing.id, Variant::Dispatcher));
    engine.Guarded([&] { function(); });
}
void DoNothingByHandle(Engine& engine) {
    engine.Call(ids::DoNothing, Variant::Dispatcher);
}
void CopyBlockByName(Engine& engine, jobcore::meshimport::BlockCopyJob& job) {
    const auto function = reinterpret_cast<Engine::SingleJobFunction>(
        AddressByName(engine, ids::CopyBlock.id, Variant::Dispatcher));
    engine.Guarded([&] { function(&job, nullptr, nullptr, nullptr, 0); });
}
void CopyBlockByHandle(Engine& engine, jobcore::meshimport::BlockCopyJob& job) {
    engine.RunSingleJob(ids::CopyBlock, job);
}

template <class Calls>
double SecondsOf(Calls calls) {
    const auto start = Clock::now();
    calls();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each iteration makes a batch of calls by name, then the same batch by handle.
template <class ByName, class ByHandle>
void CompareCalls(benchmark::State& state, ByName byName, ByHandle byHandle) {
    constexpr int kCallsPerBatch = 1000;
    double nameSeconds = 0, handleSeconds = 0;
    for (auto _ : state) {
        nameSeconds += SecondsOf([&] {
            for (int i = 0; i < kCallsPerBatch; ++i) byName();
        });
        handleSeconds += SecondsOf([&] {
            for (int i = 0; i < kCallsPerBatch; ++i) byHandle();
        });
    }
    const double calls = static_cast<double>(state.iterations()) * kCallsPerBatch;
    state.counters["name_ns"] = 1e9 * nameSeconds / calls;
    state.counters["handle_ns"] = 1e9 * handleSeconds / calls;
    state.counters["ratio"] = nameSeconds / handleSeconds;
}

// The address alone, without the call.
void BM_AddressOnly(benchmark::State& state) {
    Engine& engine = Engine::Get();
    CompareCalls(
        state,
        [&] {
            benchmark::DoNotOptimize(AddressByName(engine, ids::ReturnOne.id, Variant::Dispatcher));
        },
        [&] {
            benchmark::DoNotOptimize(engine.EntryPointAddress(ids::ReturnOne, Variant::Dispatcher));
        });
}
BENCHMARK(BM_AddressOnly);

void BM_ReturnOne(benchmark::State& state) {
    Engine& engine = Engine::Get();
    CompareCalls(
        state, [&] { benchmark::DoNotOptimize(ReturnOneByName(engine)); },
        [&] { benchmark::DoNotOptimize(ReturnOneByHandle(engine)); });
}
BENCHMARK(BM_ReturnOne);

void BM_DoNothing(benchmark::State& state) {
    Engine& engine = Engine::Get();
    CompareCalls(
        state, [&] { DoNothingByName(engine); }, [&] { DoNothingByHandle(engine); });
}
BENCHMARK(BM_DoNothing);

void BM_CopyBlockSingleJob(benchmark::State& state) {
    Engine& engine = Engine::Get();
    uint8_t source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t destination[16] = {};
    jobcore::meshimport::BlockCopyJob job{sizeof source, source, destination};
    CompareCalls(
        state,
        [&] {
            CopyBlockByName(engine, job);
            benchmark::DoNotOptimize(destination);
        },
        [&] {
            CopyBlockByHandle(engine, job);
            benchmark::DoNotOptimize(destination);
        });
}
BENCHMARK(BM_CopyBlockSingleJob);

}  // namespace
