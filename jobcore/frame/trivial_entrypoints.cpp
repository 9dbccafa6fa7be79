// The trivial EntryPoints of one processor variant.
#include "frame/trivial.h"

#define JC_EMIT_trivial 1
#include "frame/emit_entrypoints.h"
