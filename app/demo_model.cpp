/*
 * Builds an in-memory glTF model of one mesh whose three primitives each use a different topology
 * and index width, and writes it out as a standalone .gltf file. MakeDemoModel fills vertex lists
 * with Vertices and turns each into position, normal and texture-coordinate accessors through
 * AddPrimitive. It adds an index accessor wherever a primitive uses indices. WriteGltf then
 * streams the finished model into an OutputFile, which is committed only after tinygltf reports
 * success.
 */
#include "app/demo_model.h"

#include <cmath>
#include <cstring>

#include "app/errors.h"
#include "app/gltf_building.h"
#include "app/output_file.h"

namespace app {

namespace {

// Each primitive gets its own three vertex accessors and is appended to mesh 0, so the model must
// already hold one mesh. An indices value of -1 leaves the primitive unindexed.
void AddPrimitive(tinygltf::Model& model, const Vertices& vertices, int mode, int indicesAccessor) {
    tinygltf::Primitive primitive;
    primitive.mode = mode;
    primitive.indices = indicesAccessor;
    primitive.attributes["POSITION"] =
        AddAccessor(model, vertices.positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                    false, TINYGLTF_TARGET_ARRAY_BUFFER);
    primitive.attributes["NORMAL"] =
        AddAccessor(model, vertices.normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                    false, TINYGLTF_TARGET_ARRAY_BUFFER);
    primitive.attributes["TEXCOORD_0"] =
        AddAccessor(model, vertices.uv, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, false,
                    TINYGLTF_TARGET_ARRAY_BUFFER);
    model.meshes[0].primitives.push_back(primitive);
}

}  // namespace

tinygltf::Model MakeDemoModel() {
    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "jobcore-run demo";
    // The buffer and the mesh exist before any accessor or primitive is added, since AddPrimitive
    // writes into mesh 0.
    model.buffers.resize(1);
    model.meshes.resize(1);
    model.meshes[0].name = "demo";
    constexpr float kPi = 3.14159265f;

    // A ribbon bending upward, as a strip without indices.
    Vertices ribbon;
    // 17 steps give 34 vertices that alternate between the two long edges (z -0.2 and 0.2), so
    // each new vertex closes a strip triangle. s runs 0..1, so x spans -1..1 and the arch peaks at
    // y 0.3 when s is 0.5.
    for (int i = 0; i <= 16; ++i) {
        const float s = i / 16.0f, y = 0.3f * std::sin(kPi * s);
        ribbon.Add(-1 + 2 * s, y, -0.2f, 0, 1, 0, s, 0);
        ribbon.Add(-1 + 2 * s, y, 0.2f, 0, 1, 0, s, 1);
    }
    AddPrimitive(model, ribbon, TINYGLTF_MODE_TRIANGLE_STRIP, -1);

    // A disk facing +y, as a fan around its centre with 16-bit indices.
    Vertices disk;
    disk.Add(0, 0.8f, 0, 0, 1, 0, 0.5f, 0.5f);
    std::vector<uint16_t> fan = {0};
    // i runs to 24 inclusive, so the rim's last vertex repeats the first (angle 2π) and the fan
    // closes. The fan indices are 0 for the centre, then 1..25, 26 in all.
    for (int i = 0; i <= 24; ++i) {
        const float a = 2 * kPi * i / 24;
        disk.Add(0.5f * std::cos(a), 0.8f, -0.5f * std::sin(a), 0, 1, 0, 0.5f + 0.5f * std::cos(a),
                 0.5f - 0.5f * std::sin(a));
        fan.push_back(static_cast<uint16_t>(i + 1));
    }
    const int fanIndices =
        AddAccessor(model, fan, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, false,
                    TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    AddPrimitive(model, disk, TINYGLTF_MODE_TRIANGLE_FAN, fanIndices);

    // A box below, as a list with 8-bit indices: four vertices per face, counter-clockwise outside.
    Vertices box;
    std::vector<uint8_t> list;
    AppendBox(box, list, {0, -0.6f, 0}, 0.25f);
    const int listIndices =
        AddAccessor(model, list, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_SCALAR, false,
                    TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    AddPrimitive(model, box, TINYGLTF_MODE_TRIANGLES, listIndices);

    model.nodes.resize(1);
    model.nodes[0].mesh = 0;
    model.scenes.resize(1);
    model.scenes[0].nodes = {0};
    model.defaultScene = 0;
    return model;
}

void WriteGltf(const tinygltf::Model& model, const std::string& path) {
    OutputFile file(path);
    tinygltf::TinyGLTF writer;
    // Buffers are embedded as data URIs: the file stands alone.
    if (!writer.WriteGltfSceneToStream(&model, file.stream(), /*prettyPrint=*/true,
                                       /*writeBinary=*/false))
        file.Fail();
    file.Commit();
}

}  // namespace app
