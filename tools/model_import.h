// Importing a glTF model the way the application's importer does: every primitive's accessors
// and indices converted into the engine's layout by the library's mesh-import jobs, on the engine's
// workers. Positions and normals are mirrored in x, texture v is flipped, every primitive (list,
// strip or fan, with or without an index array) becomes a triangle list with reversed winding, and
// skin influences are sorted and rescaled.
#pragma once

#include <tiny_gltf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "meshimport/job_records.h"

namespace tools {

// An accessor's elements as they lie in their buffer.
struct AccessorView {
    const uint8_t* data = nullptr;
    int32_t stride = 0;  // bytes from one element to the next
    int32_t count = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;
};

struct ImportedPrimitive {
    int mode = TINYGLTF_MODE_TRIANGLES;  // of the source
    int32_t vertexCount = 0;
    std::vector<float> positions;                                // 3 per vertex
    std::vector<float> normals;                                  // 3 per vertex, or empty
    std::vector<float> texCoords0;                               // 2 per vertex, or empty
    std::vector<float> texCoords1;                               // 2 per vertex, or empty
    std::vector<int32_t> triangles;                              // 3 per triangle
    std::vector<jobcore::meshimport::SkinInfluence> influences;  // one per vertex, or empty
};

struct ImportedModel {
    std::vector<ImportedPrimitive> primitives;
    int32_t vertexCount() const;
    int32_t triangleCount() const;
};

// Reads a .gltf or .glb file (images are not decoded). Throws WorkError naming the file.
tinygltf::Model LoadGltf(const std::string& path);

// The view of an accessor; throws WorkError for a sparse accessor or one outside its buffer.
AccessorView ViewOf(const tinygltf::Model& model, int accessor);

// Converts one primitive. Throws WorkError for a mode other than triangles, strip or fan, or an
// attribute type the importer does not take.
ImportedPrimitive ImportPrimitive(const tinygltf::Model& model,
                                  const tinygltf::Primitive& primitive,
                                  engine::ParallelOptions options = {},
                                  engine::Variant variant = engine::Variant::Dispatcher);

ImportedModel ImportModel(const tinygltf::Model& model, engine::ParallelOptions options = {},
                          engine::Variant variant = engine::Variant::Dispatcher);

// Writes the model as Wavefront OBJ in the engine's space (as converted). Throws WorkError.
void WriteObj(const std::string& path, const ImportedModel& model);

}  // namespace tools
