/*
 * Loads a Mach-O dylib into one anonymous mapping and makes it runnable in this process. The
 * constructor runs a fixed order: resolve the symbol of every bind, copy the segments' file bytes
 * into a read-write mapping at a slide, patch rebases and binds, set each segment's protections,
 * then register a rebuilt frame table with the unwinder. Imports are resolved before anything is
 * mapped. Protections come only after the fixups, because patched slots may lie in segments that
 * end up read-only. If a step throws, the mapping_ and sleef_ members, already constructed, unmap
 * the image and close the library.
 */
#include "engine/macho/macho_image.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

// The unwinder's registration of frame tables that no loaded ELF object describes (the interface
// JIT compilers use): begin points to .eh_frame contents ended by a zero word, which must stay in
// place until they are deregistered.
extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);

namespace engine {

namespace {

// The system's SLEEF library: the same functions the ELF build links against.
constexpr const char* kSleefLibrary = "libsleef.so.3";
constexpr const char* kSleefPrefix = "_Sleef_";
constexpr const char* kStubBinder = "dyld_stub_binder";

// dyld's lazy-binding helper. Every lazy pointer is bound at load, so the image's stub helpers
// never run; if one does, stopping at once beats jumping to an address nobody set up.
[[noreturn]] void DyldStubBinderCalled() {
    std::fputs(
        "jobcore host: the Mach-O image called dyld_stub_binder, but this loader binds every "
        "lazy pointer at load; stopping\n",
        stderr);
    std::abort();
}

// Translates the file's read, write and execute bits into mmap's PROT_ values; any other bit is
// dropped.
int HostProtection(int protection) {
    return ((protection & macho::kProtectRead) ? PROT_READ : 0) |
           ((protection & macho::kProtectWrite) ? PROT_WRITE : 0) |
           ((protection & macho::kProtectExecute) ? PROT_EXEC : 0);
}

// Reads errno, so it must be called right after the failing system call, before anything else can
// change errno.
std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

// base stays null until MapSegments succeeds, so a Mapping that never mapped unmaps nothing.
MachOImage::Mapping::~Mapping() {
    if (base != nullptr) munmap(base, size);
}

MachOImage::LibraryHandle::~LibraryHandle() {
    if (handle != nullptr) dlclose(handle);
}

// The layout is parsed in the initializer, so a FormatError leaves nothing mapped or loaded to
// undo.
MachOImage::MachOImage(std::span<const uint8_t> file) : layout_(macho::ReadLayout(file)) {
    ResolveImports();
    MapSegments(file);
    ApplyFixups();
    ProtectSegments();
    RegisterFrames();
}

MachOImage::~MachOImage() {
    // The same test as RegisterFrames, which registers a table only when the layout has unwind
    // ranges.
    if (!layout_.unwind.empty()) __deregister_frame(ehFrame_.data());
}

void MachOImage::ResolveImports() {
    // Caches by symbol, so each distinct symbol is resolved and recorded in imports_ once.
    // bindTargets_ still gets one entry per bind, in bind order, and ApplyFixups relies on that to
    // pair entry i with layout_.binds[i].
    std::map<std::string, void*> resolved;
    for (const macho::Bind& bind : layout_.binds) {
        auto found = resolved.find(bind.symbol);
        if (found == resolved.end()) {
            void* address = nullptr;
            if (bind.symbol == kStubBinder) {
                address = reinterpret_cast<void*>(&DyldStubBinderCalled);
            } else if (bind.symbol.starts_with(kSleefPrefix)) {
                // SLEEF is opened only at the first SLEEF import, and RTLD_LOCAL keeps its symbols
                // out of the process's global lookup.
                if (sleef_.handle == nullptr) {
                    sleef_.handle = dlopen(kSleefLibrary, RTLD_NOW | RTLD_LOCAL);
                    if (sleef_.handle == nullptr)
                        throw std::runtime_error(std::string("the image imports SLEEF, but ") +
                                                 kSleefLibrary + " cannot be loaded: " + dlerror());
                }
                // The file's "_Sleef_x" is looked up as "Sleef_x".
                address = dlsym(sleef_.handle, bind.symbol.c_str() + 1);  // without the '_'
                // A weak import that SLEEF lacks keeps a nullptr address, so its slot later
                // receives only the addend.
                if (address == nullptr && !bind.weakImport)
                    throw std::runtime_error("the image imports " + bind.symbol + ", which " +
                                             kSleefLibrary + " does not define");
            } else {
                throw std::runtime_error("the image imports " + bind.symbol +
                                         ", but only SLEEF functions and dyld_stub_binder are "
                                         "provided to it");
            }
            found = resolved.emplace(bind.symbol, address).first;
            imports_.push_back({bind.symbol, address});
        }
        bindTargets_.push_back(found->second);
    }
}

void MachOImage::MapSegments(std::span<const uint8_t> file) {
    // One mapping spans the lowest to the highest segment address, gaps included. It starts
    // read-write so that the copy and the fixups can write into every segment.
    const size_t size = layout_.highestAddress - layout_.lowestAddress;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error(SystemError("cannot map the image"));
    mapping_.base = static_cast<uint8_t*>(base);
    mapping_.size = size;
    // For example, with lowestAddress 0x1000 and a mapping at 0x7f0000000000, the slide is
    // 0x7effffff f000 apart: vm address 0x1000 lands at the mapping's first byte. Unsigned
    // arithmetic makes this hold even when base is below lowestAddress.
    slide_ = reinterpret_cast<uintptr_t>(base) - layout_.lowestAddress;
    // Bytes past a segment's fileSize stay zero from the anonymous mapping, which supplies its
    // zero-fill part.
    for (const macho::Segment& segment : layout_.segments)
        if (segment.fileSize != 0)
            std::memcpy(mapping_.base + (segment.vmAddress - layout_.lowestAddress),
                        file.data() + segment.fileOffset, segment.fileSize);
}

void MachOImage::ApplyFixups() {
    // Maps an unslid vm address to its byte in the mapping; ReadLayout already checked that each
    // fixup slot lies within a segment's file bytes.
    const auto slot = [&](uint64_t address) {
        return mapping_.base + (address - layout_.lowestAddress);
    };
    // A rebased slot holds an unslid address from the file, so adding the slide makes it point
    // into this mapping.
    for (uint64_t address : layout_.rebases) {
        uint64_t value;
        std::memcpy(&value, slot(address), sizeof value);
        value += slide_;
        std::memcpy(slot(address), &value, sizeof value);
    }
    for (size_t i = 0; i < layout_.binds.size(); ++i) {
        // A bind replaces the slot's contents with the target plus the addend; a negative addend
        // wraps in the unsigned sum.
        const uint64_t value =
            reinterpret_cast<uintptr_t>(bindTargets_[i]) + uint64_t(layout_.binds[i].addend);
        std::memcpy(slot(layout_.binds[i].address), &value, sizeof value);
    }
}

// Each segment gets its own protection; pages between segments become inaccessible.
void MachOImage::ProtectSegments() {
    // The whole range goes to PROT_NONE first, so only the segments' own pages become accessible
    // again. Each vmSize is already a page multiple.
    if (mprotect(mapping_.base, mapping_.size, PROT_NONE) != 0)
        throw std::runtime_error(SystemError("cannot protect the image"));
    for (const macho::Segment& segment : layout_.segments) {
        if (segment.vmSize == 0) continue;
        if (mprotect(mapping_.base + (segment.vmAddress - layout_.lowestAddress), segment.vmSize,
                     HostProtection(segment.protection)) != 0)
            throw std::runtime_error(SystemError("cannot protect segment " + segment.name));
    }
}

void MachOImage::RegisterFrames() {
    if (layout_.unwind.empty()) return;
    // WriteEhFrame builds the table from the unslid unwind ranges and the slide. It is kept in a
    // member because the unwinder reads it in place until __deregister_frame runs.
    ehFrame_ = macho::WriteEhFrame(layout_.unwind, slide_);
    __register_frame(ehFrame_.data());
}

void* MachOImage::Find(const std::string& name) const {
    const auto found = layout_.exports.find(name);
    if (found == layout_.exports.end()) return nullptr;
    // Export values are unslid vm addresses; adding the slide gives their place in this process.
    return reinterpret_cast<void*>(found->second.value + slide_);
}

std::vector<std::string> MachOImage::exportedNames() const {
    std::vector<std::string> names;
    for (const auto& [name, entry] : layout_.exports) names.push_back(name);
    return names;
}

}  // namespace engine
