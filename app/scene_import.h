// Importing a glTF model's scene: every node that draws a mesh placed as it is drawn.
#pragma once

#include <tiny_gltf.h>

#include "app/imported_model.h"
#include "engine/engine.h"

namespace app {

// Converts the meshes the placement needs and places them. Primitives that are not made of
// triangles are left out with a note. Throws WorkError naming the node, mesh, primitive or accessor
// concerned when the model cannot be converted, and when it leaves nothing to draw.
ImportedModel ImportModel(const tinygltf::Model& model, Placement placement = Placement::Scene,
                          engine::ParallelOptions options = {},
                          engine::Variant variant = engine::Variant::Dispatcher);
}  // namespace app
