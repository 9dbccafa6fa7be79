// variant_coverage FOLDER: fails (exit status 1) when a row of the EntryPoint table never ran as
// <id>_avx2 or as <id>_x64_sse2 in a test run whose processes wrote their variant record into
// FOLDER ($JOBCORE_VARIANT_RECORD). A new kernel then needs a test that runs both of its variants.
#include <cstdio>
#include <exception>
#include <set>
#include <string>

#include "engine/entrypoints.h"
#include "engine/recorder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: variant_coverage FOLDER\n");
        return 2;
    }
    std::set<std::string> record;
    try {
        record = engine::ReadVariantRecord(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "variant_coverage: %s\n", error.what());
        return 1;
    }
    const auto missing = engine::VariantsNeverRun(record);
    if (missing.empty()) {
        std::printf("variant coverage: all %zu EntryPoints ran as _avx2 and as _x64_sse2\n",
                    engine::EntryPoints().size());
        return 0;
    }
    std::fprintf(stderr,
                 "variant coverage: %zu EntryPoint variant(s) never ran in the test suite; give "
                 "each a test that runs it and compares it bit for bit with the other variant:\n",
                 missing.size());
    for (const std::string& symbol : missing) {
        const engine::EntryPointInfo& row =
            engine::FindEntryPoint(symbol.substr(0, symbol.find('_')));
        std::fprintf(stderr, "  %s %s (%s)\n", std::string(row.name).c_str(), symbol.c_str(),
                     std::string(row.subsystem).c_str());
    }
    return 1;
}
