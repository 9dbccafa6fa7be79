// Building small glTF models in code, for the demo's model and the importer's test fixtures:
// typed arrays appended to the model's first buffer as accessors, and vertices gathered per
// attribute, with a box as the common shape.
#pragma once

#include <tiny_gltf.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace app {

// Appends values to the model's first buffer (made when there is none) as one accessor of `type`
// (TINYGLTF_TYPE_VEC3, ...) over a buffer view of its own, 4-byte aligned; returns the accessor.
// Float VEC3 accessors get their bounds, which glTF requires of positions.
template <class T>
int AddAccessor(tinygltf::Model& model, const std::vector<T>& values, int componentType, int type,
                bool normalized = false, int target = 0) {
    if (model.buffers.empty()) model.buffers.resize(1);
    std::vector<unsigned char>& buffer = model.buffers[0].data;
    while (buffer.size() % 4 != 0) buffer.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = buffer.size();
    view.byteLength = values.size() * sizeof(T);
    view.target = target;
    buffer.resize(buffer.size() + view.byteLength);
    std::memcpy(buffer.data() + view.byteOffset, values.data(), view.byteLength);
    model.bufferViews.push_back(view);
    tinygltf::Accessor accessor;
    accessor.bufferView = static_cast<int>(model.bufferViews.size()) - 1;
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.normalized = normalized;
    accessor.count = values.size() / tinygltf::GetNumComponentsInType(type);
    if constexpr (std::is_same_v<T, float>) {
        if (type == TINYGLTF_TYPE_VEC3 && !values.empty()) {
            accessor.minValues = {values[0], values[1], values[2]};
            accessor.maxValues = accessor.minValues;
            for (size_t i = 0; i < values.size(); ++i) {
                accessor.minValues[i % 3] = std::min(accessor.minValues[i % 3], double(values[i]));
                accessor.maxValues[i % 3] = std::max(accessor.maxValues[i % 3], double(values[i]));
            }
        }
    }
    model.accessors.push_back(accessor);
    return static_cast<int>(model.accessors.size()) - 1;
}

// Vertices with a position, a normal and a texture coordinate each.
struct Vertices {
    std::vector<float> positions, normals, uv;
    void Add(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
        positions.insert(positions.end(), {x, y, z});
        normals.insert(normals.end(), {nx, ny, nz});
        uv.insert(uv.end(), {u, v});
    }
    int count() const { return static_cast<int>(positions.size() / 3); }
};

// Appends a box around `centre`, `half` its half edge: four vertices per face with the face's
// outward normal, and the face's two triangles to `triangles`, counter-clockwise seen from
// outside (glTF's front faces).
template <class Index>
void AppendBox(Vertices& vertices, std::vector<Index>& triangles, const float (&centre)[3],
               float half) {
    const float faceNormals[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                     {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (const auto& n : faceNormals) {
        // Two axes across the face: u perpendicular to the normal and v = n × u, so u × v = n and
        // the corners below run counter-clockwise seen from outside.
        const float u[3] = {n[0] == 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, 0.0f};
        const float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2],
                            n[0] * u[1] - n[1] * u[0]};
        const Index first = static_cast<Index>(vertices.count());
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            float p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = centre[k] + half * (n[k] + c[0] * u[k] + c[1] * v[k]);
            vertices.Add(p[0], p[1], p[2], n[0], n[1], n[2], (c[0] + 1) / 2, (c[1] + 1) / 2);
        }
        triangles.insert(triangles.end(), {first, Index(first + 1), Index(first + 2), first,
                                           Index(first + 2), Index(first + 3)});
    }
}

}  // namespace app
