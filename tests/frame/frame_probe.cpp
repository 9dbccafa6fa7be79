// A test library built the way jobcore is built (freestanding, a variant's flags, the frame's
// headers) whose kernels record what the frame's job conventions hand them. It lets the tests drive
// the parallel-for loop, the transform walk, the animation entry, scratch memory and the checked
// release with services of the test's choosing.
#include "frame/initializers.h"
#include "frame/job_kinds.h"
#include "frame/scratch.h"

namespace jobcore {

// The probe's own service slots and allocator statics (the same exported names as jobcore's; the
// probe is loaded locally and linked symbolically, so each library uses its own).
#include "frame/writable_globals.inc"

}  // namespace jobcore

namespace jobcore::JC_NS::probe {

// Job record of the probe kernels: a counter per index, and a record of what the kernel saw.
struct ProbeJob {
    int32_t*
        touched;  // parallel-for: +1 per visit of index i; transform: +1 per visit of user index
    Vector3* positions;  // transform: the local position read for each user index
    int32_t calls;       // animation: passes run
};

inline void CountRange(ProbeJob& job, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) job.touched[i] += 1;
}

inline void ReadLocalPosition(ProbeJob& job, TransformAccess access, int32_t userIndex) {
    CallTransformService(service::TransformAccess_GetLocalPosition, access,
                         &job.positions[userIndex]);
    job.touched[userIndex] += 1;
}

inline void CountPass(ProbeJob& job, AnimationStream&) {
    job.calls += 1;
}

}  // namespace jobcore::JC_NS::probe

using namespace jobcore;
using namespace jobcore::JC_NS;

extern "C" JC_EXPORT void probe_bind_all_services(Resolver resolver) {
    ServiceId all[kServiceCount];
    for (int i = 0; i < kServiceCount; ++i) all[i] = static_cast<ServiceId>(i);
    BindServices(resolver, all, kServiceCount);
}

extern "C" JC_EXPORT void probe_parallel_for(JC_KIND_PARAMS_ParallelForJob) {
    RunParallelForJob(probe::CountRange, JC_KIND_ARGS_ParallelForJob);
}

extern "C" JC_EXPORT void probe_transform(JC_KIND_PARAMS_TransformParallelJob) {
    RunTransformParallelJob(probe::ReadLocalPosition, JC_KIND_ARGS_TransformParallelJob);
}

extern "C" JC_EXPORT void probe_animation(JC_KIND_PARAMS_AnimationJob) {
    RunAnimationJob(probe::CountPass, JC_KIND_ARGS_AnimationJob);
}

extern "C" JC_EXPORT NativeArray probe_take_scratch_array(int32_t count) {
    return TakeScratchArray(count);
}

extern "C" JC_EXPORT void probe_dispose(NativeArray* array) {
    DisposeChecked(*array);
}
