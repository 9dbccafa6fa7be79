// The triangles of a glTF primitive in terms of its vertex sequence, as the format defines them,
// independent of the library: the reference that the topology jobs' output is checked against.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace meshimport_test {

enum class PrimitiveMode { Triangles = 4, TriangleStrip = 5, TriangleFan = 6 };

using Triangle = std::array<int32_t, 3>;

// list: (s0, s1, s2), (s3, s4, s5), ...; strip: triangle t is (s[t], s[t+1], s[t+2]) for even t and
// (s[t], s[t+2], s[t+1]) for odd t; fan: (s[t+1], s[t+2], s[0]).
inline std::vector<Triangle> PrimitiveTriangles(PrimitiveMode mode, const std::vector<int32_t>& s) {
    std::vector<Triangle> triangles;
    const size_t n = s.size();
    switch (mode) {
        case PrimitiveMode::Triangles:
            for (size_t t = 0; 3 * t + 2 < n; ++t)
                triangles.push_back({s[3 * t], s[3 * t + 1], s[3 * t + 2]});
            break;
        case PrimitiveMode::TriangleStrip:
            for (size_t t = 0; t + 2 < n; ++t)
                triangles.push_back(t % 2 == 0 ? Triangle{s[t], s[t + 1], s[t + 2]}
                                               : Triangle{s[t], s[t + 2], s[t + 1]});
            break;
        case PrimitiveMode::TriangleFan:
            for (size_t t = 0; t + 2 < n; ++t) triangles.push_back({s[t + 1], s[t + 2], s[0]});
            break;
    }
    return triangles;
}

inline Triangle Reversed(const Triangle& t) {
    return {t[0], t[2], t[1]};
}

// The same triangle with the same winding: b is a rotation of a.
inline bool SameTriangle(const Triangle& a, const Triangle& b) {
    for (int r = 0; r < 3; ++r)
        if (a[0] == b[r] && a[1] == b[(r + 1) % 3] && a[2] == b[(r + 2) % 3]) return true;
    return false;
}

inline std::string ToString(const Triangle& t) {
    return "(" + std::to_string(t[0]) + ", " + std::to_string(t[1]) + ", " + std::to_string(t[2]) +
           ")";
}

}  // namespace meshimport_test
