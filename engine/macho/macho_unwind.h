// The unwind information of a Mach-O image, turned into what this process's unwinder reads.
//
// burst_abort raises a C++ exception in the host, and it travels back through the library's
// frames to the job boundary. macOS finds a caller's frame through the compact unwind table
// (__TEXT,__unwind_info): one 32-bit encoding per function range, which either describes the frame
// itself (x86-64: an RBP-based frame and the callee-saved registers below it) or names a DWARF FDE
// in __TEXT,__eh_frame. The unwinder of this process reads DWARF call-frame information only, so
// every range becomes one DWARF FDE: RBP frames are written as the equivalent rules, DWARF ranges
// take the instructions of the FDE they name. Nothing is taken without checking: a damaged table
// could otherwise make the unwinder read outside the image when an exception passes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace engine::macho {

// How to find the caller's frame from inside a function: DWARF call-frame instructions and the
// factors and return-address column they are read with.
struct CallFrameRules {
    uint64_t codeAlignment = 1;
    int64_t dataAlignment = -8;
    uint8_t returnAddressRegister = 16;        // RIP
    std::vector<uint8_t> initialInstructions;  // the CIE's: the state at the function's entry
    std::vector<uint8_t> instructions;         // the FDE's

    bool SameCie(const CallFrameRules& other) const {
        return codeAlignment == other.codeAlignment && dataAlignment == other.dataAlignment &&
               returnAddressRegister == other.returnAddressRegister &&
               initialInstructions == other.initialInstructions;
    }
};

struct UnwindRange {
    uint64_t begin;  // vm addresses of the image, unslid
    uint64_t end;
    CallFrameRules rules;
};

// Where the compact unwind table and __eh_frame lie, and which addresses hold the image's code.
struct UnwindSections {
    std::span<const uint8_t> unwindInfo;  // empty when the image has none
    std::span<const uint8_t> ehFrame;
    uint64_t ehFrameAddress = 0;  // vm address of __eh_frame
    uint64_t headerAddress = 0;   // compact-table offsets count from the Mach-O header
    std::function<bool(uint64_t begin, uint64_t end)> isCode;
};

// Reads the compact unwind table and the FDEs it names. Ranges without unwind information (a zero
// encoding: leaf code that never calls out) are left out. Throws FormatError for a damaged table,
// a range that is not code, or a frame this reader does not translate (frameless encodings, a
// personality or LSDA; the library has neither).
std::vector<UnwindRange> ReadUnwindRanges(const UnwindSections& sections);

// An .eh_frame section for the mapped image: one CIE per distinct set of entry rules, one FDE per
// range with absolute addresses (the range plus slide), and the zero terminator that
// __register_frame reads up to.
std::vector<uint8_t> WriteEhFrame(const std::vector<UnwindRange>& ranges, uint64_t slide);

}  // namespace engine::macho
