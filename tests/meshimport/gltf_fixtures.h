// Small glTF models made in the tests: typed arrays become accessors of one buffer, meshes and
// nodes are added as the test needs them, and the model is saved as glTF JSON or binary glTF
// with tinygltf's writer.
#pragma once

#include <tiny_gltf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace meshimport_test {

class GltfFixture {
  public:
    GltfFixture() {
        model.asset.version = "2.0";
        model.buffers.resize(1);
    }

    // Appends values as one accessor of `type` (TINYGLTF_TYPE_VEC3, ...) over its own buffer view.
    template <class T>
    int Accessor(const std::vector<T>& values, int componentType, int type,
                 bool normalized = false) {
        std::vector<unsigned char>& buffer = model.buffers[0].data;
        while (buffer.size() % 4 != 0) buffer.push_back(0);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = buffer.size();
        view.byteLength = values.size() * sizeof(T);
        buffer.resize(buffer.size() + view.byteLength);
        std::memcpy(buffer.data() + view.byteOffset, values.data(), view.byteLength);
        model.bufferViews.push_back(view);
        tinygltf::Accessor accessor;
        accessor.bufferView = static_cast<int>(model.bufferViews.size()) - 1;
        accessor.componentType = componentType;
        accessor.type = type;
        accessor.normalized = normalized;
        accessor.count = values.size() / tinygltf::GetNumComponentsInType(type);
        model.accessors.push_back(accessor);
        return static_cast<int>(model.accessors.size()) - 1;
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

// A cube of edge 1 around the origin: four vertices per face with the face's outward normal and
// texture coordinates, two triangles per face counter-clockwise seen from outside (glTF's front
// faces). Returns the primitive.
inline tinygltf::Primitive AddBox(GltfFixture& fixture) {
    std::vector<float> positions, normals, uv;
    std::vector<uint16_t> indices;
    const float faceNormals[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                     {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (const auto& n : faceNormals) {
        // u across the face, v = n × u: u × v = n, so the corners below run counter-clockwise
        // seen from outside.
        const float u[3] = {n[0] == 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, 0.0f};
        const float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2],
                            n[0] * u[1] - n[1] * u[0]};
        const uint16_t first = static_cast<uint16_t>(positions.size() / 3);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            for (int k = 0; k < 3; ++k)
                positions.push_back(0.5f * (n[k] + c[0] * u[k] + c[1] * v[k]));
            normals.insert(normals.end(), {n[0], n[1], n[2]});
            uv.insert(uv.end(), {(c[0] + 1) / 2, (c[1] + 1) / 2});
        }
        indices.insert(indices.end(), {first, uint16_t(first + 1), uint16_t(first + 2), first,
                                       uint16_t(first + 2), uint16_t(first + 3)});
    }
    return Primitive(
        {{"POSITION", fixture.Floats(positions, TINYGLTF_TYPE_VEC3)},
         {"NORMAL", fixture.Floats(normals, TINYGLTF_TYPE_VEC3)},
         {"TEXCOORD_0", fixture.Floats(uv, TINYGLTF_TYPE_VEC2)}},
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
