// Reading a 64-bit x86-64 Mach-O dylib: its segments, the fixups that dyld would apply (rebase and
// bind opcode streams of LC_DYLD_INFO_ONLY), its export trie and its compact unwind table. Reading
// has no side effect; every offset, address and count is checked against the file and the image
// before it is used, so a damaged file gives an error and nothing else.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/macho/macho_byte_reader.h"
#include "engine/macho/macho_unwind.h"

namespace engine::macho {

// Memory protection bits of a segment, as Mach-O stores them.
constexpr int kProtectRead = 1;
constexpr int kProtectWrite = 2;
constexpr int kProtectExecute = 4;

constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kPointerSize = 8;

struct Segment {
    std::string name;
    uint64_t vmAddress = 0;
    uint64_t vmSize = 0;  // rounded up to whole pages
    uint64_t fileOffset = 0;
    uint64_t fileSize = 0;
    int protection = 0;  // the initial protection: kProtect* bits
};

// A pointer-sized slot that receives the address of an imported symbol plus an addend.
struct Bind {
    uint64_t address;  // vm address of the slot
    std::string symbol;
    int64_t addend = 0;
    bool weakImport = false;  // may stay null when no library defines the symbol
    int32_t libraryOrdinal = 0;
};

// Every export is a regular one: an address in the image (absolute values are refused).
struct Export {
    uint64_t value = 0;  // its vm address
};

struct Layout {
    std::vector<Segment> segments;  // in load-command order (bind and rebase streams index them)
    uint64_t headerAddress = 0;     // vm address of the Mach-O header; export values are relative
    uint64_t lowestAddress = 0;     // the image spans [lowestAddress, highestAddress)
    uint64_t highestAddress = 0;
    uint64_t fileBackedSlots = 0;        // pointer slots the file fills: at most one fixup each
    std::vector<std::string> libraries;  // install names, in ordinal order (ordinal 1 first)
    std::vector<uint64_t> rebases;       // vm addresses of pointer slots that hold unslid addresses
    std::vector<Bind> binds;             // non-lazy binds first, then the lazy ones (bound at load)
    std::map<std::string, Export> exports;
    std::vector<UnwindRange> unwind;  // in address order; empty without __unwind_info
};

// True when the first bytes are a Mach-O magic number (of any width, byte order or a universal
// file): such a file goes to this reader, which explains what it cannot load.
bool HasMachOMagic(std::span<const uint8_t> firstBytes);

// Reads and checks a whole file. Throws FormatError.
Layout ReadLayout(std::span<const uint8_t> file);

}  // namespace engine::macho
