// The mesh-import EntryPoints of one processor variant.
#include "base/variant.h"
#include "meshimport/element_jobs.h"
#include "meshimport/index_jobs.h"
#include "meshimport/vertex_jobs.h"

// The table names the element types, flips and layouts of each row without qualification.
namespace jobcore::JC_NS {
using namespace meshimport;
}  // namespace jobcore::JC_NS

#define JC_EMIT_meshimport 1
#include "frame/emit_entrypoints.h"
