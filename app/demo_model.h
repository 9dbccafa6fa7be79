// A small glTF model made here for the demo: a ribbon drawn as a triangle strip, a disk drawn as an
// indexed triangle fan and a box drawn as an indexed triangle list, with normals and texture
// coordinates, so that one import exercises every topology path.
#pragma once

#include <tiny_gltf.h>

#include <string>

namespace app {

tinygltf::Model MakeDemoModel();

// Writes the model as .gltf with its buffer embedded; throws WorkError.
void WriteGltf(const tinygltf::Model& model, const std::string& path);

}  // namespace app
