// The host's implementations of the 44 engine services, one function per row of services.def, in
// namespace engine::service. The resolver hands out their addresses; each records its call.
#pragma once

#include "frame/records.h"
#include "frame/service_slots.h"

namespace engine {
class Engine;
}

namespace engine::service {

using namespace jobcore;  // the record types of the service signatures

#define JC_SERVICE(key, name, result, params) result key JC_NAMED_PARAMS(params);
#include "frame/services.def"
#undef JC_SERVICE

// The address the resolver answers for a service.
void* AddressOf(ServiceId id);

// Counts a call of the service on the current engine and returns that engine.
Engine& Counted(ServiceId id);

}  // namespace engine::service
