// Where an imported model's vertices lie when its instances place them: by a node's world
// transform, or by the weighted joints of a skin. Used by the OBJ writer and the model's preview.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "app/imported_model.h"

namespace app {

// How a vertex is placed by a transform M: its position by M; its normal by the inverse transpose
// of M's linear part, kept here as the cofactor matrix times the sign of the determinant (the
// same direction, and defined for a singular M too), then rescaled to unit length; and whether M
// mirrors (a negative determinant), which turns a triangle's corners the other way round, so its
// winding must be reversed again to face the same side.
struct VertexPlacement {
    std::array<double, 16> matrix;
    double normal[3][3];
    bool mirrors = false;
    bool identity = false;  // vertices stay exactly as converted

    std::array<float, 3> Position(const float* p) const {
        if (identity) return {p[0], p[1], p[2]};
        std::array<float, 3> out;
        for (int row = 0; row < 3; ++row)
            out[row] = static_cast<float>(matrix[row] * p[0] + matrix[4 + row] * p[1] +
                                          matrix[8 + row] * p[2] + matrix[12 + row]);
        return out;
    }

    std::array<float, 3> Normal(const float* n) const {
        if (identity) return {n[0], n[1], n[2]};
        double v[3];
        for (int row = 0; row < 3; ++row)
            v[row] = normal[row][0] * n[0] + normal[row][1] * n[1] + normal[row][2] * n[2];
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length == 0) return {0, 0, 0};  // no direction before, none after
        return {static_cast<float>(v[0] / length), static_cast<float>(v[1] / length),
                static_cast<float>(v[2] / length)};
    }
};

inline VertexPlacement PlacementOf(const std::array<double, 16>& m) {
    VertexPlacement placement;
    placement.matrix = m;
    placement.identity =
        m == std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto a = [&](int row, int column) { return m[4 * column + row]; };
    double cofactor[3][3];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const int r0 = (row + 1) % 3, r1 = (row + 2) % 3;
            const int c0 = (column + 1) % 3, c1 = (column + 2) % 3;
            // With cyclic neighbours the minor comes out with the cofactor's sign already.
            cofactor[row][column] = a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0);
        }
    const double determinant =
        a(0, 0) * cofactor[0][0] + a(0, 1) * cofactor[0][1] + a(0, 2) * cofactor[0][2];
    placement.mirrors = determinant < 0;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            placement.normal[row][column] =
                placement.mirrors ? -cofactor[row][column] : cofactor[row][column];
    return placement;
}

inline std::array<double, 16> ToDouble(const Matrix4& m) {
    std::array<double, 16> out;
    for (int i = 0; i < 16; ++i) out[i] = m[i];
    return out;
}

// A skinned vertex's transform: its joints' matrices weighted by its influences.
inline std::array<double, 16> Blend(const std::vector<Matrix4>& joints,
                                    const jobcore::meshimport::SkinInfluence& influence) {
    std::array<double, 16> sum{};
    for (int k = 0; k < 4; ++k) {
        if (influence.weights[k] == 0) continue;
        const Matrix4& joint = joints[influence.joints[k]];
        for (int e = 0; e < 16; ++e) sum[e] += double{influence.weights[k]} * joint[e];
    }
    return sum;
}

}  // namespace app
