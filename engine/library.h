// Loading the jobcore shared library and finding its symbols.
#pragma once

#include <string>

namespace engine {

// The library the host loads: $JOBCORE_LIBRARY when set, otherwise the library's file name
// (libjobcore.so), which the dynamic loader looks up like any library a program needs:
// $LD_LIBRARY_PATH, then the program's RUNPATH, then the system's folders. The programs of a build
// have the build's library folder in their RUNPATH, installed ones the installed library folder
// (the jobcore CMake package and pkg-config file give it to the programs built against them).
std::string DefaultLibraryPath();

class Library {
  public:
    // Loads the library (a path, or a file name for the loader to look up) and checks its
    // interface marker; throws std::runtime_error on failure.
    explicit Library(std::string path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The address of an exported symbol, or nullptr.
    void* Find(const std::string& symbol) const;
    // The address of an exported symbol; throws std::runtime_error naming it when it is missing.
    void* Require(const std::string& symbol) const;
    // The file that was loaded (as the loader found it, for a bare file name).
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace engine
