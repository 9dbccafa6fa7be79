// The dispatchers of the table's plain functions (frame/dispatchers.cpp), declared under their
// names, for kernels that call another EntryPoint: they call it through its bare identifier, as
// the engine does, so that the call runs the variant burst.initialize chose. The declarations are
// the same in both variants and have no code of their own.
//
//   jobcore::dispatchers::ForwardFftA(re, im, n)   calls the EntryPoint ForwardFftA's dispatcher
#pragma once

#include <stdint.h>

#include "frame/export.h"
#include "frame/records.h"

namespace jobcore::dispatchers {

#define JC_JOB(subsystem, id, name, kind, record, kernel, services)
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) \
    result name params JC_SYMBOL(#id);
#define JC_CONTAINER_JOB(id, name, staticsForm, record, kernel, services)
#include "entrypoints.def"
#undef JC_JOB
#undef JC_FUNCTION
#undef JC_CONTAINER_JOB

}  // namespace jobcore::dispatchers
