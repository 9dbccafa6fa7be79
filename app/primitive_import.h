// Converting one glTF primitive with the library's mesh-import jobs: positions and normals
// mirrored in x, texture v flipped, every triangle primitive made a triangle list with reversed
// winding, skin influences sorted and rescaled.
#pragma once

#include <tiny_gltf.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/imported_model.h"
#include "engine/engine.h"

namespace app {

// An accessor's elements as they lie in their buffer.
struct AccessorView {
    const uint8_t* data = nullptr;
    int32_t stride = 0;  // bytes from one element to the next
    int32_t count = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;
    std::string name;  // "accessor 5 (NORMAL)": what messages call it
};

// The view of an accessor; `role` names its use in messages (e.g. "NORMAL"). Throws WorkError
// naming the accessor for a sparse accessor, one without data, or one that reaches outside its
// buffer.
AccessorView ViewOf(const tinygltf::Model& model, int accessor, std::string_view role = {});

// Converts one primitive. Throws WorkError for a mode other than triangles, strip or fan, an
// attribute type the importer does not take, attributes of different lengths, values that are not
// finite, or an index that names no vertex.
ImportedPrimitive ImportPrimitive(const tinygltf::Model& model,
                                  const tinygltf::Primitive& primitive,
                                  engine::ParallelOptions options = {},
                                  engine::Variant variant = engine::Variant::Dispatcher);

// Refuses an accessor whose type is not `what` the importer takes ("accessor 5 (NORMAL): 3
// normalized unsigned byte components are not a normal type the importer takes").
[[noreturn]] void RefuseType(const AccessorView& accessor, const char* what);

// The glTF mode of a primitive (a primitive without one is a triangle list), whether a mode is made
// of triangles, and how a message says that it is not ("lines (mode 1) are not triangles").
int ModeOf(const tinygltf::Primitive& primitive);
bool IsTriangles(int mode);
std::string NotTriangles(int mode);

}  // namespace app
