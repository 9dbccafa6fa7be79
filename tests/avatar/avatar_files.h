// The real avatars of tests/data/avatars, and changed copies of them written into a test's folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace avatar_files {

namespace fs = std::filesystem;

inline const fs::path kAvatars = AVATARS;
inline const fs::path kVrm0 = kAvatars / "vrm0" / "Godette_vrm_v4.vrm";
inline const fs::path kSphere = kAvatars / "vrm1" / "sphere-collider.gltf";
inline const fs::path kPlane = kAvatars / "vrm1" / "plane-collider.gltf";
inline const fs::path kInside = kAvatars / "vrm1" / "inside-collider.gltf";

inline std::vector<char> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t Read32(const std::vector<char>& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The JSON of a glTF file, binary or not.
inline nlohmann::json JsonOf(const fs::path& path) {
    const std::vector<char> bytes = Bytes(path);
    if (bytes.size() >= 20 && std::memcmp(bytes.data(), "glTF", 4) == 0)
        return nlohmann::json::parse(bytes.begin() + 20, bytes.begin() + 20 + Read32(bytes, 12));
    return nlohmann::json::parse(bytes.begin(), bytes.end());
}

// Writes a copy of a glTF file with other JSON into folder (same name; a .gltf file's buffers are
// copied beside it, a binary file keeps its binary chunk). Returns the copy's path.
inline fs::path WriteChanged(const fs::path& source, const nlohmann::json& json,
                             const fs::path& folder) {
    const fs::path target = folder / source.filename();
    std::vector<char> bytes = Bytes(source);
    std::string text = json.dump();
    std::ofstream out(target, std::ios::binary);
    if (bytes.size() >= 20 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
        const uint32_t oldJson = Read32(bytes, 12);
        const std::vector<char> rest(bytes.begin() + 20 + oldJson, bytes.end());
        text.append((4 - text.size() % 4) % 4, ' ');
        const uint32_t header[5] = {0x46546C67u, 2u,
                                    static_cast<uint32_t>(20 + text.size() + rest.size()),
                                    static_cast<uint32_t>(text.size()), 0x4E4F534Au};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out << text;
        out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
        return target;
    }
    out << text;
    for (const auto& buffer : json.value("buffers", nlohmann::json::array()))
        if (buffer.contains("uri") && !fs::exists(folder / buffer["uri"].get<std::string>()))
            fs::copy_file(source.parent_path() / buffer["uri"].get<std::string>(),
                          folder / buffer["uri"].get<std::string>());
    return target;
}

}  // namespace avatar_files
