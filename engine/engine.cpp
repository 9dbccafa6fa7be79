/*
 * Implements the host engine as one process-wide instance, built on the first Get(). Building it
 * loads the library, resolves every entry point's addresses once, picks the dispatched variant
 * from this machine's processor level and starts a job system with one thread per hardware thread.
 * The library reaches host services through Resolve, which forwards to the engine the constructor
 * registered in currentEngine. Parallel-for and transform runs split their work into RangeState
 * ranges and call the exported function once per job index inside Guarded, so aborts and
 * unreleased scratch blocks surface as exceptions.
 */
#include "engine/engine.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "engine/services.h"
#include "frame/processor_level.h"

namespace engine {

namespace {

// Set by the constructor and read by Resolve and Current, so the library's service requests
// succeed only once an engine has been constructed.
Engine* currentEngine = nullptr;

// burst.initialize takes a plain function with no context argument, so the engine is found through
// Current() instead.
void* Resolve(const char* name) {
    return Engine::Current().ResolveService(name);
}

using BurstInitializeFunction = void (*)(void* (*)(const char*));

// An empty string when the variable is unset; the recorder is constructed from this value.
std::string VariantRecordFolder() {
    const char* folder = std::getenv(kVariantRecordVariable);
    return folder == nullptr ? std::string() : std::string(folder);
}

}  // namespace

Engine& Engine::Get() {
    // A function-local static is initialized once, even with concurrent callers. Initialize runs
    // after the constructor has set currentEngine, so the Resolve calls made during
    // burst.initialize reach this engine.
    static Engine* engine = [] {
        auto* created = new Engine();  // lives as long as the process, like the loaded library
        created->Initialize();
        return created;
    }();
    return *engine;
}

Engine& Engine::Current() {
    if (currentEngine == nullptr) throw std::logic_error("no engine has been created");
    return *currentEngine;
}

Engine::Engine()
    : library_(std::make_unique<Library>(DefaultLibraryPath())),
      entryPointAddresses_(ResolveEntryPoints(*library_)),
      dispatchedVariant_(jobcore::LevelSelectsAvx2(ProcessorLevelOfThisMachine()) ? Variant::Avx2
                                                                                  : Variant::Sse2),
      recorder_(VariantRecordFolder()) {
    currentEngine = this;
    // hardware_concurrency may report 0 when it cannot tell; the max keeps at least one worker
    // thread.
    const int32_t threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    jobs_ = std::make_unique<JobSystem>(threads);
    recorder_.SetThreadIndexCountAnswers({threads});
}

void Engine::SetWorkerCount(int32_t threads) {
    // The job system is rebuilt only when the count changes.
    if (threads == jobs_->threads()) return;
    jobs_ = std::make_unique<JobSystem>(threads);
}

void Engine::RunParallelForFunction(ParallelJobFunction function, void* job, int32_t count,
                                    ParallelOptions options) {
    // A jobs value of zero or less means one job index per worker thread.
    const int32_t jobs = options.jobs > 0 ? options.jobs : jobs_->threads();
    RangeState ranges(count, jobs, options.batchSize, options.fixedRanges);
    RunOnWorkers(function, job, ranges);
}

void Engine::RunParallelForRangesFunction(ParallelJobFunction function, void* job,
                                          const std::vector<std::vector<IndexRange>>& ranges) {
    RangeState state(ranges);
    RunOnWorkers(function, job, state);
}

void Engine::RunOnWorkers(ParallelJobFunction function, void* job, RangeState& ranges) {
    // Guarded wraps the whole run, so the Temp block count is compared once, after every job index
    // has returned, not after each one.
    Guarded([&] {
        jobs_->Run(ranges.jobs(), [&](int32_t jobIndex) {
            function(job, nullptr, nullptr, ranges.record(), jobIndex);
        });
    });
}

void Engine::RunTransformJobFunction(TransformJobFunction function, void* job,
                                     const TransformAccessArray& transforms,
                                     ParallelOptions options) {
    const int32_t jobs = options.jobs > 0 ? options.jobs : jobs_->threads();
    // Whole hierarchies per range: a transform's world values depend on its parents'.
    RangeState ranges(transforms.size(), jobs, options.batchSize, /*fixedRanges=*/false,
                      transforms.hierarchyStarts());
    // The RangeState is always built without fixed ranges and split at hierarchy starts;
    // options.fixedRanges only selects mode 0 here instead of the work-stealing mode.
    jobcore::TransformJobArgs args{const_cast<TransformAccessArray*>(&transforms),
                                   options.fixedRanges ? 0 : jobcore::kTransformJobWorkStealing};
    Guarded([&] {
        jobs_->Run(ranges.jobs(), [&](int32_t jobIndex) {
            function(job, &args, nullptr, ranges.record(), jobIndex);
        });
    });
}

void Engine::Initialize(const std::map<std::string, void*>& overrides) {
    // Clearing first makes the request record start with this initialization's requests.
    recorder_.ClearResolverRequests();
    {
        std::lock_guard lock(overridesMutex_);
        overrides_ = overrides;
    }
    auto initialize =
        reinterpret_cast<BurstInitializeFunction>(library_->Require("burst.initialize"));
    initialize(&Resolve);
}

void* Engine::ResolveService(const char* name) {
    recorder_.RecordResolverRequest(name);
    std::lock_guard lock(overridesMutex_);
    // Overrides win over the host's own services. The lock is held through the lookup, so a
    // concurrent Initialize cannot replace the map mid-search.
    if (auto found = overrides_.find(name); found != overrides_.end()) return found->second;
    const auto& services = Services();
    for (size_t i = 0; i < services.size(); ++i)
        if (services[i].name == name) return service::AddressOf(static_cast<jobcore::ServiceId>(i));
    throw std::logic_error(std::string("the library asked for an unknown service: ") + name);
}

void* Engine::EntryPointAddress(const EntryPoint& entryPoint, Variant variant) {
    // at() throws for an unknown row before anything is recorded; the variant's enum value indexes
    // that row's addresses.
    void* address = entryPointAddresses_.at(entryPoint.row)[static_cast<size_t>(variant)];
    recorder_.RecordVariantCall(entryPoint.row,
                                variant == Variant::Dispatcher ? dispatchedVariant_ : variant);
    return address;
}

void Engine::CheckScratchReleased(uint64_t mark, size_t before) {
    const size_t after = memory_.OutstandingBlocks(jobcore::kAllocatorTemp);
    // Equal counts mean the call released every Temp block it took.
    if (after == before) return;
    // Frees the Temp blocks taken since the mark and reports how many there were: with 2
    // outstanding before and 3 after, the message names the extra block.
    const size_t leaked = memory_.ReclaimSince(mark, jobcore::kAllocatorTemp);
    throw ScratchLeak("the job returned with " + std::to_string(leaked) +
                      " scratch block(s) of label Temp not released");
}

int32_t ProcessorLevelOfThisMachine() {
    // The constructor passes this level to LevelSelectsAvx2 to choose the dispatched variant.
    return jobcore::ProcessorLevel(
        jobcore::DetectProcessorFeatures(jobcore::kThisProcessor).featureWord);
}

}  // namespace engine
