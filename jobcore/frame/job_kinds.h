// The five ways the engine calls an EntryPoint, and how each reaches its kernel.
//
//   kind                  exported arguments                                   kernel form
//   SingleJob             job, additional, patch, ranges, jobIndex             void(Job&)
//   ParallelForJob        job, additional, patch, ranges, jobIndex             void(Job&, begin,
//   end) TransformParallelJob  job, TransformJobArgs*, patch, ranges, jobIndex      void(Job&,
//   TransformAccess, userIndex) AnimationJob          job, AnimationStream*, methodIndex void(Job&,
//   AnimationStream&) PlainFunction         its own parameters the same function
//
// Arguments the kind ignores are still part of the exported signature.
#pragma once

#include "frame/raise.h"
#include "frame/records.h"

#define JC_KIND_PARAMS_SingleJob                                                      \
    void *job, void *additionalData, void *patchData, ::jobcore::RangeRecord *ranges, \
        int32_t jobIndex
#define JC_KIND_PARAMS_ParallelForJob JC_KIND_PARAMS_SingleJob
#define JC_KIND_PARAMS_TransformParallelJob                                 \
    void *job, ::jobcore::TransformJobArgs *transformArgs, void *patchData, \
        ::jobcore::RangeRecord *ranges, int32_t jobIndex
#define JC_KIND_PARAMS_AnimationJob \
    void *job, ::jobcore::AnimationStream *stream, int32_t methodIndex

#define JC_KIND_ARGS_SingleJob job
#define JC_KIND_ARGS_ParallelForJob job, ranges, jobIndex
#define JC_KIND_ARGS_TransformParallelJob job, transformArgs, ranges, jobIndex
#define JC_KIND_ARGS_AnimationJob job, stream, methodIndex

namespace jobcore::JC_NS {

// The kernel of a table row that is not built yet: every kind raises NotImplementedException.
struct NotImplementedKernel {};
inline constexpr NotImplementedKernel NotImplemented{};

template <class Job>
inline void RunSingleJob(void (*kernel)(Job&), void* job) {
    kernel(*static_cast<Job*>(job));
}

// Asks the work-stealing service for ranges until it has none left and hands each non-empty one
// to the kernel.
template <class Body>
inline void ForEachStolenRange(RangeRecord* ranges, int32_t jobIndex, Body body) {
    int32_t begin = 0;
    int32_t end = 0;
    while (service::GetWorkStealingRange(ranges, jobIndex, &begin, &end) != 0) {
        if (begin < end) body(begin, end);
    }
}

template <class Job>
inline void RunParallelForJob(void (*kernel)(Job&, int32_t, int32_t), void* job,
                              RangeRecord* ranges, int32_t jobIndex) {
    Job& record = *static_cast<Job*>(job);
    ForEachStolenRange(ranges, jobIndex,
                       [&](int32_t begin, int32_t end) { kernel(record, begin, end); });
}

// Walks the sorted transforms of the job's access array. The two sorted arrays are fetched once
// per call; mode 1 takes ranges from the work-stealing service, any other mode processes the fixed
// (begin, end) pair of this job index once. The kernel gets the access record by value and passes a
// local copy of it to every transform service it calls.
template <class Job>
inline void RunTransformParallelJob(void (*kernel)(Job&, TransformAccess, int32_t), void* job,
                                    TransformJobArgs* transformArgs, RangeRecord* ranges,
                                    int32_t jobIndex) {
    Job& record = *static_cast<Job*>(job);
    void* accessArray = transformArgs->transformAccessArray;
    const int32_t mode = transformArgs->mode;
    const int32_t* sortedToUser = service::GetSortedToUserIndex(accessArray);
    const TransformAccess* sorted = service::GetSortedTransformAccess(accessArray);
    auto process = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) kernel(record, sorted[i], sortedToUser[i]);
    };
    if (mode == kTransformJobWorkStealing) {
        ForEachStolenRange(ranges, jobIndex, process);
    } else {
        const int32_t* pair = ranges->fixedRanges + 2 * static_cast<int64_t>(jobIndex);
        process(pair[0], pair[1]);
    }
}

// Method 0 does nothing, method 1 runs the animation pass, anything else is an error.
template <class Job>
inline void RunAnimationJob(void (*kernel)(Job&, AnimationStream&), void* job,
                            AnimationStream* stream, int32_t methodIndex) {
    if (methodIndex == 0) return;
    if (methodIndex != 1) Raise(text::NotImplementedException, text::InvalidAnimationMethodIndex);
    kernel(*static_cast<Job*>(job), *stream);
}

// Calls a transform service (a TransformAccess getter or setter) the way transform kernels must:
// with the address of a fresh local copy of the access record, and the address of the value.
template <class Value>
inline void CallTransformService(void (*transformService)(const TransformAccess*, Value*),
                                 TransformAccess access, Value* value) {
    const TransformAccess local = access;
    transformService(&local, value);
}

template <class Result, class Kernel, class... Args>
inline Result CallFunction(Kernel kernel, Args... args) {
    return kernel(args...);
}

// The record a kernel of one of the job forms above takes as Job& (void for anything else).
template <class Kernel>
struct KernelRecord {
    using Type = void;
};
template <class Job>
struct KernelRecord<void (*)(Job&)> {
    using Type = Job;
};
template <class Job>
struct KernelRecord<void (*)(Job&, int32_t, int32_t)> {
    using Type = Job;
};
template <class Job>
struct KernelRecord<void (*)(Job&, TransformAccess, int32_t)> {
    using Type = Job;
};
template <class Job>
struct KernelRecord<void (*)(Job&, AnimationStream&)> {
    using Type = Job;
};
template <class A, class B>
inline constexpr bool kSameType = false;
template <class A>
inline constexpr bool kSameType<A, A> = true;

// Whether the kernel takes Record as its Job& (the check of each table row's record column).
template <class Record, class Kernel>
constexpr bool KernelTakesRecord(Kernel) {
    return kSameType<typename KernelRecord<Kernel>::Type, Record>;
}

// Kernels not built yet.
template <class... Args>
inline void RunSingleJob(NotImplementedKernel, Args...) {
    RaiseNotImplemented();
}
template <class... Args>
inline void RunParallelForJob(NotImplementedKernel, Args...) {
    RaiseNotImplemented();
}
template <class... Args>
inline void RunTransformParallelJob(NotImplementedKernel, Args...) {
    RaiseNotImplemented();
}
template <class... Args>
inline void RunAnimationJob(NotImplementedKernel, Args...) {
    RaiseNotImplemented();
}
template <class Result, class... Args>
inline Result CallFunction(NotImplementedKernel, Args...) {
    RaiseNotImplemented();
}
template <class Record>
constexpr bool KernelTakesRecord(NotImplementedKernel) {
    return true;
}

}  // namespace jobcore::JC_NS
