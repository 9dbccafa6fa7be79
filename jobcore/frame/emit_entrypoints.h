// Emits, for one processor variant, the exported functions of the table rows of one subsystem:
// the variant itself (<id>_avx2 or <id>_x64_sse2) and its externals and statics initializers.
//
// A subsystem's entry-point unit includes its kernels, defines JC_EMIT_<subsystem> to 1 and then
// includes this header; the build compiles that unit once per variant. A kernel name that contains
// commas (a template with several arguments) is written in parentheses in the table.
#include "frame/initializers.h"
#include "frame/job_kinds.h"

#define JC_ROW_ENABLED(subsystem) JC_IS_ONE(JC_EMIT_##subsystem)

#define JC_EMIT_INITIALIZERS(id, staticsForm, services)                             \
    JC_EXPORT void JC_CAT(jc_externals_, id)(::jobcore::Resolver resolver)          \
        JC_SYMBOL("burst.initialize.externals." #id JC_VARIANT_SUFFIX);             \
    void JC_CAT(jc_externals_, id)(::jobcore::Resolver resolver) {                  \
        static constexpr ::jobcore::ServiceId kServices[] = {JC_UNPAREN(services)}; \
        BindServices(resolver, kServices,                                           \
                     static_cast<int>(sizeof kServices / sizeof kServices[0]));     \
    }                                                                               \
    JC_EXPORT void JC_CAT(jc_statics_, id)()                                        \
        JC_SYMBOL("burst.initialize.statics." #id JC_VARIANT_SUFFIX);               \
    void JC_CAT(jc_statics_, id)() {                                                \
        staticsForm();                                                              \
    }

// The row's record column is what the host's handle lets a caller pass: the kernel must take
// exactly that record, or the library does not build.
#define JC_EMIT_JOB(id, name, kind, record, kernel, staticsForm, services)               \
    static_assert(KernelTakesRecord<::jobcore::record>(kernel),                          \
                  "the table's record of " #name " is not the record its kernel takes"); \
    JC_EXPORT void JC_CAT(jc_variant_, id)(JC_KIND_PARAMS_##kind)                        \
        JC_SYMBOL(#id JC_VARIANT_SUFFIX);                                                \
    void JC_CAT(jc_variant_, id)(JC_KIND_PARAMS_##kind) {                                \
        Run##kind(kernel, JC_KIND_ARGS_##kind);                                          \
    }                                                                                    \
    JC_EMIT_INITIALIZERS(id, staticsForm, services)

#define JC_EMIT_FUNCTION(id, result, params, kernel, services)            \
    JC_EXPORT result JC_CAT(jc_variant_, id) JC_NAMED_PARAMS(params)      \
        JC_SYMBOL(#id JC_VARIANT_SUFFIX);                                 \
    result JC_CAT(jc_variant_, id) JC_NAMED_PARAMS(params) {              \
        return CallFunction<result>(kernel JC_COMMA_PARAM_NAMES(params)); \
    }                                                                     \
    JC_EMIT_INITIALIZERS(id, NoStatics, services)

#define JC_JOB(subsystem, id, name, kind, record, kernel, services) \
    JC_WHEN(JC_ROW_ENABLED(subsystem))                              \
    (JC_EMIT_JOB(id, name, kind, record, kernel, NoStatics, services))
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) \
    JC_WHEN(JC_ROW_ENABLED(subsystem))(JC_EMIT_FUNCTION(id, result, params, kernel, services))
#define JC_CONTAINER_JOB(id, name, staticsForm, record, kernel, services) \
    JC_WHEN(JC_ROW_ENABLED(containers))                                   \
    (JC_EMIT_JOB(id, name, SingleJob, record, kernel, staticsForm, services))

namespace jobcore::JC_NS {
#include "entrypoints.def"
}  // namespace jobcore::JC_NS

#undef JC_JOB
#undef JC_FUNCTION
#undef JC_CONTAINER_JOB
