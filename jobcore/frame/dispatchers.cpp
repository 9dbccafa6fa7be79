// The dispatchers: one exported function per EntryPoint, named by its bare identifier. Each is a
// single indirect jump through the EntryPoint's dispatch slot, which burst.initialize points at the
// chosen variant. The jump leaves every argument register, the stack and the return address as the
// caller set them, so the variant receives the call unchanged and returns straight to the caller,
// whatever its signature and result type.
#include "frame/export.h"

#define JC_QUOTED(name) "\"" JC_LABEL_PREFIX name "\""
#if defined(__APPLE__)
#define JC_FUNCTION_TYPE(symbol)
#define JC_FUNCTION_SIZE(symbol)
#else
#define JC_FUNCTION_TYPE(symbol) ".type " symbol ", @function\n"
#define JC_FUNCTION_SIZE(symbol) ".size " symbol ", . - " symbol "\n"
#endif

#define JC_DISPATCHER(id) \
    __asm__(".text\n"                                                      \
            ".p2align 4\n"                                                 \
            ".globl " JC_QUOTED(#id) "\n" JC_FUNCTION_TYPE(JC_QUOTED(#id)) \
            JC_QUOTED(#id) ":\n"                                           \
            ".cfi_startproc\n"                                             \
            "jmpq *" JC_QUOTED("jobcore_dispatch_" #id) "(%rip)\n"         \
            ".cfi_endproc\n" JC_FUNCTION_SIZE(JC_QUOTED(#id)));

#define JC_JOB(subsystem, id, name, kind, record, kernel, services) JC_DISPATCHER(id)
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) JC_DISPATCHER(id)
#define JC_CONTAINER_JOB(id, name, staticsForm, record, kernel, services) JC_DISPATCHER(id)
#include "entrypoints.def"
