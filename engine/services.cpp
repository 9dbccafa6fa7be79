// The services that every kernel family relies on: raising, tracked and shared memory and the
// thread count. Each service counts its calls on the engine.
#include "engine/services.h"

#include "engine/engine.h"

namespace engine::service {

Engine& Counted(ServiceId id) {
    Engine& engine = Engine::Current();
    engine.recorder().CountServiceCall(id);
    return engine;
}

void* AddressOf(ServiceId id) {
    static void* const addresses[] = {
#define JC_SERVICE(key, name, result, params) reinterpret_cast<void*>(&key),
#include "frame/services.def"
#undef JC_SERVICE
    };
    return addresses[static_cast<size_t>(id)];
}

void BurstAbort(const char* type, const char* message) {
    Counted(S::BurstAbort);
    throw KernelAbort(type, message);
}

int32_t GetThreadIndexCount() {
    return Counted(S::GetThreadIndexCount).recorder().NextThreadIndexCount();
}

void* MallocTracked(int64_t size, int32_t alignment, AllocatorHandle label, int32_t) {
    return Counted(S::MallocTracked).memory().Allocate(size, alignment, label);
}

void FreeTracked(void* block, AllocatorHandle label) {
    Counted(S::FreeTracked).memory().Free(block, label);
}

void* GetOrCreateSharedMemory(const SharedMemoryKey* key, uint32_t size, uint32_t alignment) {
    return Counted(S::GetOrCreateSharedMemory).sharedMemory().GetOrCreate(*key, size, alignment);
}

}  // namespace engine::service
