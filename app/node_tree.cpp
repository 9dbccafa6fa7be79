/*
 * Builds and checks a glTF node hierarchy, and reads each node's local pose. NodeParents turns
 * every node's children list into one parent per node, rejecting a child index out of range, a
 * node listed by two parents and any cycle. It finds cycles by running ParentsFirst, an iterative
 * depth-first walk from the roots, and flagging nodes it never reaches. LocalPoseOf is
 * independent: it takes a node's matrix apart, or reads its separate translation, rotation and
 * scale.
 */
#include "app/node_tree.h"

#include <cmath>
#include <string>

#include "app/errors.h"
#include "app/vrm_json.h"
#include "engine/engine_math.h"

namespace app {

// For example, if node 2 lists child 5, parents[5] becomes 2, and a later node that also lists 5
// throws.
std::vector<int> NodeParents(const tinygltf::Model& model) {
    const int count = static_cast<int>(model.nodes.size());
    std::vector<int> parents(count, -1);
    for (int parent = 0; parent < count; ++parent)
        for (int child : model.nodes[parent].children) {
            const std::string label = vrm_json::NodeLabel(model, parent);
            if (child < 0 || child >= count)
                throw WorkError(label + ": its child " + std::to_string(child) +
                                " does not exist (there are " + std::to_string(count) + " nodes)");
            if (parents[child] >= 0)
                throw WorkError(vrm_json::NodeLabel(model, child) + " has two parents: " +
                                vrm_json::NodeLabel(model, parents[child]) + " and " + label);
            parents[child] = parent;
        }
    // With one parent each, the nodes that no walk down from a root reaches lie on cycles.
    std::vector<bool> reached(count, false);
    // The walk is safe here: every child index is already valid and each node has at most one
    // parent, so no node is pushed twice. A node on a cycle has a parent, so it is never a root,
    // and no root's walk reaches it.
    for (int node : ParentsFirst(model, parents)) reached[node] = true;
    for (int node = 0; node < count; ++node)
        if (!reached[node])
            throw WorkError(vrm_json::NodeLabel(model, node) +
                            " lies on a cycle: the node hierarchy is not a tree");
    return parents;
}

std::vector<int> ParentsFirst(const tinygltf::Model& model, const std::vector<int>& parents) {
    std::vector<int> order;
    std::vector<int> pending;
    // Roots are pushed in reverse and popped from the back, so the lowest-numbered root is walked
    // first. For roots 0 and 3, pending is [3, 0] and 0 pops first.
    for (int node = static_cast<int>(parents.size()) - 1; node >= 0; --node)
        if (parents[node] < 0) pending.push_back(node);
    while (!pending.empty()) {
        const int node = pending.back();
        pending.pop_back();
        order.push_back(node);
        const auto& children = model.nodes[node].children;
        // Children are pushed in reverse so that the first listed child is visited first.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back(*child);
    }
    return order;
}

NodePose LocalPoseOf(const tinygltf::Model& model, int node) {
    const tinygltf::Node& n = model.nodes[node];
    const std::string where = vrm_json::NodeLabel(model, node);
    // Returns false for an absent (empty) field, which leaves the NodePose default in place.
    auto finite = [&](const std::vector<double>& values, size_t count, const char* what) {
        if (values.empty()) return false;
        if (values.size() != count)
            throw WorkError(where + ": " + what + " must have " + std::to_string(count) +
                            " numbers");
        for (double value : values)
            if (!std::isfinite(value)) throw WorkError(where + ": " + what + " is not finite");
        return true;
    };
    NodePose pose;
    // When a matrix is present it alone decides the pose, and the separate fields are not read.
    if (finite(n.matrix, 16, "matrix")) {
        const std::vector<double>& m = n.matrix;
        const double columns[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
        double scale[3];
        for (int c = 0; c < 3; ++c)
            scale[c] = std::sqrt(columns[c][0] * columns[c][0] + columns[c][1] * columns[c][1] +
                                 columns[c][2] * columns[c][2]);
        const double determinant =
            columns[0][0] * (columns[1][1] * columns[2][2] - columns[2][1] * columns[1][2]) -
            columns[1][0] * (columns[0][1] * columns[2][2] - columns[2][1] * columns[0][2]) +
            columns[2][0] * (columns[0][1] * columns[1][2] - columns[1][1] * columns[0][2]);
        // A zero column length would divide by zero when the rotation is normalized below.
        if (scale[0] == 0.0 || scale[1] == 0.0 || scale[2] == 0.0)
            throw WorkError(where + ": its matrix flattens space (a zero scale)");
        // The mirror goes onto x so that the basis left after dividing by the scales is a proper
        // rotation. For the matrix diag(-1,1,1), scale[0] becomes -1, column 0 becomes (1,0,0),
        // the rotation is the identity and the scale is (-1,1,1).
        if (determinant < 0.0) scale[0] = -scale[0];
        jobcore::Matrix4x4 rotation = engine::math::Identity();
        float* r = rotation.m;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) r[c * 4 + k] = static_cast<float>(columns[c][k] / scale[c]);
        pose.rotation = engine::math::RotationOf(rotation);
        pose.translation = {float(m[12]), float(m[13]), float(m[14])};
        pose.scale = {float(scale[0]), float(scale[1]), float(scale[2])};
        return pose;
    }
    if (finite(n.translation, 3, "translation"))
        pose.translation = {float(n.translation[0]), float(n.translation[1]),
                            float(n.translation[2])};
    if (finite(n.rotation, 4, "rotation")) {
        const std::vector<double>& q = n.rotation;
        const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // The values are already known to be finite, so only an all-zero quaternion fails here.
        // For example, (0,0,0,2) normalizes to (0,0,0,1).
        if (!(length > 0.0)) throw WorkError(where + ": its rotation is zero");
        pose.rotation = {float(q[0] / length), float(q[1] / length), float(q[2] / length),
                         float(q[3] / length)};
    }
    if (finite(n.scale, 3, "scale"))
        pose.scale = {float(n.scale[0]), float(n.scale[1]), float(n.scale[2])};
    // Any field that is absent keeps its default: no translation, the identity rotation and a
    // scale of 1.
    return pose;
}

}  // namespace app
