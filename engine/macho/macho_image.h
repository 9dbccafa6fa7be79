// A 64-bit x86-64 Mach-O dylib loaded into this process by the host's own loader: the shipped
// macOS build of jobcore runs here, beside the ELF build that dlopen loads.
//
// The library is freestanding (no C runtime, no static constructors, no thread-local storage) and
// imports nothing but SLEEF, so loading it takes what dyld would do for it and no more: map every
// segment with its protections at one slide, add the slide to every rebased pointer, bind every
// import (SLEEF functions to the system's SLEEF library; dyld_stub_binder to a function that stops
// the process, since every lazy bind is bound at load), find exports through the export trie, and
// give the unwinder the image's frames so that an exception raised through burst_abort passes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/macho/macho_layout.h"

namespace engine {

class MachOImage {
  public:
    struct Import {
        std::string symbol;  // as the file names it (C names with their leading underscore)
        void* address;
    };

    // Loads a dylib from the bytes of its file. Throws macho::FormatError for a file it cannot
    // load (the message says why) and std::runtime_error when an import cannot be resolved or
    // memory cannot be mapped; nothing stays mapped then.
    explicit MachOImage(std::span<const uint8_t> file);
    ~MachOImage();
    MachOImage(const MachOImage&) = delete;
    MachOImage& operator=(const MachOImage&) = delete;

    // The address of an export by the name the file exports it under (C names with their leading
    // underscore), or nullptr.
    void* Find(const std::string& name) const;
    // Every exported name, in order.
    std::vector<std::string> exportedNames() const;
    // Every distinct symbol bound, in the order of first use.
    const std::vector<Import>& imports() const { return imports_; }
    // Where the image lies: the mapped bytes and the distance from the file's vm addresses.
    std::span<const uint8_t> mapped() const { return {mapping_.base, mapping_.size}; }
    uint64_t slide() const { return slide_; }
    // What was read from the file: segments, fixups, exports, unwind ranges (unslid addresses).
    const macho::Layout& layout() const { return layout_; }

  private:
    struct Mapping {
        uint8_t* base = nullptr;
        size_t size = 0;
        ~Mapping();
    };
    struct LibraryHandle {
        void* handle = nullptr;
        ~LibraryHandle();
    };

    void ResolveImports();
    void MapSegments(std::span<const uint8_t> file);
    void ApplyFixups();
    void ProtectSegments();
    void RegisterFrames();

    macho::Layout layout_;
    LibraryHandle sleef_;
    std::vector<Import> imports_;
    std::vector<void*> bindTargets_;  // per bind of the layout, the resolved address
    Mapping mapping_;
    uint64_t slide_ = 0;
    std::vector<uint8_t> ehFrame_;  // registered with the unwinder while the image is mapped
};

}  // namespace engine
