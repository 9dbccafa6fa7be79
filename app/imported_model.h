// A glTF model as the application's importer converts it (primitive_import.h, scene_import.h):
// every primitive's accessors and indices converted into the engine's layout by the library's
// mesh-import jobs, on the engine's workers. Positions and normals are mirrored in x, texture v is
// flipped, every primitive (list, strip or fan, with or without an index array) becomes a triangle
// list with reversed winding, and skin influences are sorted and rescaled.
//
// The scene is kept as it is drawn: each node that draws a mesh becomes an instance carrying its
// world transform (or, for a skinned mesh, its skin's joint matrices, kept once per skin however
// many nodes draw with it), mirrored into the engine's axes like the vertices, so that the
// converted vertices placed by it are the mirror image of the source vertices placed by the
// source transform. What is kept grows with what the file holds, never with a product of its
// counts (nodes × joints, nodes × vertices).
#pragma once

#include <tiny_gltf.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "meshimport/job_records.h"

namespace app {

struct ImportedPrimitive {
    int source = -1;                     // its index among the mesh's primitives in the file
    int mode = TINYGLTF_MODE_TRIANGLES;  // of the source
    int32_t vertexCount = 0;
    std::vector<float> positions;                                // 3 per vertex
    std::vector<float> normals;                                  // 3 per vertex, or empty
    std::vector<float> texCoords0;                               // 2 per vertex, or empty
    std::vector<float> texCoords1;                               // 2 per vertex, or empty
    std::vector<int32_t> triangles;                              // 3 per triangle
    std::vector<jobcore::meshimport::SkinInfluence> influences;  // one per vertex, or empty
};

// A mesh of the file with its triangle primitives converted.
struct ImportedMesh {
    int source = -1;   // its index in the file
    std::string name;  // its name, or "mesh<index>" when it has none
    std::vector<ImportedPrimitive> primitives;
};

// A 4 × 4 matrix of floats, column-major (element m[4 * column + row]), as glTF and the engine
// store them.
using Matrix4 = std::array<float, 16>;

// One drawing of a mesh, in the engine's space.
struct MeshInstance {
    std::string name;  // "<node>/<mesh>" in the scene, the mesh's name in mesh space
    size_t mesh = 0;   // into ImportedModel::meshes
    // The node's world transform. Places the primitives without skin influences.
    Matrix4 transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A skinned node: its skin, into ImportedModel::skins; -1 for a node without one. A vertex
    // with influences is placed by the weighted sum of the skin's joint matrices (the node's own
    // transform does not apply to it, as glTF draws skinned meshes).
    int skin = -1;
};

// Where the converted meshes are put.
enum class Placement {
    Scene,      // every node of the scene that draws a mesh, with its world transform
    MeshSpace,  // every mesh of the file once, as it lies in its own space
};

struct ImportedModel {
    std::vector<ImportedMesh> meshes;
    std::vector<MeshInstance> instances;
    // Per skin that a node draws with: per joint, the joint's world transform times its inverse
    // bind matrix.
    std::vector<std::vector<Matrix4>> skins;
    // What was left out, one line each ("mesh 0 'Wire', primitive 1: lines (mode 1) are not
    // triangles; skipped").
    std::vector<std::string> notes;
    // The joint matrices that place the instance's skinned vertices; empty without a skin.
    const std::vector<Matrix4>& JointsOf(const MeshInstance& instance) const;
    // As written: every instance's vertices and triangles.
    int64_t vertexCount() const;
    int64_t triangleCount() const;
    bool hasSkinWeights() const;
};
}  // namespace app
