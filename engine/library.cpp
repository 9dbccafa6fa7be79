#include "engine/library.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace engine {

namespace {
constexpr uint32_t kExpectedInterfaceVersion = 1;
}

std::string DefaultLibraryPath() {
    if (const char* path = std::getenv("JOBCORE_LIBRARY"); path != nullptr && *path != '\0')
        return path;
    return JOBCORE_BUILT_LIBRARY;
}

Library::Library(std::string path) : path_(std::move(path)) {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + path_ + ": " + dlerror());
    const auto* version = static_cast<const uint32_t*>(Find("jobcore_interface_version"));
    if (version == nullptr || *version != kExpectedInterfaceVersion) {
        dlclose(handle_);
        throw std::runtime_error(path_ + " is not a jobcore library of interface version " +
                                 std::to_string(kExpectedInterfaceVersion));
    }
}

Library::~Library() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* Library::Find(const std::string& symbol) const {
    return dlsym(handle_, symbol.c_str());
}

void* Library::Require(const std::string& symbol) const {
    void* address = Find(symbol);
    if (address == nullptr) throw std::runtime_error(path_ + " does not export \"" + symbol + "\"");
    return address;
}

}  // namespace engine
