// Writing an imported model: the OBJ of its instances, each vertex placed by its instance's
// transform or its skin, and the CSV of its skin influences.
#include "app/obj_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "app/output_file.h"
#include "app/vertex_placement.h"

namespace app {

namespace {

// Text gathered into large pieces before it goes to the file: the OBJ of a large model has
// millions of short lines. Numbers are written in the shortest form that reads back as the same
// float, so nothing of the converted values is lost. A piece that does not arrive ends the
// writing at once, with the reason.
class TextOut {
  public:
    explicit TextOut(OutputFile& file) : file_(file) {}

    TextOut& operator<<(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= kPiece) Flush();
        return *this;
    }
    TextOut& operator<<(char c) { return *this << std::string_view(&c, 1); }
    template <class T>
    requires std::is_arithmetic_v<T> TextOut& operator<<(T value) {
        char digits[32];
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        return *this << std::string_view(digits, written.ptr - digits);
    }

    // Refuses the file: nothing of it is kept.
    [[noreturn]] void Refuse(const std::string& reason) { file_.Fail(reason); }

    void Flush() {
        if (!file_.stream().write(buffer_.data(), static_cast<std::streamsize>(buffer_.size())))
            file_.Fail();
        buffer_.clear();
    }

  private:
    static constexpr size_t kPiece = 1 << 20;
    OutputFile& file_;
    std::string buffer_;
};

// How many v, vt and vn lines the file holds so far: OBJ numbers each kind from 1 across the
// whole file, and a primitive without texture coordinates or normals adds none of them.
struct ObjCounts {
    int64_t positions = 0, texCoords = 0, normals = 0;
};

bool AllFinite(const float* values, size_t count) {
    return std::all_of(values, values + count, [](float value) { return std::isfinite(value); });
}

// Why a vertex of the model has no place, checked before anything is written: a node whose world
// transform (or a joint's matrix) overflows float places its vertices at inf or NaN, and a
// skinned vertex whose weights are all 0 (or sum to less) would be put at the origin. Empty when
// every instance can place its vertices.
std::string UnplacedVertices(const ImportedModel& model) {
    for (const MeshInstance& instance : model.instances) {
        const ImportedMesh& mesh = model.meshes[instance.mesh];
        const std::vector<Matrix4>& joints = model.JointsOf(instance);
        for (const ImportedPrimitive& primitive : mesh.primitives) {
            if (joints.empty() || primitive.influences.empty()) {
                if (!AllFinite(instance.transform.data(), instance.transform.size()))
                    return instance.name + ": the node's world transform overflows float";
                continue;
            }
            for (size_t v = 0; v < primitive.influences.size(); ++v) {
                const jobcore::meshimport::SkinInfluence& influence = primitive.influences[v];
                const std::string vertex = instance.name + ": vertex " + std::to_string(v) +
                                           " of mesh " + std::to_string(mesh.source) +
                                           ", primitive " + std::to_string(primitive.source);
                const float* w = influence.weights;
                if (!(double{w[0]} + w[1] + w[2] + w[3] > 0))
                    return vertex + ": its skin weights are all 0, no joint places it";
                for (int k = 0; k < 4; ++k)
                    if (w[k] != 0 && !AllFinite(joints[influence.joints[k]].data(), 16))
                        return vertex + ": the matrix of joint " +
                               std::to_string(influence.joints[k]) + " overflows float";
            }
        }
    }
    return {};
}

// Writes the primitive's vertices as the instance places them, and its triangles. A vertex that
// would be written as inf or NaN refuses the whole file.
void WritePrimitive(TextOut& text, const MeshInstance& instance, const std::vector<Matrix4>& joints,
                    int meshSource, const ImportedPrimitive& primitive, ObjCounts& written) {
    const bool skinned = !joints.empty() && !primitive.influences.empty();
    const bool uv = !primitive.texCoords0.empty(), normal = !primitive.normals.empty();
    const VertexPlacement rigid = PlacementOf(ToDouble(instance.transform));
    std::vector<bool> mirrors(skinned ? primitive.vertexCount : 0);
    VertexPlacement blended;
    const auto vertex = [&](int32_t v) {
        return instance.name + ": vertex " + std::to_string(v) + " of mesh " +
               std::to_string(meshSource) + ", primitive " + std::to_string(primitive.source);
    };
    for (int32_t v = 0; v < primitive.vertexCount; ++v) {
        if (skinned) {
            blended = PlacementOf(Blend(joints, primitive.influences[v]));
            mirrors[v] = blended.mirrors;
        }
        const VertexPlacement& place = skinned ? blended : rigid;
        const auto p = place.Position(&primitive.positions[3 * v]);
        const auto n = normal ? place.Normal(&primitive.normals[3 * v]) : std::array<float, 3>{};
        if (!AllFinite(p.data(), 3) || !AllFinite(n.data(), 3))
            text.Refuse(vertex(v) + ": placed by " +
                        (skinned ? "its joints" : "the node's world transform") +
                        ", it lies beyond the float range");
        text << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
        if (uv)
            text << "vt " << primitive.texCoords0[2 * v] << ' ' << primitive.texCoords0[2 * v + 1]
                 << '\n';
        if (normal) text << "vn " << n[0] << ' ' << n[1] << ' ' << n[2] << '\n';
    }
    for (size_t t = 0; t + 2 < primitive.triangles.size(); t += 3) {
        int32_t corners[3] = {primitive.triangles[t], primitive.triangles[t + 1],
                              primitive.triangles[t + 2]};
        // A skinned triangle turns with the transform at its first corner.
        if (skinned ? bool(mirrors[corners[0]]) : rigid.mirrors) std::swap(corners[1], corners[2]);
        text << 'f';
        for (int32_t corner : corners) {
            text << ' ' << written.positions + corner + 1;
            if (uv || normal) text << '/';
            if (uv) text << written.texCoords + corner + 1;
            if (normal) text << '/' << written.normals + corner + 1;
        }
        text << '\n';
    }
    written.positions += primitive.vertexCount;
    if (uv) written.texCoords += primitive.vertexCount;
    if (normal) written.normals += primitive.vertexCount;
}

}  // namespace

void WriteObj(const std::string& path, const ImportedModel& model) {
    OutputFile file(path);
    if (const std::string unplaced = UnplacedVertices(model); !unplaced.empty())
        file.Fail(unplaced);
    TextOut text(file);
    text << "# converted to the engine's space: x mirrored, texture v flipped, winding reversed\n";
    ObjCounts written;
    for (const MeshInstance& instance : model.instances) {
        text << "o " << instance.name << '\n';
        const ImportedMesh& mesh = model.meshes[instance.mesh];
        for (const ImportedPrimitive& primitive : mesh.primitives)
            WritePrimitive(text, instance, model.JointsOf(instance), mesh.source, primitive,
                           written);
    }
    text.Flush();
    file.Commit();
}

void WriteSkinWeightsCsv(const std::string& path, const ImportedModel& model) {
    OutputFile file(path);
    TextOut text(file);
    text << "mesh,primitive,vertex,joint0,joint1,joint2,joint3,weight0,weight1,weight2,weight3\n";
    for (const ImportedMesh& mesh : model.meshes)
        for (const ImportedPrimitive& primitive : mesh.primitives)
            for (size_t v = 0; v < primitive.influences.size(); ++v) {
                const jobcore::meshimport::SkinInfluence& influence = primitive.influences[v];
                text << mesh.source << ',' << primitive.source << ',' << v;
                for (uint32_t joint : influence.joints) text << ',' << joint;
                for (float weight : influence.weights) text << ',' << weight;
                text << '\n';
            }
    text.Flush();
    file.Commit();
}

}  // namespace app
