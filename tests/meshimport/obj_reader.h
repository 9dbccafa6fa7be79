// A Wavefront OBJ reader for the tests, written apart from jobcore-run's writer: it reads the
// file as a viewer would, resolving every face corner to the v, vt and vn entries it names, and
// records each index that names no entry defined before it (OBJ numbers each kind from 1 over
// the whole file; negative indices count back from the last one).
#pragma once

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace meshimport_test {

using Vec3f = std::array<float, 3>;

struct ObjCorner {
    Vec3f position{};
    std::optional<std::array<float, 2>> uv;
    std::optional<Vec3f> normal;
};

struct ObjObject {
    std::string name;
    std::vector<Vec3f> positions;  // the v lines after its o line
    std::vector<std::array<ObjCorner, 3>> triangles;
};

struct ObjFile {
    bool opened = false;
    std::vector<ObjObject> objects;
    std::vector<Vec3f> positions;
    std::vector<std::array<float, 2>> uvs;
    std::vector<Vec3f> normals;
    std::vector<std::string> errors;  // "line 12: vt index 25 of 24"
};

inline ObjFile ReadObj(const std::string& path) {
    ObjFile file;
    std::ifstream in(path);
    file.opened = in.is_open();
    int lineNumber = 0;
    // The 0-based entry an OBJ index names among `count` entries, or -1.
    const auto resolve = [&](long index, size_t count, const char* kind) -> long {
        const long resolved = index > 0 ? index - 1 : static_cast<long>(count) + index;
        if (index == 0 || resolved < 0 || resolved >= static_cast<long>(count)) {
            file.errors.push_back("line " + std::to_string(lineNumber) + ": " + kind + " index " +
                                  std::to_string(index) + " of " + std::to_string(count));
            return -1;
        }
        return resolved;
    };
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "o" || kind == "g") {
            file.objects.push_back({});
            std::getline(words >> std::ws, file.objects.back().name);
        } else if (kind == "v") {
            Vec3f p{};
            words >> p[0] >> p[1] >> p[2];
            file.positions.push_back(p);
            if (file.objects.empty()) file.objects.push_back({});
            file.objects.back().positions.push_back(p);
        } else if (kind == "vt") {
            std::array<float, 2> uv{};
            words >> uv[0] >> uv[1];
            file.uvs.push_back(uv);
        } else if (kind == "vn") {
            Vec3f n{};
            words >> n[0] >> n[1] >> n[2];
            file.normals.push_back(n);
        } else if (kind == "f") {
            std::vector<ObjCorner> corners;
            for (std::string token; words >> token;) {
                // v, v/vt, v//vn or v/vt/vn
                std::string fields[3];
                std::istringstream parts(token);
                for (int k = 0; k < 3 && std::getline(parts, fields[k], '/'); ++k) {
                }
                ObjCorner corner;
                const long v = resolve(std::stol(fields[0]), file.positions.size(), "v");
                if (v >= 0) corner.position = file.positions[v];
                if (!fields[1].empty()) {
                    const long t = resolve(std::stol(fields[1]), file.uvs.size(), "vt");
                    if (t >= 0) corner.uv = file.uvs[t];
                }
                if (!fields[2].empty()) {
                    const long n = resolve(std::stol(fields[2]), file.normals.size(), "vn");
                    if (n >= 0) corner.normal = file.normals[n];
                }
                corners.push_back(corner);
            }
            if (corners.size() < 3)
                file.errors.push_back("line " + std::to_string(lineNumber) + ": a face of " +
                                      std::to_string(corners.size()) + " corners");
            if (file.objects.empty()) file.objects.push_back({});
            for (size_t k = 2; k < corners.size(); ++k)  // a polygon as a fan
                file.objects.back().triangles.push_back({corners[0], corners[k - 1], corners[k]});
        }
    }
    return file;
}

}  // namespace meshimport_test
