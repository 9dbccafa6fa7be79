// burst.initialize: binds the engine's services, sets the statics and fills the dispatch slots for
// the variant set that the processor level selects. Also defines the library's exported globals.
#include "frame/export.h"
#include "frame/processor_level.h"
#include "frame/service_slots.h"
#include "frame/statics.h"

namespace jobcore {

// ---- exported globals
// ----------------------------------------------------------------------------

#include "frame/writable_globals.inc"

namespace statics {
#define JC_DEFINE_CONSTANT_STATIC(key, type, name, value) \
    JC_EXPORT const type key JC_SYMBOL(name) = {JC_UNPAREN(value)};
JC_CONSTANT_STATICS(JC_DEFINE_CONSTANT_STATIC)
#undef JC_DEFINE_CONSTANT_STATIC
}  // namespace statics

// ---- the variant sets and dispatch slots, from the table
// ------------------------------------------

// The variants and initializers are defined by the entry-point units of each subsystem; only their
// addresses are taken here, so one function type serves for all of them.
using AnyFunction = void();
using ExternalsInitializer = void(Resolver);

#define JC_DECLARE_VARIANT(id, prefix, suffix)                     \
    extern AnyFunction prefix##variant_##id JC_SYMBOL(#id suffix); \
    extern ExternalsInitializer prefix##externals_##id JC_SYMBOL(  \
        "burst.initialize.externals." #id suffix);                 \
    extern AnyFunction prefix##statics_##id JC_SYMBOL("burst.initialize.statics." #id suffix);
#define JC_ROW(id)                             \
    JC_DECLARE_VARIANT(id, avx2_, "_avx2")     \
    JC_DECLARE_VARIANT(id, sse2_, "_x64_sse2") \
    JC_HIDDEN void* dispatch_##id JC_SYMBOL("jobcore_dispatch_" #id) = nullptr;
#define JC_JOB(subsystem, id, name, kind, record, kernel, services) JC_ROW(id)
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) JC_ROW(id)
#define JC_CONTAINER_JOB(id, name, staticsForm, record, kernel, services) JC_ROW(id)
#include "entrypoints.def"
#undef JC_ROW

namespace {

struct VariantEntry {
    AnyFunction* variant;
    ExternalsInitializer* externals;
    AnyFunction* statics;
};

#define JC_ROW(id) {&avx2_variant_##id, &avx2_externals_##id, &avx2_statics_##id},
constexpr VariantEntry kAvx2Set[] = {
#include "entrypoints.def"
};
#undef JC_ROW
#define JC_ROW(id) {&sse2_variant_##id, &sse2_externals_##id, &sse2_statics_##id},
constexpr VariantEntry kSse2Set[] = {
#include "entrypoints.def"
};
#undef JC_ROW
#define JC_ROW(id) &dispatch_##id,
void** const kDispatchSlots[] = {
#include "entrypoints.def"
};
#undef JC_ROW
#undef JC_JOB
#undef JC_FUNCTION
#undef JC_CONTAINER_JOB

constexpr int kEntryPointCount = sizeof kDispatchSlots / sizeof kDispatchSlots[0];
static_assert(kEntryPointCount == 148);

// The processor cache: filled by the first detection in the process.
JC_HIDDEN uint32_t processorMarker = 0;
JC_HIDDEN uint32_t processorFeatureWord = 0;

}  // namespace

extern "C" JC_HIDDEN int32_t CpuGetFeature() JC_SYMBOL("burst.cpu_get_feature_x86_64");
int32_t CpuGetFeature() {
    if (processorMarker == 0) {
        const ProcessorFeatures features = DetectProcessorFeatures(kThisProcessor);
        processorFeatureWord = features.featureWord;
        processorMarker = features.marker;
    }
    return ProcessorLevel(processorFeatureWord);
}

// Every externals initializer runs before the first statics initializer, because the statics
// initializers call services that the externals pass binds. All three passes use the table order.
extern "C" JC_EXPORT void BurstInitialize(Resolver resolver) JC_SYMBOL("burst.initialize");
void BurstInitialize(Resolver resolver) {
    const VariantEntry* set = LevelSelectsAvx2(CpuGetFeature()) ? kAvx2Set : kSse2Set;
    for (int i = 0; i < kEntryPointCount; ++i) set[i].externals(resolver);
    for (int i = 0; i < kEntryPointCount; ++i) set[i].statics();
    for (int i = 0; i < kEntryPointCount; ++i)
        *kDispatchSlots[i] = reinterpret_cast<void*>(set[i].variant);
}

}  // namespace jobcore
