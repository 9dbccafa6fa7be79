// The work of the externals and statics initializers, compiled into each variant.
#pragma once

#include "frame/services.h"
#include "frame/statics.h"
#include "frame/strings.h"

namespace jobcore::JC_NS {

// Asks the resolver for each listed service, in order, and stores the answer in its slot.
inline void BindServices(Resolver resolver, const ServiceId* services, int count) {
    static constexpr struct {
        const char* name;
        void** slot;
    } kBindings[] = {
#define JC_SERVICE(key, name, result, params) {service_name::key, &service_slot::key},
#include "frame/services.def"
#undef JC_SERVICE
    };
    for (int i = 0; i < count; ++i) {
        const auto& binding = kBindings[static_cast<int>(services[i])];
        *binding.slot = resolver(binding.name);
    }
}

// Statics initializer forms.
inline void NoStatics() {}

// The key of the engine's shared allocator table.
inline constexpr SharedMemoryKey kAllocatorTableKey{0xedfccb8b263b8f83ULL, 0};

inline void AllocatorTableOnly() {
    statics::AllocatorTable = static_cast<TableEntry*>(
        service::GetOrCreateSharedMemory(&kAllocatorTableKey, kAllocatorTableBytes, 16));
}

inline void AllocatorStaticsFull() {
    statics::Invalid = kAllocatorInvalid;
    statics::None = kAllocatorNone;
    statics::Temp = kAllocatorTemp;
    statics::TempJob = kAllocatorTempJob;
    statics::Persistent = kAllocatorPersistent;
    statics::AudioKernel = kAllocatorAudioKernel;
    statics::NumGlobalScratchAllocators = static_cast<uint16_t>(service::GetThreadIndexCount());
    statics::MaxNumGlobalAllocators = static_cast<uint16_t>(service::GetThreadIndexCount());
    const uint32_t base = 32768u - statics::MaxNumGlobalAllocators;
    statics::GlobalAllocatorBaseIndex = base;
    statics::FirstGlobalScratchpadAllocatorIndex = base;
    AllocatorTableOnly();
}

}  // namespace jobcore::JC_NS
