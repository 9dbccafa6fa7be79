// Loading the jobcore shared library and finding its symbols.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/entrypoints.h"

namespace engine {

class MachOImage;

// The library the host loads: the path given to SetDefaultLibraryPath, else $JOBCORE_LIBRARY when
// set, otherwise the library's file name (libjobcore.so), which the dynamic loader looks up like
// any library a program needs: $LD_LIBRARY_PATH, then the program's RUNPATH, then the system's
// folders. The programs of a build have the build's library folder in their RUNPATH, installed ones
// the installed library folder (the jobcore CMake package and pkg-config file give it to the
// programs built against them).
std::string DefaultLibraryPath();
// Makes DefaultLibraryPath() answer path (jobcore-run's --library); an empty path undoes it.
void SetDefaultLibraryPath(std::string path);

// The two builds of the library: the ELF build loaded with dlopen, and the macOS build (a Mach-O
// dylib) loaded by the host's own loader.
enum class LibraryFormat { Elf, MachO };
const char* FormatName(LibraryFormat format);  // "ELF" or "Mach-O"

// What a Mach-O build exports and binds, by C name (without the leading underscore Mach-O gives C
// names), as the host's loader read them from the file.
struct MachOSymbols {
    std::vector<std::string> exported;  // every name of the export trie, in order
    std::vector<std::string> imported;  // every distinct symbol bound, in the order of first use
};

class Library {
  public:
    // Loads the library (a path, or a file name for the loader to look up), chosen by the file's
    // magic number (a Mach-O file goes to the host's own loader), and checks its interface marker;
    // throws std::runtime_error on failure.
    explicit Library(std::string path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The address of an exported symbol (by its C name, in either format), or nullptr.
    void* Find(const std::string& symbol) const;
    // The address of an exported symbol; throws std::runtime_error naming it when it is missing.
    void* Require(const std::string& symbol) const;
    // The file that was loaded (as the loader found it, for a bare file name).
    const std::string& path() const { return path_; }
    LibraryFormat format() const { return image_ ? LibraryFormat::MachO : LibraryFormat::Elf; }
    // The Mach-O build's symbols; nothing for the ELF build (dlopen does not show its symbol
    // tables: they are read from the file).
    std::optional<MachOSymbols> machOSymbols() const;

  private:
    std::string path_;
    void* handle_ = nullptr;
    std::unique_ptr<MachOImage> image_;
};

// The three addresses of one EntryPoint, indexed by Variant: its dispatcher and its two variants.
using EntryPointAddresses = std::array<void*, 3>;
// The addresses of every row of the table, in table order, looked up once in a loaded library
// (either format); throws std::runtime_error naming the first symbol the library does not export.
std::vector<EntryPointAddresses> ResolveEntryPoints(const Library& library);

}  // namespace engine
