/*
 * Lists the dynamic symbols of a 64-bit little-endian ELF file by reading the whole file into
 * memory and walking its section headers. Each SHT_DYNSYM section is paired with the string
 * section its sh_link names, and each of its symbols after entry 0 goes to imported when
 * undefined, or to exported when defined with global or weak binding; defined local symbols are
 * dropped.
 */
#include "tools/elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tools {

namespace {

template <class T>
T At(const std::vector<char>& file, size_t offset) {
    // Every read goes through here, so a header, section or symbol running past the file's end
    // throws instead of reading outside the buffer, and memcpy also copies from unaligned offsets.
    if (offset + sizeof(T) > file.size()) throw std::runtime_error("truncated ELF file");
    T value;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

}  // namespace

DynamicSymbols ReadDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    const auto header = At<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        throw std::runtime_error(path + " is not a 64-bit little-endian ELF file");
    DynamicSymbols symbols;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const auto section = At<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize);
        if (section.sh_type != SHT_DYNSYM) continue;
        const auto strings =
            At<Elf64_Shdr>(file, header.e_shoff + section.sh_link * header.e_shentsize);
        // Starts one entry in, skipping symbol 0, which ELF reserves as the null symbol.
        for (size_t offset = section.sh_entsize; offset < section.sh_size;
             offset += section.sh_entsize) {
            const auto symbol = At<Elf64_Sym>(file, section.sh_offset + offset);
            const size_t nameAt = strings.sh_offset + symbol.st_name;
            if (nameAt >= file.size()) throw std::runtime_error("truncated ELF file");
            // The name is bounded by the file's end, so a string without a terminating zero stops
            // at the last byte.
            const std::string name(file.data() + nameAt,
                                   strnlen(file.data() + nameAt, file.size() - nameAt));
            const int binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF)
                symbols.imported.push_back(name);
            else if (binding == STB_GLOBAL || binding == STB_WEAK)
                symbols.exported.push_back(name);
        }
    }
    return symbols;
}

}  // namespace tools
