// Part of every jobcore fuzzer: the process's engine loads and initializes the library before the
// first input, so that libFuzzer counts the library's coverage counters from the start.
#include "engine/engine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Engine::Get();
    return 0;
}
