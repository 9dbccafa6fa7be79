#include "app/node_tree.h"

#include <string>

#include "app/errors.h"
#include "app/vrm_json.h"

namespace app {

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
    for (int node = static_cast<int>(parents.size()) - 1; node >= 0; --node)
        if (parents[node] < 0) pending.push_back(node);
    while (!pending.empty()) {
        const int node = pending.back();
        pending.pop_back();
        order.push_back(node);
        const auto& children = model.nodes[node].children;
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back(*child);
    }
    return order;
}

}  // namespace app
