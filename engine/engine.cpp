#include "engine/engine.h"

#include <stdexcept>
#include <thread>

#include "engine/services.h"
#include "frame/processor_level.h"

namespace engine {

namespace {

Engine* currentEngine = nullptr;

void* Resolve(const char* name) {
    return Engine::Current().ResolveService(name);
}

using BurstInitializeFunction = void (*)(void* (*)(const char*));

}  // namespace

Engine& Engine::Get() {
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

Engine::Engine() : library_(std::make_unique<Library>(DefaultLibraryPath())) {
    currentEngine = this;
    const int32_t threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    jobs_ = std::make_unique<JobSystem>(threads);
    threadIndexCountAnswers_ = {threads};
}

void Engine::SetWorkerCount(int32_t threads) {
    if (threads == jobs_->threads()) return;
    jobs_ = std::make_unique<JobSystem>(threads);
}

void Engine::RunParallelForFunction(ParallelJobFunction function, void* job, int32_t count,
                                    ParallelOptions options) {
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
    jobcore::TransformJobArgs args{const_cast<TransformAccessArray*>(&transforms),
                                   options.fixedRanges ? 0 : jobcore::kTransformJobWorkStealing};
    Guarded([&] {
        jobs_->Run(ranges.jobs(), [&](int32_t jobIndex) {
            function(job, &args, nullptr, ranges.record(), jobIndex);
        });
    });
}

void Engine::RecordBlendWeight(float weight) {
    std::lock_guard lock(blendMutex_);
    blendWeights_.push_back(weight);
}

std::vector<float> Engine::blendWeights() const {
    std::lock_guard lock(blendMutex_);
    return blendWeights_;
}

void Engine::ClearBlendWeights() {
    std::lock_guard lock(blendMutex_);
    blendWeights_.clear();
}

void Engine::Initialize(const std::map<std::string, void*>& overrides) {
    {
        std::lock_guard lock(resolverMutex_);
        resolverRequests_.clear();
        overrides_ = overrides;
    }
    auto initialize =
        reinterpret_cast<BurstInitializeFunction>(library_->Require("burst.initialize"));
    initialize(&Resolve);
}

void* Engine::ResolveService(const char* name) {
    std::lock_guard lock(resolverMutex_);
    resolverRequests_.emplace_back(name);
    if (auto found = overrides_.find(name); found != overrides_.end()) return found->second;
    const auto& services = Services();
    for (size_t i = 0; i < services.size(); ++i)
        if (services[i].name == name) return service::AddressOf(static_cast<jobcore::ServiceId>(i));
    throw std::logic_error(std::string("the library asked for an unknown service: ") + name);
}

std::vector<std::string> Engine::resolverRequests() const {
    std::lock_guard lock(resolverMutex_);
    return resolverRequests_;
}

void Engine::SetThreadIndexCountAnswers(std::vector<int32_t> answers) {
    if (answers.empty()) throw std::invalid_argument("get_ThreadIndexCount needs an answer");
    threadIndexCountAnswers_ = std::move(answers);
    nextThreadIndexCountAnswer_ = 0;
}

int32_t Engine::NextThreadIndexCount() {
    const int32_t answer = threadIndexCountAnswers_[nextThreadIndexCountAnswer_];
    if (nextThreadIndexCountAnswer_ + 1 < threadIndexCountAnswers_.size())
        ++nextThreadIndexCountAnswer_;
    return answer;
}

Engine::ServiceCallBlock& Engine::ServiceCallBlockOfThisThread() {
    thread_local ServiceCallBlock* block = nullptr;  // the process has one engine
    if (block == nullptr) {
        std::lock_guard lock(serviceCallMutex_);
        block = serviceCallBlocks_.emplace_back(std::make_unique<ServiceCallBlock>()).get();
    }
    return *block;
}

uint64_t Engine::ServiceCalls(jobcore::ServiceId id) const {
    std::lock_guard lock(serviceCallMutex_);
    uint64_t total = 0;
    for (const auto& block : serviceCallBlocks_)
        total += block->counts[static_cast<size_t>(id)].load(std::memory_order_relaxed);
    return total;
}

void Engine::CountServiceCall(jobcore::ServiceId id) {
    // Only this thread writes its block: a relaxed load and store, no locked instruction.
    auto& count = ServiceCallBlockOfThisThread().counts[static_cast<size_t>(id)];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void Engine::ResetServiceCalls() {
    std::lock_guard lock(serviceCallMutex_);
    for (auto& block : serviceCallBlocks_)
        for (auto& count : block->counts) count.store(0, std::memory_order_relaxed);
}

void* Engine::EntryPointAddress(std::string_view id, Variant variant) const {
    return library_->Require(SymbolName(id, variant));
}

void Engine::CheckScratchReleased(uint64_t mark, size_t before) {
    const size_t after = memory_.OutstandingBlocks(jobcore::kAllocatorTemp);
    if (after == before) return;
    const size_t leaked = memory_.ReclaimSince(mark, jobcore::kAllocatorTemp);
    throw ScratchLeak("the job returned with " + std::to_string(leaked) +
                      " scratch block(s) of label Temp not released");
}

int32_t ProcessorLevelOfThisMachine() {
    return jobcore::ProcessorLevel(
        jobcore::DetectProcessorFeatures(jobcore::kThisProcessor).featureWord);
}

}  // namespace engine
