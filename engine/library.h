// Loading the jobcore shared library and finding its symbols.
#pragma once

#include <string>

namespace engine {

// The library the host loads: $JOBCORE_LIBRARY when set, otherwise the one this build made.
std::string DefaultLibraryPath();

class Library {
  public:
    // Loads the library and checks its interface marker; throws std::runtime_error on failure.
    explicit Library(std::string path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The address of an exported symbol, or nullptr.
    void* Find(const std::string& symbol) const;
    // The address of an exported symbol; throws std::runtime_error naming it when it is missing.
    void* Require(const std::string& symbol) const;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace engine
