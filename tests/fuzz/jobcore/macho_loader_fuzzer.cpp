// Fuzzes the host's Mach-O loader with damaged copies of the real macOS build (the seed corpus is
// the file itself). Every input is either refused with an error, or loaded into an image whose
// exports all lie inside its mapping; it is unloaded at once. A crash, a
// hang, a leak or a read outside the input is a finding. Nothing of a loaded image is run: its
// code may be damaged too.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/macho/macho_image.h"
#include "fuzz/jobcore/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const engine::MachOImage image({data, size});
        const auto mapped = image.mapped();
        const auto base = reinterpret_cast<uintptr_t>(mapped.data());
        for (const std::string& name : image.exportedNames()) {
            const auto address = reinterpret_cast<uintptr_t>(image.Find(name));
            jobcore_fuzz::Check(address >= base && address - base < mapped.size(),
                                "export " + name + " lies outside the mapped image");
        }
    } catch (const std::runtime_error&) {
        // refused: a FormatError naming the damage, or an import that cannot be resolved
    }
    return 0;
}
