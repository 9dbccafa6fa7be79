// The dynamic symbol table of an ELF shared library: what it exports and what it imports.
#pragma once

#include <string>
#include <vector>

namespace tools {

struct DynamicSymbols {
    std::vector<std::string> exported;  // defined global or weak symbols
    std::vector<std::string> imported;  // undefined symbols
};

// Reads a 64-bit little-endian ELF file; throws std::runtime_error for anything else.
DynamicSymbols ReadDynamicSymbols(const std::string& path);

}  // namespace tools
