// Loading the jobcore shared library and finding its symbols.
#pragma once

#include <memory>
#include <string>

namespace engine {

class MachOImage;

// The library the host loads: the path given to SetDefaultLibraryPath, else $JOBCORE_LIBRARY when
// set, otherwise the one this build made.
std::string DefaultLibraryPath();
// Makes DefaultLibraryPath() answer path (jobcore-run's --library); an empty path undoes it.
void SetDefaultLibraryPath(std::string path);

// The two builds of the library: the ELF build loaded with dlopen, and the macOS build (a Mach-O
// dylib) loaded by the host's own loader.
enum class LibraryFormat { Elf, MachO };
const char* FormatName(LibraryFormat format);  // "ELF" or "Mach-O"

class Library {
  public:
    // Loads the library, chosen by the file's magic number, and checks its interface marker;
    // throws std::runtime_error on failure.
    explicit Library(std::string path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The address of an exported symbol (by its C name, in either format), or nullptr.
    void* Find(const std::string& symbol) const;
    // The address of an exported symbol; throws std::runtime_error naming it when it is missing.
    void* Require(const std::string& symbol) const;
    const std::string& path() const { return path_; }
    LibraryFormat format() const { return image_ ? LibraryFormat::MachO : LibraryFormat::Elf; }
    // The loaded Mach-O image, or nullptr for the ELF build.
    const MachOImage* machOImage() const { return image_.get(); }

  private:
    std::string path_;
    void* handle_ = nullptr;
    std::unique_ptr<MachOImage> image_;
};

}  // namespace engine
