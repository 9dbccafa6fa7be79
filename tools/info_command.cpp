// jobcore-run info: loads and initializes the library through the host and reports what it is.
#include <cstdio>
#include <set>

#include "engine/engine.h"
#include "engine/macho_image.h"
#include "frame/processor_level.h"
#include "tools/commands.h"
#include "tools/elf_symbols.h"

namespace tools {

namespace {

// What the library exports and imports, by C name: the ELF dynamic symbol table, or the Mach-O
// image's export trie and binds (without the underscore Mach-O gives C names).
DynamicSymbols SymbolsOf(const engine::Library& library) {
    const engine::MachOImage* image = library.machOImage();
    if (image == nullptr) return ReadDynamicSymbols(library.path());
    const auto cName = [](const std::string& name) {
        return name.starts_with("_") ? name.substr(1) : name;
    };
    DynamicSymbols symbols;
    for (const std::string& name : image->exportedNames()) symbols.exported.push_back(cName(name));
    for (const auto& import : image->imports()) symbols.imported.push_back(cName(import.symbol));
    return symbols;
}

int RunInfo(const CommandLine& commandLine) {
    if (!commandLine.positional().empty()) throw UsageError("info takes no arguments");
    engine::Engine& engine = engine::Engine::Get();  // loads and initializes the library
    const int32_t level = engine::ProcessorLevelOfThisMachine();
    const auto requests = engine.resolverRequests();
    const std::set<std::string> distinct(requests.begin(), requests.end());
    const DynamicSymbols symbols = SymbolsOf(engine.library());
    std::set<std::string> importedFrom;
    for (const auto& name : symbols.imported)
        importedFrom.insert(name.rfind("Sleef_", 0) == 0 ? "SLEEF" : name);

    std::printf("library           %s\n", engine.library().path().c_str());
    std::printf("format            %s\n", engine::FormatName(engine.library().format()));
    std::printf("processor level   %d\n", level);
    std::printf("variant set       %s\n", jobcore::LevelSelectsAvx2(level) ? "avx2" : "x64_sse2");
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
            "load and initialize the library; print the processor level, the variant set, the "
            "EntryPoints, exports, imports and services bound",
            {},
            RunInfo};
}

}  // namespace tools
