// The VRM 0.x spring-bone EntryPoints of one processor variant.
#include "base/variant.h"
#include "springbone0/point_jobs.h"

#define JC_EMIT_springbone0 1
#include "frame/emit_entrypoints.h"
