// Reading a glTF model file: the bytes of the file (never more than it holds, never a directory),
// binary or JSON glTF told apart by the binary header's magic, and the model refused before
// parsing when it is not glTF 2.0 or requires an extension the importer cannot honour.
#include "app/gltf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/errors.h"

namespace app {

namespace {

[[noreturn]] void CannotRead(const std::string& path, const std::string& reason) {
    throw WorkError("cannot read the model " + path + ": " + reason);
}

// Reads a whole regular file into `bytes`. Returns an empty string when it did, otherwise the
// reason it could not. The glTF reader counts bytes in 32 bits, so larger files are refused.
std::string ReadRegularFile(const std::string& path, std::vector<unsigned char>* bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return std::strerror(errno);
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "it is a directory, not a file";
    if (!S_ISREG(status.st_mode)) return "it is not a regular file";
    if (status.st_size > static_cast<off_t>(UINT_MAX))
        return "it is larger than the 4 GiB the glTF reader takes";
    bytes->resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t read = ::read(descriptor, bytes->data() + done, bytes->size() - done);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return std::strerror(errno);
        if (read == 0) break;  // the file became shorter while it was read
        done += static_cast<size_t>(read);
    }
    bytes->resize(done);
    return {};
}

// The glTF reader's file access, for the buffers a model names: the same checks as for the model,
// and paths taken as they are (no shell-style expansion).
bool FileExists(const std::string& path, void*) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}
std::string PathAsItIs(const std::string& path, void*) {
    return path;
}
bool ReadFileOfModel(std::vector<unsigned char>* bytes, std::string* error, const std::string& path,
                     void*) {
    const std::string reason = ReadRegularFile(path, bytes);
    if (reason.empty()) return true;
    if (error != nullptr) *error += path + ": " + reason + "\n";
    return false;
}
bool WriteNothing(std::string* error, const std::string& path, const std::vector<unsigned char>&,
                  void*) {
    if (error != nullptr) *error += "the importer writes no file (" + path + ")\n";
    return false;
}

// Accepts every image without decoding it: the conversion needs the geometry only.
bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int,
               const unsigned char*, int, void*) {
    return true;
}

uint32_t LittleEndian32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

bool IsBinaryGltf(const std::vector<unsigned char>& bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
}

// The bytes of binary glTF that its header declares, and its JSON chunk, after checking that
// both lie inside the file.
struct BinaryGltf {
    uint32_t length;
    std::string_view json;
};

BinaryGltf ReadBinaryHeader(const std::string& path, const std::vector<unsigned char>& bytes) {
    constexpr uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
    if (bytes.size() < 20) CannotRead(path, "binary glTF cut short: no complete header");
    const uint32_t version = LittleEndian32(&bytes[4]);
    if (version == 1)
        CannotRead(path,
                   "glTF 1.0 is not supported (binary glTF version 1); convert it to glTF 2.0");
    if (version != 2)
        CannotRead(path, "binary glTF version " + std::to_string(version) + " is not supported");
    const uint32_t length = LittleEndian32(&bytes[8]);
    if (length > bytes.size())
        CannotRead(path, "binary glTF cut short: its header declares " + std::to_string(length) +
                             " bytes, the file has " + std::to_string(bytes.size()));
    const uint32_t jsonLength = LittleEndian32(&bytes[12]);
    if (LittleEndian32(&bytes[16]) != kJsonChunk)
        CannotRead(path, "binary glTF whose first chunk is not JSON");
    if (jsonLength > length - 20)
        CannotRead(path, "binary glTF whose JSON chunk reaches past the end of the file");
    return {length, {reinterpret_cast<const char*>(&bytes[20]), jsonLength}};
}

// The asset version as written ("2.0"; a number as its JSON text), or empty when there is none.
std::string AssetVersion(const nlohmann::json& document) {
    const auto asset = document.find("asset");
    if (asset == document.end() || !asset->is_object()) return {};
    const auto version = asset->find("version");
    if (version == asset->end()) return {};
    return version->is_string() ? version->get<std::string>() : version->dump();
}

// Required extensions the importer honours: the quantized vertex types it converts, and those
// that change only materials, textures, lights or avatar metadata, none of which it reads.
constexpr std::string_view kHonouredExtensionPrefixes[] = {
    "KHR_mesh_quantization", "KHR_materials_",      "KHR_texture_",
    "EXT_texture_",          "KHR_lights_punctual", "VRMC_",
};

bool Honoured(std::string_view extension) {
    if (extension == "VRM") return true;  // VRM 0.x avatar metadata
    for (std::string_view prefix : kHonouredExtensionPrefixes)
        if (extension.substr(0, prefix.size()) == prefix) return true;
    return false;
}

// Refuses what is not glTF 2.0 and what requires an extension the importer cannot honour. glTF
// 1.0 files say so in their asset version (a string or a number) or, without it, by keeping
// their meshes and accessors in objects where glTF 2.0 has arrays.
void CheckGltf2(const std::string& path, std::string_view json) {
    // The glTF reader converts JSON values recursively: a deeply nested document would exhaust
    // its stack. glTF itself nests a few levels; extras and extensions a few more.
    constexpr int kDeepestNesting = 256;
    int deepest = 0;
    const auto measure = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        deepest = std::max(deepest, depth);
        return true;
    };
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json.begin(), json.end(), measure);
    } catch (const nlohmann::json::parse_error& error) {
        CannotRead(path, "not glTF: invalid JSON at byte " + std::to_string(error.byte));
    } catch (const nlohmann::json::exception&) {
        CannotRead(path, "not glTF: invalid JSON");
    }
    if (deepest > kDeepestNesting)
        CannotRead(path, "not glTF: its JSON nests deeper than " + std::to_string(kDeepestNesting) +
                             " levels");
    if (!document.is_object()) CannotRead(path, "not glTF: the JSON is not an object");
    const std::string version = AssetVersion(document);
    const std::string major = version.substr(0, version.find('.'));
    const bool collectionsAsObjects =
        (document.contains("meshes") && document["meshes"].is_object()) ||
        (document.contains("accessors") && document["accessors"].is_object());
    if (major == "1" || (version.empty() && collectionsAsObjects))
        CannotRead(path, "glTF 1.0 is not supported (asset version " +
                             (version.empty() ? std::string("missing") : version) +
                             "); convert it to glTF 2.0");
    if (version.empty()) CannotRead(path, "not glTF 2.0: no asset version");
    if (major != "2") CannotRead(path, "glTF version " + version + " is not supported");
    const auto required = document.find("extensionsRequired");
    if (required == document.end() || !required->is_array()) return;
    for (const nlohmann::json& extension : *required) {
        if (!extension.is_string()) continue;
        const std::string name = extension.get<std::string>();
        if (name == "KHR_draco_mesh_compression")
            CannotRead(path,
                       "Draco-compressed data is not supported (the model requires "
                       "KHR_draco_mesh_compression)");
        if (!Honoured(name))
            CannotRead(path, "the model requires the extension " + name +
                                 ", which the importer does not support");
    }
}

// The glTF reader's messages on one line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

tinygltf::Model LoadGltf(const std::string& path) {
    std::vector<unsigned char> bytes;
    const std::string unreadable = ReadRegularFile(path, &bytes);
    if (!unreadable.empty()) CannotRead(path, unreadable);
    const bool binary = IsBinaryGltf(bytes);
    const BinaryGltf header =
        binary ? ReadBinaryHeader(path, bytes)
               : BinaryGltf{static_cast<uint32_t>(bytes.size()),
                            {reinterpret_cast<const char*>(bytes.data()), bytes.size()}};
    CheckGltf2(path, header.json);

    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&SkipImage, nullptr);
    loader.SetFsCallbacks({&FileExists, &PathAsItIs, &ReadFileOfModel, &WriteNothing, nullptr});
    const std::string folder = std::filesystem::path(path).parent_path().string();
    tinygltf::Model model;
    std::string error, warning;
    bool loaded = false;
    try {
        loaded = binary ? loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(),
                                                      header.length, folder)
                        : loader.LoadASCIIFromString(&model, &error, &warning,
                                                     reinterpret_cast<const char*>(bytes.data()),
                                                     header.length, folder);
    } catch (const std::bad_alloc&) {
        CannotRead(path, "not enough memory to read it");
    } catch (const std::exception&) {
        CannotRead(path, "the glTF reader failed on it");
    }
    if (!loaded) CannotRead(path, error.empty() ? "the glTF reader refused it" : OneLine(error));
    return model;
}

}  // namespace app
