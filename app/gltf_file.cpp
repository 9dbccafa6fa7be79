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
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "app/errors.h"

namespace app {

namespace {

[[noreturn]] void CannotRead(const std::string& path, const std::string& reason) {
    throw WorkError("cannot read the model " + path + ": " + reason);
}

// The files a model's buffers and images named so far, by identity (a path may take many
// forms): each is read once.
using FilesRead = std::set<std::pair<dev_t, ino_t>>;

// Reads a whole regular file into `bytes`. Returns an empty string when it did, otherwise the
// reason it could not. The glTF reader counts bytes in 32 bits, so larger files are refused.
// With `read`, a file read before is refused: a small model could otherwise name one large file
// from thousands of buffers and have it copied into each.
std::string ReadRegularFile(const std::string& path, std::vector<unsigned char>* bytes,
                            FilesRead* read = nullptr) {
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
    if (read != nullptr && !read->emplace(status.st_dev, status.st_ino).second)
        return "the model names it a second time; each file beside a model is read once";
    bytes->resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t count = ::read(descriptor, bytes->data() + done, bytes->size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::strerror(errno);
        if (count == 0) break;  // the file became shorter while it was read
        done += static_cast<size_t>(count);
    }
    bytes->resize(done);
    return {};
}

// The glTF reader's file access, for the buffers and images a model names: the same checks as for
// the model, each file read once, and paths taken as they are (no shell-style expansion). The
// reader loads the buffers before the images; an image it cannot read is only a warning, and the
// importer does not use images.
bool FileExists(const std::string& path, void*) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}
std::string PathAsItIs(const std::string& path, void*) {
    return path;
}
bool ReadFileOfModel(std::vector<unsigned char>* bytes, std::string* error, const std::string& path,
                     void* filesRead) {
    const std::string reason = ReadRegularFile(path, bytes, static_cast<FilesRead*>(filesRead));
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
// The glTF reader converts JSON values recursively: a deeply nested document would exhaust its
// stack. glTF itself nests a few levels; extras and extensions a few more.
constexpr int kDeepestNesting = 256;

// Follows the JSON's nesting as the parser reads it and stops the parse at the first value nested
// too deep; remembers where a syntax error was. One pass, in time linear in the text (the
// library's DOM parser with a callback rescans a container's members at each of its values, which
// is quadratic in a long array of objects).
class NestingCheck : public nlohmann::json::json_sax_t {
  public:
    bool tooDeep = false;
    std::optional<size_t> errorByte;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return Enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        errorByte = position;
        return false;
    }

  private:
    bool Enter() {
        tooDeep = ++depth_ > kDeepestNesting;
        return !tooDeep;
    }
    bool Leave() {
        --depth_;
        return true;
    }
    int depth_ = 0;
};

void CheckGltf2(const std::string& path, std::string_view json) {
    NestingCheck nesting;
    nlohmann::json::sax_parse(json.begin(), json.end(), &nesting);
    if (nesting.errorByte)
        CannotRead(path, "not glTF: invalid JSON at byte " + std::to_string(*nesting.errorByte));
    if (nesting.tooDeep)
        CannotRead(path, "not glTF: its JSON nests deeper than " + std::to_string(kDeepestNesting) +
                             " levels");
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::parse_error& error) {
        CannotRead(path, "not glTF: invalid JSON at byte " + std::to_string(error.byte));
    } catch (const nlohmann::json::exception&) {
        CannotRead(path, "not glTF: invalid JSON");
    }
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

// The glTF reader's messages on one short line: line breaks become blanks, and a long word (it
// quotes a whole data: URI, megabytes of base64) keeps its beginning with the count of what is
// left out, as does the line as a whole.
std::string OneShortLine(const std::string& text) {
    constexpr size_t kLongestWord = 160, kLongestLine = 500;
    const auto cut = [](std::string_view part, size_t keep) {
        // Cut between UTF-8 characters, never inside one.
        while (keep > 0 && (static_cast<unsigned char>(part[keep]) & 0xC0) == 0x80) --keep;
        return std::string(part.substr(0, keep)) + "...(" + std::to_string(part.size() - keep) +
               " more bytes)";
    };
    std::string line;
    size_t word = 0;  // where the word being copied starts
    for (size_t i = 0; i <= text.size(); ++i) {
        const bool blank = i == text.size() || text[i] == ' ' || text[i] == '\n' ||
                           text[i] == '\r' || text[i] == '\t';
        if (!blank) continue;
        const std::string_view part(text.data() + word, i - word);
        line += part.size() > kLongestWord ? cut(part, kLongestWord) : std::string(part);
        if (i < text.size()) line += ' ';
        word = i + 1;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line.size() > kLongestLine ? cut(line, kLongestLine) : line;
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
    FilesRead filesRead;
    loader.SetFsCallbacks({&FileExists, &PathAsItIs, &ReadFileOfModel, &WriteNothing, &filesRead});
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
    if (!loaded)
        CannotRead(path, error.empty() ? "the glTF reader refused it" : OneShortLine(error));
    return model;
}

}  // namespace app
