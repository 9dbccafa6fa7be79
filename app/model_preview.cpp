#include "app/model_preview.h"

#include <algorithm>
#include <cmath>

#include "app/vertex_placement.h"

namespace app {

namespace {

using Vector = std::array<double, 3>;

Vector Minus(const Vector& a, const Vector& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vector Cross(const Vector& a, const Vector& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vector& a, const Vector& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Every triangle of every instance, its corners where the scene places them, turned so that
// (b − a) × (c − a) points out of its front face (the converted winding).
std::vector<std::array<Vector, 3>> PlacedTriangles(const ImportedModel& model) {
    std::vector<std::array<Vector, 3>> triangles;
    for (const MeshInstance& instance : model.instances) {
        const std::vector<Matrix4>& joints = model.JointsOf(instance);
        const VertexPlacement rigid = PlacementOf(ToDouble(instance.transform));
        for (const ImportedPrimitive& primitive : model.meshes[instance.mesh].primitives) {
            const bool skinned = !joints.empty() && !primitive.influences.empty();
            std::vector<Vector> placed(primitive.vertexCount);
            std::vector<bool> mirrors(primitive.vertexCount, rigid.mirrors);
            for (int32_t v = 0; v < primitive.vertexCount; ++v) {
                VertexPlacement blended;
                if (skinned) {
                    blended = PlacementOf(Blend(joints, primitive.influences[v]));
                    mirrors[v] = blended.mirrors;
                }
                const auto p = (skinned ? blended : rigid).Position(&primitive.positions[3 * v]);
                placed[v] = {p[0], p[1], p[2]};
            }
            for (size_t t = 0; t + 2 < primitive.triangles.size(); t += 3) {
                int32_t a = primitive.triangles[t], b = primitive.triangles[t + 1],
                        c = primitive.triangles[t + 2];
                if (mirrors[a]) std::swap(b, c);
                std::array<Vector, 3> triangle = {placed[a], placed[b], placed[c]};
                bool finite = true;
                for (const Vector& corner : triangle)
                    for (double value : corner) finite = finite && std::isfinite(value);
                if (finite) triangles.push_back(triangle);
            }
        }
    }
    return triangles;
}

Rgb Shade(Rgb colour, double brightness) {
    const auto channel = [&](int shift) {
        const double value = ((colour >> shift) & 0xff) * brightness;
        return static_cast<Rgb>(std::clamp(std::lround(value), 0L, 255L)) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

// One view: looking along `forward` with y up; the screen's x is along up × forward.
Panel View(const std::vector<std::array<Vector, 3>>& triangles, const Vector& forward,
           const std::string& xLabel) {
    const Vector up = {0, 1, 0};
    const Vector right = Cross(up, forward);
    // The light comes from behind the viewer, above and to the left.
    Vector light = {-forward[0] + 0.6 * up[0] - 0.5 * right[0],
                    -forward[1] + 0.6 * up[1] - 0.5 * right[1],
                    -forward[2] + 0.6 * up[2] - 0.5 * right[2]};
    const double length = std::sqrt(Dot(light, light));
    for (double& value : light) value /= length;

    struct Drawn {
        double depth;
        FilledTriangle triangle;
    };
    std::vector<Drawn> drawn;
    drawn.reserve(triangles.size());
    for (const auto& corners : triangles) {
        Vector normal = Cross(Minus(corners[1], corners[0]), Minus(corners[2], corners[0]));
        const double area = std::sqrt(Dot(normal, normal));
        if (!(area > 0)) continue;
        for (double& value : normal) value /= area;
        // A face whose front looks away from the viewer shows its back.
        const bool back = Dot(normal, forward) > 0;
        const double lit = std::max(0.0, (back ? -1 : 1) * Dot(normal, light));
        Drawn d;
        d.depth =
            (Dot(corners[0], forward) + Dot(corners[1], forward) + Dot(corners[2], forward)) / 3;
        for (int k = 0; k < 3; ++k) {
            d.triangle.corners[2 * k] = Dot(corners[k], right);
            d.triangle.corners[2 * k + 1] = Dot(corners[k], up);
        }
        d.triangle.colour = Shade(back ? kBackFaceColour : kFrontFaceColour, 0.3 + 0.7 * lit);
        drawn.push_back(d);
    }
    // Far to near: the nearest triangles are painted last, over the others.
    std::stable_sort(drawn.begin(), drawn.end(),
                     [](const Drawn& a, const Drawn& b) { return a.depth > b.depth; });
    Panel panel;
    panel.x = Axis{xLabel};
    panel.y.label = "y (m)";
    panel.equalScale = true;
    for (Drawn& d : drawn) panel.triangles.push_back(d.triangle);
    return panel;
}

}  // namespace

Figure ModelPreviewFigure(const ImportedModel& model, const std::string& source) {
    const auto triangles = PlacedTriangles(model);
    Figure figure;
    figure.title = "Preview of " + source + ": " + std::to_string(model.vertexCount()) +
                   " vertices, " + std::to_string(model.triangleCount()) + " triangles";
    figure.sideBySide = true;
    figure.height = 620;
    // Front: from +z looking along −z, the engine's x then runs to the left. Side: from −x
    // looking along +x, z runs to the left.
    Panel front = View(triangles, {0, 0, -1}, "\u2212x (m), front view from +z");
    Panel side = View(triangles, {1, 0, 0}, "\u2212z (m), side view from \u2212x");
    side.swatches = {{"front faces, lit", kFrontFaceColour},
                     {"back faces (inside out?)", kBackFaceColour}};
    figure.panels = {std::move(front), std::move(side)};
    return figure;
}

}  // namespace app
