// The engine host: plays the game engine's part for the jobcore library. It loads the library,
// answers its resolver with the host's services, and runs EntryPoints the way the engine calls
// them: plain functions, single jobs, parallel-for jobs and transform jobs on its worker threads,
// and animation jobs on a stream.
//
// The library's service slots are process-wide, so there is one Engine per process: Engine::Get().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/abort.h"
#include "engine/entrypoints.h"
#include "engine/job_system.h"
#include "engine/library.h"
#include "engine/memory.h"
#include "engine/recorder.h"
#include "engine/scene.h"

namespace engine {

class Engine {
    // T itself, where a call must not deduce it: the handle alone says what a call takes.
    template <class T>
    struct Exactly {
        using Type = T;
    };

  public:
    // The exported signatures of the job kinds.
    using SingleJobFunction = void (*)(void*, void*, void*, jobcore::RangeRecord*, int32_t);
    using ParallelJobFunction = SingleJobFunction;
    using TransformJobFunction = void (*)(void*, jobcore::TransformJobArgs*, void*,
                                          jobcore::RangeRecord*, int32_t);
    using AnimationJobFunction = void (*)(void*, jobcore::AnimationStream*, int32_t);

    // The process's engine: loads DefaultLibraryPath() and initializes it on first use.
    static Engine& Get();
    // The engine whose services answer the library's calls (the one Get() made).
    static Engine& Current();

    const Library& library() const { return *library_; }

    // Calls burst.initialize with the host's resolver. The resolver answers every service name with
    // the host's implementation, except names in overrides, which get the given address, and
    // records each request in order (recorder().resolverRequests(), cleared here first).
    void Initialize(const std::map<std::string, void*>& overrides = {});

    // What the host records for tests and tools; its variant record is written to the folder
    // $JOBCORE_VARIANT_RECORD names, when set.
    Recorder& recorder() { return recorder_; }

    TrackedMemory& memory() { return memory_; }
    SharedMemory& sharedMemory() { return sharedMemory_; }
    Scene& scene() { return scene_; }

    // Worker threads of the job system (default: the machine's hardware threads).
    int32_t workerCount() const { return jobs_->threads(); }
    void SetWorkerCount(int32_t threads);

    // The address of an EntryPoint, the dispatcher or one variant, from the table of addresses
    // resolved when the library was loaded (an index, no symbol lookup). Recorded as a call of the
    // variant it runs: the one asked for, or for the dispatcher the one burst.initialize chose.
    // Throws std::out_of_range for a row that is not in the table.
    void* EntryPointAddress(const EntryPoint& entryPoint, Variant variant);
    // The same for a plain function, as its own function type.
    template <class Signature>
    Signature* FunctionAddress(const FunctionEntryPoint<Signature>& function, Variant variant) {
        return reinterpret_cast<Signature*>(EntryPointAddress(function, variant));
    }
    // The variant set burst.initialize chose on this machine (Avx2 or Sse2).
    Variant dispatchedVariant() const { return dispatchedVariant_; }

    // A plain function through the dispatcher or a chosen variant, with the row's parameter types
    // (the arguments convert to them as in any call).
    template <class Result, class... Parameters>
    Result Call(const FunctionEntryPoint<Result(Parameters...)>& function, Variant variant,
                typename Exactly<Parameters>::Type... args) {
        Result (*const address)(Parameters...) = FunctionAddress(function, variant);
        return Guarded([&] { return address(args...); });
    }

    // A single job: the engine passes the job record and ignores the other arguments.
    template <class Record>
    void RunSingleJob(const SingleJobEntryPoint<Record>& entryPoint,
                      typename Exactly<Record>::Type& job, Variant variant = Variant::Dispatcher) {
        auto function = reinterpret_cast<SingleJobFunction>(EntryPointAddress(entryPoint, variant));
        Guarded([&] { function(&job, nullptr, nullptr, nullptr, 0); });
    }

    // A parallel-for job over indices 0 .. count-1, on the worker threads.
    template <class Record>
    void RunParallelFor(const ParallelForEntryPoint<Record>& entryPoint,
                        typename Exactly<Record>::Type& job, int32_t count,
                        ParallelOptions options = {}, Variant variant = Variant::Dispatcher) {
        RunParallelForFunction(
            reinterpret_cast<ParallelJobFunction>(EntryPointAddress(entryPoint, variant)), &job,
            count, options);
    }
    // The same for any function with the parallel-for signature (the host's own test kernels).
    void RunParallelForFunction(ParallelJobFunction function, void* job, int32_t count,
                                ParallelOptions options = {});

    // A parallel-for job handed exactly the given ranges: job index j receives ranges[j] in order
    // (see RangeState). On the worker threads, one job index per list.
    template <class Record>
    void RunParallelForRanges(const ParallelForEntryPoint<Record>& entryPoint,
                              typename Exactly<Record>::Type& job,
                              const std::vector<std::vector<IndexRange>>& ranges,
                              Variant variant = Variant::Dispatcher) {
        RunParallelForRangesFunction(
            reinterpret_cast<ParallelJobFunction>(EntryPointAddress(entryPoint, variant)), &job,
            ranges);
    }
    void RunParallelForRangesFunction(ParallelJobFunction function, void* job,
                                      const std::vector<std::vector<IndexRange>>& ranges);

    // A transform job over the transforms of an access array (mode 1: work stealing; with
    // options.fixedRanges, mode 0: each job index processes its fixed pair). Every range holds
    // whole hierarchies, so a parent and its children are processed by one thread, in sorted order.
    template <class Record>
    void RunTransformJob(const TransformJobEntryPoint<Record>& entryPoint,
                         typename Exactly<Record>::Type& job,
                         const TransformAccessArray& transforms, ParallelOptions options = {},
                         Variant variant = Variant::Dispatcher) {
        RunTransformJobFunction(
            reinterpret_cast<TransformJobFunction>(EntryPointAddress(entryPoint, variant)), &job,
            transforms, options);
    }
    void RunTransformJobFunction(TransformJobFunction function, void* job,
                                 const TransformAccessArray& transforms,
                                 ParallelOptions options = {});

    // An animation job on a stream with a method index (1 runs the animation pass).
    template <class Record>
    void RunAnimationJob(const AnimationJobEntryPoint<Record>& entryPoint,
                         typename Exactly<Record>::Type& job, jobcore::AnimationStream& stream,
                         int32_t method = 1, Variant variant = Variant::Dispatcher) {
        auto function =
            reinterpret_cast<AnimationJobFunction>(EntryPointAddress(entryPoint, variant));
        Guarded([&] { function(&job, &stream, method); });
    }

    // Runs a call the way every job boundary does: an exception raised through burst_abort
    // propagates as KernelAbort, and the scratch memory it left behind is reclaimed; a call that
    // returns normally must have released every Temp block it took (else ScratchLeak).
    template <class Body>
    auto Guarded(Body body) -> decltype(body()) {
        const uint64_t mark = memory_.Mark();
        const size_t before = memory_.OutstandingBlocks(jobcore::kAllocatorTemp);
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                CheckScratchReleased(mark, before);
            } else {
                auto result = body();
                CheckScratchReleased(mark, before);
                return result;
            }
        } catch (const KernelAbort&) {
            memory_.ReclaimSince(mark, jobcore::kAllocatorTemp);
            throw;
        }
    }

    // The resolver's answer for a service name (recorded).
    void* ResolveService(const char* name);

  private:
    Engine();
    void CheckScratchReleased(uint64_t mark, size_t before);
    // Runs a parallel-for function on the worker threads, one call per job index of the ranges.
    void RunOnWorkers(ParallelJobFunction function, void* job, RangeState& ranges);

    std::unique_ptr<Library> library_;
    std::vector<EntryPointAddresses> entryPointAddresses_;  // by row, resolved at load
    Variant dispatchedVariant_;
    TrackedMemory memory_;
    SharedMemory sharedMemory_;
    Scene scene_;
    std::unique_ptr<JobSystem> jobs_;
    Recorder recorder_;

    std::mutex overridesMutex_;
    std::map<std::string, void*> overrides_;
};

// The processor level and variant set of this machine, computed by the same code as the library's.
int32_t ProcessorLevelOfThisMachine();

}  // namespace engine
