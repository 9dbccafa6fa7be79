// The node hierarchy of a glTF model, checked: glTF nodes form disjoint trees.
#pragma once

#include <tiny_gltf.h>

#include <vector>

namespace app {

// Each node's parent, or -1 for a root. Throws WorkError naming the node for a child that does not
// exist, a node with two parents and a cycle.
std::vector<int> NodeParents(const tinygltf::Model& model);

// The nodes in an order where every parent comes before its children (roots in node order, then
// depth first). parents as NodeParents returns them.
std::vector<int> ParentsFirst(const tinygltf::Model& model, const std::vector<int>& parents);

}  // namespace app
