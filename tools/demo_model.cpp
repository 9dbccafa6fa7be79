/*
 * Builds a small glTF model in memory: one node and one mesh holding three primitives that share a
 * single buffer, namely a triangle strip without indices, a fan with 16-bit indices and a list
 * with 8-bit indices. It then writes such a model as a standalone .gltf file. AddAccessor is the
 * only way data enters the buffer: each call pads it, appends the bytes as a new view and adds an
 * accessor. AddPrimitive calls it three times per primitive, for position, normal and texture
 * coordinate. MakeDemoModel creates buffers[0] and meshes[0] before the first primitive, since
 * both helpers index them directly.
 */
#include "tools/demo_model.h"

#include <cmath>
#include <cstring>

#include "tools/command_line.h"
#include "tools/output_file.h"

namespace tools {

namespace {

// Appends values to the model's one buffer as a view and an accessor; returns the accessor.
template <class T>
int AddAccessor(tinygltf::Model& model, const std::vector<T>& values, int componentType, int type,
                int count, int target) {
    auto& buffer = model.buffers[0].data;
    while (buffer.size() % 4 != 0) buffer.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = buffer.size();
    // The byte length comes from the vector's size; count is given separately and must match it.
    view.byteLength = values.size() * sizeof(T);
    view.target = target;
    buffer.resize(buffer.size() + view.byteLength);
    std::memcpy(buffer.data() + view.byteOffset, values.data(), view.byteLength);
    model.bufferViews.push_back(view);
    tinygltf::Accessor accessor;
    accessor.bufferView = static_cast<int>(model.bufferViews.size()) - 1;
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = count;
    // Bounds are computed only for float vec3 data, which here means positions and normals; glTF
    // requires them on POSITION.
    if (type == TINYGLTF_TYPE_VEC3 && componentType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
        // Starts at ±1e30 so the first value replaces both extremes.
        accessor.minValues = {1e30, 1e30, 1e30};
        accessor.maxValues = {-1e30, -1e30, -1e30};
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k) {
                const double v = static_cast<double>(values[3 * i + k]);
                accessor.minValues[k] = std::min(accessor.minValues[k], v);
                accessor.maxValues[k] = std::max(accessor.maxValues[k], v);
            }
    }
    model.accessors.push_back(accessor);
    return static_cast<int>(model.accessors.size()) - 1;
}

struct Vertices {
    std::vector<float> positions, normals, uv;
    // Appends one vertex to all three arrays together, so they always hold the same vertex count.
    void Add(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
        positions.insert(positions.end(), {x, y, z});
        normals.insert(normals.end(), {nx, ny, nz});
        uv.insert(uv.end(), {u, v});
    }
};

void AddPrimitive(tinygltf::Model& model, const Vertices& vertices, int mode, int indicesAccessor) {
    // The vertex count is the position floats divided by 3; the normal and uv arrays match because
    // Add fills them together.
    const int count = static_cast<int>(vertices.positions.size() / 3);
    tinygltf::Primitive primitive;
    primitive.mode = mode;
    primitive.indices = indicesAccessor;
    primitive.attributes["POSITION"] =
        AddAccessor(model, vertices.positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                    count, TINYGLTF_TARGET_ARRAY_BUFFER);
    primitive.attributes["NORMAL"] =
        AddAccessor(model, vertices.normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                    count, TINYGLTF_TARGET_ARRAY_BUFFER);
    primitive.attributes["TEXCOORD_0"] =
        AddAccessor(model, vertices.uv, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, count,
                    TINYGLTF_TARGET_ARRAY_BUFFER);
    model.meshes[0].primitives.push_back(primitive);
}

}  // namespace

tinygltf::Model MakeDemoModel() {
    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "jobcore-run demo";
    model.buffers.resize(1);
    model.meshes.resize(1);
    model.meshes[0].name = "demo";
    constexpr float kPi = 3.14159265f;

    // A ribbon bending upward, as a strip without indices.
    Vertices ribbon;
    // 17 pairs give 34 vertices, which the strip turns into 32 triangles. x runs from -1 to 1, z
    // is ±0.2, and y = 0.3 sin(πs) peaks at 0.3 at s = 0.5.
    for (int i = 0; i <= 16; ++i) {
        const float s = i / 16.0f, y = 0.3f * std::sin(kPi * s);
        ribbon.Add(-1 + 2 * s, y, -0.2f, 0, 1, 0, s, 0);
        ribbon.Add(-1 + 2 * s, y, 0.2f, 0, 1, 0, s, 1);
    }
    // An index accessor of -1 leaves the strip without indices.
    AddPrimitive(model, ribbon, TINYGLTF_MODE_TRIANGLE_STRIP, -1);

    // A disk facing +y, as a fan around its centre with 16-bit indices.
    Vertices disk;
    // Centre vertex 0 at height 0.8, followed by 25 rim vertices. The first and last rim vertices
    // share one angle so the fan closes, giving 26 indices and 24 triangles.
    disk.Add(0, 0.8f, 0, 0, 1, 0, 0.5f, 0.5f);
    std::vector<uint16_t> fan = {0};
    for (int i = 0; i <= 24; ++i) {
        const float a = 2 * kPi * i / 24;
        // With z = -sin a, the rim runs counter-clockwise seen from +y, so the fan faces up like
        // its normal.
        disk.Add(0.5f * std::cos(a), 0.8f, -0.5f * std::sin(a), 0, 1, 0, 0.5f + 0.5f * std::cos(a),
                 0.5f - 0.5f * std::sin(a));
        fan.push_back(static_cast<uint16_t>(i + 1));
    }
    const int fanIndices =
        AddAccessor(model, fan, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR,
                    static_cast<int>(fan.size()), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    AddPrimitive(model, disk, TINYGLTF_MODE_TRIANGLE_FAN, fanIndices);

    // A box below, as a list with 8-bit indices: four vertices per face, counter-clockwise outside.
    Vertices box;
    std::vector<uint8_t> list;
    const float normals[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                 {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (const auto& n : normals) {
        // Two axes across the face: u perpendicular to the normal and v = n × u, so u × v = n and
        // the corners below run counter-clockwise seen from outside.
        const float u[3] = {n[0] == 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, 0.0f};
        const float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2],
                            n[0] * u[1] - n[1] * u[0]};
        // The face's first vertex index; 6 faces of 4 vertices fit in 8-bit indices.
        const uint8_t first = static_cast<uint8_t>(box.positions.size() / 3);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        // Each corner is 0.25n ± 0.25u ± 0.25v, giving a cube of side 0.5 centred at y = -0.6. For
        // n = (0,0,1), u = (1,0,0) and v = (0,1,0); for n = (1,0,0), u = (0,1,0) and v = (0,0,1).
        // The uv maps corner coordinates -1..1 to 0..1.
        for (const auto& c : corners)
            box.Add(0.25f * (n[0] + c[0] * u[0] + c[1] * v[0]),
                    -0.6f + 0.25f * (n[1] + c[0] * u[1] + c[1] * v[1]),
                    0.25f * (n[2] + c[0] * u[2] + c[1] * v[2]), n[0], n[1], n[2], (c[0] + 1) / 2,
                    (c[1] + 1) / 2);
        // Two triangles per quad, (0,1,2) and (0,2,3), keeping the corners' winding.
        list.insert(list.end(), {first, uint8_t(first + 1), uint8_t(first + 2), first,
                                 uint8_t(first + 2), uint8_t(first + 3)});
    }
    const int listIndices =
        AddAccessor(model, list, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_SCALAR,
                    static_cast<int>(list.size()), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    AddPrimitive(model, box, TINYGLTF_MODE_TRIANGLES, listIndices);

    // One node shows mesh 0 and is the only root of scene 0, the default scene.
    model.nodes.resize(1);
    model.nodes[0].mesh = 0;
    model.scenes.resize(1);
    model.scenes[0].nodes = {0};
    model.defaultScene = 0;
    return model;
}

void WriteGltf(const tinygltf::Model& model, const std::string& path) {
    // The file is committed after the writer has run; a false return from the writer goes to Fail
    // first.
    OutputFile file(path);
    tinygltf::TinyGLTF writer;
    // Buffers are embedded as data URIs: the file stands alone.
    if (!writer.WriteGltfSceneToStream(&model, file.stream(), /*prettyPrint=*/true,
                                       /*writeBinary=*/false))
        file.Fail(0);
    file.Commit();
}

}  // namespace tools
