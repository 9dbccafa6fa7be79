// Small glTF models made in the tests: typed arrays become accessors of one buffer, meshes and
// nodes are added as the test needs them, and the model is saved as glTF JSON or binary glTF
// with tinygltf's writer.
#pragma once

#include <tiny_gltf.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/gltf_building.h"

namespace meshimport_test {

class GltfFixture {
  public:
    GltfFixture() {
        model.asset.version = "2.0";
        model.buffers.resize(1);
    }

    // Appends values as one accessor of `type` (TINYGLTF_TYPE_VEC3, ...).
    template <class T>
    int Accessor(const std::vector<T>& values, int componentType, int type,
                 bool normalized = false) {
        return app::AddAccessor(model, values, componentType, type, normalized);
    }

    int Floats(const std::vector<float>& values, int type) {
        return Accessor(values, TINYGLTF_COMPONENT_TYPE_FLOAT, type);
    }

    int Mesh(const std::string& name, std::vector<tinygltf::Primitive> primitives) {
        tinygltf::Mesh mesh;
        mesh.name = name;
        mesh.primitives = std::move(primitives);
        model.meshes.push_back(mesh);
        return static_cast<int>(model.meshes.size()) - 1;
    }

    int Node(tinygltf::Node node) {
        model.nodes.push_back(std::move(node));
        return static_cast<int>(model.nodes.size()) - 1;
    }

    void Scene(std::vector<int> roots) {
        model.scenes.resize(1);
        model.scenes[0].nodes = std::move(roots);
        model.defaultScene = 0;
    }

    tinygltf::Model model;
};

inline tinygltf::Primitive Primitive(std::map<std::string, int> attributes, int indices = -1,
                                     int mode = TINYGLTF_MODE_TRIANGLES) {
    tinygltf::Primitive primitive;
    primitive.attributes = std::move(attributes);
    primitive.indices = indices;
    primitive.mode = mode;
    return primitive;
}

inline tinygltf::Node MeshNode(const std::string& name, int mesh) {
    tinygltf::Node node;
    node.name = name;
    node.mesh = mesh;
    return node;
}

// A cube of edge 1 around the origin with normals and texture coordinates, its faces
// counter-clockwise seen from outside. Returns the primitive.
inline tinygltf::Primitive AddBox(GltfFixture& fixture) {
    app::Vertices box;
    std::vector<uint16_t> indices;
    app::AppendBox(box, indices, {0, 0, 0}, 0.5f);
    return Primitive(
        {{"POSITION", fixture.Floats(box.positions, TINYGLTF_TYPE_VEC3)},
         {"NORMAL", fixture.Floats(box.normals, TINYGLTF_TYPE_VEC3)},
         {"TEXCOORD_0", fixture.Floats(box.uv, TINYGLTF_TYPE_VEC2)}},
        fixture.Accessor(indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR));
}

// Saves the model with its buffer embedded: glTF JSON, or binary glTF whatever the file's name.
inline void SaveGltf(const tinygltf::Model& model, const std::filesystem::path& path,
                     bool binary = false) {
    std::ofstream out(path, std::ios::binary);
    tinygltf::TinyGLTF writer;
    writer.WriteGltfSceneToStream(&model, out, /*prettyPrint=*/true, binary);
}

}  // namespace meshimport_test
