// write_entry_point_digests FILE: runs entry_point_outputs with the ELF build and with the Mach-O
// build of the library and writes the digests of their records to FILE (scripts/update-digests.sh
// runs it on tests/elf_and_macho/entry_point_digests.txt). Writes nothing when the two builds
// disagree: the file records what both compute.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "elf_and_macho/entry_point_records.h"

using namespace entry_point_records;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_entry_point_digests FILE\n");
        return 2;
    }
    try {
        const std::vector<DigestLine> elf =
            DigestsOf(RunEntryPointOutputs(JOBCORE_OUTPUTS, JOBCORE_ELF));
        const std::vector<DigestLine> macho =
            DigestsOf(RunEntryPointOutputs(JOBCORE_OUTPUTS, JOBCORE_MACHO));
        const std::vector<std::string> differences = DigestDifferences(elf, macho);
        if (!differences.empty()) {
            std::fprintf(stderr, "the ELF and the Mach-O builds differ (Mach-O against ELF):\n");
            for (const std::string& difference : differences)
                std::fprintf(stderr, "  %s\n", difference.c_str());
            return 1;
        }
        // Written beside the file and renamed over it: a failed write leaves the old file whole.
        const std::filesystem::path file = argv[1];
        const std::filesystem::path fresh = file.string() + ".new";
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << FormatDigests(elf);
        out.close();
        if (!out) throw std::runtime_error("cannot write " + fresh.string());
        std::filesystem::rename(fresh, file);
        std::printf("%zu digests written to %s\n", elf.size(), argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "write_entry_point_digests: %s\n", error.what());
        return 1;
    }
    return 0;
}
