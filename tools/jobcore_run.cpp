// jobcore-run: the command-line front end over the engine host.
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "frame/processor_level.h"

namespace {

int Info() {
    engine::Engine& engine = engine::Engine::Get();  // loads and initializes the library
    const int32_t level = engine::ProcessorLevelOfThisMachine();
    const auto requests = engine.resolverRequests();
    const std::set<std::string> distinct(requests.begin(), requests.end());
    size_t exported = 0;
    for (const auto& row : engine::EntryPoints())
        for (auto variant : {engine::Variant::Dispatcher, engine::Variant::Avx2, engine::Variant::Sse2})
            exported += engine.library().Find(engine::SymbolName(row.id, variant)) != nullptr;
    std::printf("library:           %s\n", engine.library().path().c_str());
    std::printf("processor level:   %d\n", level);
    std::printf("variant set:       %s\n", jobcore::LevelSelectsAvx2(level) ? "avx2" : "x64_sse2");
    std::printf("EntryPoints:       %zu (%zu dispatchers and variants found)\n",
                engine::EntryPoints().size(), exported);
    std::printf("resolver calls:    %zu\n", requests.size());
    std::printf("services bound:    %zu distinct\n", distinct.size());
    return 0;
}

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: jobcore-run COMMAND\n"
                 "commands:\n"
                 "  info    load and initialize the library; print the processor level, the variant\n"
                 "          set, and what the initialization bound\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    try {
        if (command == "info") return Info();
        if (command == "--help" || command == "-h") {
            Usage(stdout);
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "jobcore-run: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "jobcore-run: unknown command '%s' (see jobcore-run --help)\n", argv[1]);
    return 2;
}
