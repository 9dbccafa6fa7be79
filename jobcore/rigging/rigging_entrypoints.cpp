// The rig-constraint EntryPoints of one processor variant.
#include "base/variant.h"
#include "rigging/constraint_jobs.h"
#include "rigging/scene_to_stream_sync.h"

#define JC_EMIT_rigging 1
#include "frame/emit_entrypoints.h"
