// The rig-constraint EntryPoints of one processor variant.
#include "frame/variant.h"

#define JC_EMIT_rigging 1
#include "frame/emit_entrypoints.h"
