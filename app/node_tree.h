// The node hierarchy of a glTF model, checked: glTF nodes form disjoint trees; and each node's
// pose relative to its parent.
#pragma once

#include <tiny_gltf.h>

#include <vector>

#include "frame/records.h"

namespace app {

// A node's pose relative to its parent, in the file's coordinates.
struct NodePose {
    jobcore::Vector3 translation{0.0f, 0.0f, 0.0f};
    jobcore::Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    jobcore::Vector3 scale{1.0f, 1.0f, 1.0f};
};

// The node's translation, rotation (normalized) and scale, or its matrix taken apart (a mirroring
// matrix keeps the mirror in its x scale). Throws WorkError naming the node for values that are
// not finite, of the wrong count, a zero rotation and a matrix that flattens space.
NodePose LocalPoseOf(const tinygltf::Model& model, int node);

// Each node's parent, or -1 for a root. Throws WorkError naming the node for a child that does not
// exist, a node with two parents and a cycle.
std::vector<int> NodeParents(const tinygltf::Model& model);

// The nodes in an order where every parent comes before its children (roots in node order, then
// depth first). parents as NodeParents returns them.
std::vector<int> ParentsFirst(const tinygltf::Model& model, const std::vector<int>& parents);

}  // namespace app
