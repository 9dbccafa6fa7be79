// The humanoid bones of a VRM avatar, read from its file: VRMC_vrm (VRM 1.0) or the VRM
// extension (VRM 0.x).
#pragma once

#include <tiny_gltf.h>

#include <map>
#include <string>

namespace app {

// Bone name (hips, spine, head, ...) -> node. Empty when the model has no humanoid. Throws
// WorkError naming the bone for a node that does not exist and for a bone given twice.
std::map<std::string, int> ReadHumanoid(const tinygltf::Model& model);

}  // namespace app
