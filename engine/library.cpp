#include "engine/library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace engine {

namespace {
constexpr uint32_t kExpectedInterfaceVersion = 1;
}

std::string DefaultLibraryPath() {
    if (const char* path = std::getenv("JOBCORE_LIBRARY"); path != nullptr && *path != '\0')
        return path;
    return JOBCORE_LIBRARY_FILE_NAME;
}

Library::Library(std::string path) : path_(std::move(path)) {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + path_ + ": " + dlerror());
    if (const link_map* loaded = nullptr;
        dlinfo(handle_, RTLD_DI_LINKMAP, &loaded) == 0 && loaded != nullptr && *loaded->l_name) {
        std::error_code error;
        const auto file = std::filesystem::weakly_canonical(loaded->l_name, error);
        path_ = error ? std::string(loaded->l_name) : file.string();
    }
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
