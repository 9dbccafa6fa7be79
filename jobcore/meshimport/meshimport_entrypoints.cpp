// The mesh-import EntryPoints of one processor variant.
#include "frame/variant.h"

#define JC_EMIT_meshimport 1
#include "frame/emit_entrypoints.h"
