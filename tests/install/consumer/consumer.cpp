// A program built against the installed host: it loads the installed jobcore, initializes it and
// calls one EntryPoint (ReturnOne, through its dispatcher).
#include <cstdio>

#include "engine/engine.h"

int main() {
    engine::Engine& engine = engine::Engine::Get();  // loads and initializes the library
    const int32_t answer = engine.Call(engine::ids::ReturnOne, engine::Variant::Dispatcher);
    std::printf("loaded %s\nReturnOne answered %d\n", engine.library().path().c_str(), answer);
}
