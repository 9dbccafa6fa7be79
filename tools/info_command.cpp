// jobcore-run info: loads and initializes the library through the host and reports what it is.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "engine/engine.h"
#include "tools/commands.h"
#include "tools/elf_symbols.h"

namespace tools {

namespace {

// What the library exports and imports, by C name: the ELF dynamic symbol table, or the Mach-O
// image's export trie and binds as the host's loader read them.
DynamicSymbols SymbolsOf(const engine::Library& library) {
    const auto machO = library.machOSymbols();
    if (!machO) return ReadDynamicSymbols(library.path());
    return {machO->exported, machO->imported};
}

// The variant set the library dispatches to, read from its dispatch slots rather than inferred
// from the processor level: each dispatcher is one "jmp *slot(%rip)" (FF 25 and a 32-bit
// displacement from the next instruction), and the slot holds the chosen variant's address.
// The addresses come from the library's exports, not from Engine::EntryPointAddress: looking is
// not running, and must not count as a run of each variant.
std::string DispatchedVariants(const engine::Engine& engine) {
    const auto address = [&engine](std::string_view id, engine::Variant variant) {
        return engine.library().Require(engine::SymbolName(id, variant));
    };
    size_t avx2 = 0, sse2 = 0, other = 0;
    for (const auto& entryPoint : engine::EntryPoints()) {
        const auto* jump =
            static_cast<const uint8_t*>(address(entryPoint.id, engine::Variant::Dispatcher));
        if (jump[0] != 0xff || jump[1] != 0x25)
            throw WorkError("the dispatcher " + std::string(entryPoint.id) +
                            " is not an indirect jump");
        int32_t displacement;
        std::memcpy(&displacement, jump + 2, sizeof displacement);
        void* target;
        std::memcpy(&target, jump + 6 + displacement, sizeof target);
        if (target == address(entryPoint.id, engine::Variant::Avx2)) {
            ++avx2;
        } else if (target == address(entryPoint.id, engine::Variant::Sse2)) {
            ++sse2;
        } else {
            ++other;
        }
    }
    if (sse2 == 0 && other == 0) return "avx2";
    if (avx2 == 0 && other == 0) return "x64_sse2";
    return "mixed: " + std::to_string(avx2) + " avx2, " + std::to_string(sse2) + " x64_sse2, " +
           std::to_string(other) + " elsewhere";
}

int RunInfo(const CommandLine& commandLine) {
    if (!commandLine.positional().empty()) throw UsageError("info takes no arguments");
    engine::Engine& engine = engine::Engine::Get();  // loads and initializes the library
    const int32_t level = engine::ProcessorLevelOfThisMachine();
    const auto requests = engine.recorder().resolverRequests();
    const std::set<std::string> distinct(requests.begin(), requests.end());
    const DynamicSymbols symbols = SymbolsOf(engine.library());
    std::set<std::string> importedFrom;
    for (const auto& name : symbols.imported)
        importedFrom.insert(name.rfind("Sleef_", 0) == 0 ? "SLEEF" : name);

    std::printf("library           %s\n", engine.library().path().c_str());
    std::printf("format            %s\n", engine::FormatName(engine.library().format()));
    std::printf("processor level   %d\n", level);
    std::printf("variant set       %s\n", DispatchedVariants(engine).c_str());
    std::printf("EntryPoints       %zu\n", engine::EntryPoints().size());
    std::printf("exports           %zu symbols\n", symbols.exported.size());
    std::printf("imports           %zu symbols, from:", symbols.imported.size());
    for (const auto& from : importedFrom) std::printf(" %s", from.c_str());
    std::printf("%s\n", importedFrom.empty() ? " nothing" : "");
    std::printf("resolver calls    %zu\n", requests.size());
    std::printf("services bound    %zu distinct\n", distinct.size());
    return 0;
}

}  // namespace

Command InfoCommand() {
    return {"info",
            "",
            "load and initialize the library; print its format, the processor level, the variant "
            "set its dispatchers jump to, the EntryPoints, exports, imports and services bound",
            {},
            RunInfo};
}

}  // namespace tools
