// The engine-container EntryPoints of one processor variant.
#include "containers/container_jobs.h"

#define JC_EMIT_containers 1
#include "frame/emit_entrypoints.h"
