// The lip-sync EntryPoints of one processor variant.
#include "frame/variant.h"

#define JC_EMIT_lipsync 1
#include "frame/emit_entrypoints.h"
