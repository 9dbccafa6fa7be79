// The exported service slots: one pointer-sized global per engine service, named after the
// service plus "_Ptr", shared by every EntryPoint and both variant sets. Written only by the
// externals initializers; kernels call services through them (frame/services.h).
#pragma once

#include <stdint.h>

#include "frame/export.h"
#include "frame/records.h"

namespace jobcore {

namespace service_slot {
#define JC_SERVICE(key, name, result, params) extern void* key JC_SYMBOL(name "_Ptr");
#include "frame/services.def"
#undef JC_SERVICE
}  // namespace service_slot

enum class ServiceId : uint8_t {
#define JC_SERVICE(key, name, result, params) key,
#include "frame/services.def"
#undef JC_SERVICE
};
using S = ServiceId;

constexpr int kServiceCount = 0
#define JC_SERVICE(key, name, result, params) +1
#include "frame/services.def"
#undef JC_SERVICE
    ;
static_assert(kServiceCount == 44);

// The resolver the engine hands to burst.initialize: service name in, function address out.
using Resolver = void* (*)(const char* name);

}  // namespace jobcore
