// The VRM 1.0 spring-bone EntryPoints of one processor variant.
#include "base/variant.h"
#include "springbone10/buffer_assembly.h"
#include "springbone10/spring_update.h"
#include "springbone10/transform_jobs.h"

#define JC_EMIT_springbone10 1
#include "frame/emit_entrypoints.h"
