// Calls to the engine services, through their slots. One inline function per service, named after
// its row in services.def; compiled into each variant's namespace.
#pragma once

#include "base/variant.h"
#include "frame/service_slots.h"

namespace jobcore::JC_NS::service {

#define JC_SERVICE(key, name, result, params)                                   \
    inline result key JC_NAMED_PARAMS(params) {                                 \
        return reinterpret_cast<result(*) params>(::jobcore::service_slot::key) \
            JC_PARAM_NAMES(params);                                             \
    }
#include "frame/services.def"
#undef JC_SERVICE

}  // namespace jobcore::JC_NS::service
