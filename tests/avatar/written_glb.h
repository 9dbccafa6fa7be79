// Reading back what jobcore-run avatar --out writes: a binary glTF's JSON and binary chunk, the
// floats of an accessor, and the source model's buffer bytes to compare them with.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "avatar/avatar_files.h"

namespace avatar_files {

struct Glb {
    nlohmann::json json;
    std::vector<char> bin;
};

inline Glb ReadGlb(const fs::path& path) {
    const std::vector<char> bytes = Bytes(path);
    Glb glb;
    if (bytes.size() < 28 || std::memcmp(bytes.data(), "glTF", 4) != 0) return glb;
    const uint32_t jsonLength = Read32(bytes, 12);
    glb.json = nlohmann::json::parse(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
    const size_t bin = 20 + jsonLength;
    if (bin + 8 <= bytes.size() && Read32(bytes, bin + 4) == 0x004E4942u)
        glb.bin.assign(bytes.begin() + bin + 8, bytes.begin() + bin + 8 + Read32(bytes, bin));
    return glb;
}

// The bytes of buffer view `view` of a model whose buffers are `buffers` (one per JSON buffer).
inline std::vector<char> ViewBytes(const nlohmann::json& json,
                                   const std::vector<std::vector<char>>& buffers, size_t view) {
    const nlohmann::json& v = json["bufferViews"][view];
    const std::vector<char>& buffer = buffers.at(v.value("buffer", 0));
    const size_t start = v.value("byteOffset", size_t{0});
    return {buffer.begin() + start, buffer.begin() + start + v["byteLength"].get<size_t>()};
}

// The buffers of a source model: a binary file's chunk, or the files its buffers name.
inline std::vector<std::vector<char>> SourceBuffers(const fs::path& source) {
    const Glb glb = ReadGlb(source);
    if (!glb.json.is_null()) return {glb.bin};
    std::vector<std::vector<char>> buffers;
    const nlohmann::json json = JsonOf(source);
    for (const auto& buffer : json["buffers"])
        buffers.push_back(Bytes(source.parent_path() / buffer["uri"].get<std::string>()));
    return buffers;
}

// The floats of a FLOAT accessor, tightly packed in its view.
inline std::vector<float> Floats(const Glb& glb, size_t accessor) {
    const nlohmann::json& a = glb.json["accessors"][accessor];
    const std::vector<char> view = ViewBytes(glb.json, {glb.bin}, a["bufferView"].get<size_t>());
    const size_t components = a["type"] == "SCALAR" ? 1 : a["type"] == "VEC3" ? 3 : 4;
    std::vector<float> values(a["count"].get<size_t>() * components);
    std::memcpy(values.data(), view.data() + a.value("byteOffset", size_t{0}),
                values.size() * sizeof(float));
    return values;
}

}  // namespace avatar_files
