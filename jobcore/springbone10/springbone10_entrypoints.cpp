// The VRM 1.0 spring-bone EntryPoints of one processor variant.
#include "frame/variant.h"

#define JC_EMIT_springbone10 1
#include "frame/emit_entrypoints.h"
