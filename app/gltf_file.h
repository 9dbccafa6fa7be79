// Reading glTF 2.0 files as the importer takes them.
#pragma once

#include <tiny_gltf.h>

#include <string>

namespace app {

// Reads a glTF 2.0 model: binary glTF (recognised by its content, whatever the file is named) or
// glTF JSON, with the buffers it names beside it (images are not read). Throws WorkError ("cannot
// read the model PATH: reason") for a file that cannot be read, a file that is not glTF 2.0, and
// a model that requires an extension the importer cannot honour (Draco compression among them).
tinygltf::Model LoadGltf(const std::string& path);
}  // namespace app
