/*
 * Loads a jobcore library either as a Mach-O image parsed from the file's bytes or through dlopen,
 * chosen by the file's first four bytes, and rejects it unless it exports the expected interface
 * version. Find looks symbols up in whichever backing is loaded, Require turns a missing symbol
 * into an error, and ResolveEntryPoints requires every row's three variant symbols. The default
 * path is, in order, a path set by SetDefaultLibraryPath, the JOBCORE_LIBRARY environment
 * variable, or the build's file name.
 */
#include "engine/library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "engine/macho/macho_image.h"

namespace engine {

namespace {
constexpr uint32_t kExpectedInterfaceVersion = 1;

std::string& ChosenLibraryPath() {
    // Holds the SetDefaultLibraryPath override; empty means none was set.
    static std::string path;
    return path;
}

// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields an empty range, hence the empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool StartsWithMachOMagic(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint8_t magic[4] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    // The stream is false when fewer than four bytes were read, so a short or missing file goes to
    // dlopen, which reports the error.
    return in && macho::HasMachOMagic(magic);
}
}  // namespace

std::string DefaultLibraryPath() {
    if (!ChosenLibraryPath().empty()) return ChosenLibraryPath();
    if (const char* path = std::getenv("JOBCORE_LIBRARY"); path != nullptr && *path != '\0')
        return path;
    return JOBCORE_LIBRARY_FILE_NAME;
}

void SetDefaultLibraryPath(std::string path) {
    ChosenLibraryPath() = std::move(path);
}

const char* FormatName(LibraryFormat format) {
    return format == LibraryFormat::MachO ? "Mach-O" : "ELF";
}

Library::Library(std::string path) : path_(std::move(path)) {
    if (StartsWithMachOMagic(path_)) {
        try {
            image_ = std::make_unique<MachOImage>(FileBytes(path_));
        } catch (const std::exception& error) {
            // The image's parse error is rewrapped with the path so the message names the file.
            throw std::runtime_error("cannot load " + path_ + ": " + error.what());
        }
    } else {
        // RTLD_NOW binds every symbol at load, so unresolved imports fail here rather than at a
        // later call; RTLD_LOCAL keeps the library's symbols from resolving other objects loaded
        // later.
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error("cannot load " + path_ + ": " + dlerror());
        if (const link_map* loaded = nullptr; dlinfo(handle_, RTLD_DI_LINKMAP, &loaded) == 0 &&
                                              loaded != nullptr && *loaded->l_name) {
            std::error_code error;
            const auto file = std::filesystem::weakly_canonical(loaded->l_name, error);
            // path_ becomes the canonical path of the file actually loaded, or the loader's raw
            // name when canonicalization fails, so later messages name the real file.
            path_ = error ? std::string(loaded->l_name) : file.string();
        }
    }
    const auto* version = static_cast<const uint32_t*>(Find("jobcore_interface_version"));
    if (version == nullptr || *version != kExpectedInterfaceVersion) {
        // A constructor that throws runs no destructor, so the handle is closed here; image_ is
        // freed by its unique_ptr.
        if (handle_ != nullptr) dlclose(handle_);
        throw std::runtime_error(path_ + " is not a jobcore library of interface version " +
                                 std::to_string(kExpectedInterfaceVersion));
    }
}

Library::~Library() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* Library::Find(const std::string& symbol) const {
    // "foo" is looked up in the image as "_foo".
    if (image_) return image_->Find("_" + symbol);  // Mach-O gives C names a leading underscore
    return dlsym(handle_, symbol.c_str());
}

std::optional<MachOSymbols> Library::machOSymbols() const {
    if (!image_) return std::nullopt;
    const auto cName = [](const std::string& name) {
        // Strips one leading underscore so the names match what callers pass to Find.
        return name.starts_with("_") ? name.substr(1) : name;
    };
    MachOSymbols symbols;
    for (const std::string& name : image_->exportedNames()) symbols.exported.push_back(cName(name));
    for (const auto& import : image_->imports()) symbols.imported.push_back(cName(import.symbol));
    return symbols;
}

void* Library::Require(const std::string& symbol) const {
    void* address = Find(symbol);
    if (address == nullptr) throw std::runtime_error(path_ + " does not export \"" + symbol + "\"");
    return address;
}

std::vector<EntryPointAddresses> ResolveEntryPoints(const Library& library) {
    // Indexed as addresses[row][variant] with the Variant value as the second index; any missing
    // symbol throws from Require, so the caller gets a complete table or none.
    std::vector<EntryPointAddresses> addresses(EntryPoints().size());
    for (const EntryPointInfo& entryPoint : EntryPoints())
        for (Variant variant : kAllVariants)
            addresses[entryPoint.row][static_cast<size_t>(variant)] =
                library.Require(SymbolName(entryPoint.id, variant));
    return addresses;
}

}  // namespace engine
