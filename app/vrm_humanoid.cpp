/*
 * Maps each humanoid bone name of a VRM model to its node index. VRMC_vrm is read when present,
 * and the VRM 0.x extension is read only otherwise. Both branches require a numeric node inside
 * the model's node list and throw WorkError with the bone named in the message.
 */
#include "app/vrm_humanoid.h"

#include "app/errors.h"
#include "app/vrm_json.h"

namespace app {

std::map<std::string, int> ReadHumanoid(const tinygltf::Model& model) {
    using vrm_json::Member;
    const int nodeCount = static_cast<int>(model.nodes.size());
    std::map<std::string, int> bones;
    if (const auto vrm1 = model.extensions.find("VRMC_vrm"); vrm1 != model.extensions.end()) {
        // VRM 1.0: {"humanBones": {"hips": {"node": 1}, ...}}
        const tinygltf::Value& humanBones = Member(Member(vrm1->second, "humanoid"), "humanBones");
        // VRM 1.0 keeps bones as the keys of one JSON object, so a name cannot occur twice here
        // and no duplicate check is made.
        for (const std::string& name : humanBones.Keys()) {
            const std::string where = "VRMC_vrm humanoid: bone " + name;
            const tinygltf::Value& bone = Member(humanBones, name);
            if (!Member(bone, "node").IsNumber()) throw WorkError(where + ": has no node");
            bones[name] = vrm_json::NodeIndex(bone, "node", 0, nodeCount, where);
        }
        return bones;
    }
    if (const auto vrm0 = model.extensions.find("VRM"); vrm0 != model.extensions.end()) {
        // VRM 0.x: {"humanBones": [{"bone": "hips", "node": 1}, ...]}
        const tinygltf::Value& humanoid = Member(vrm0->second, "humanoid");
        const size_t count = vrm_json::ArrayLength(humanoid, "humanBones", "VRM humanoid");
        for (size_t k = 0; k < count; ++k) {
            // ArrayLength has already proved humanBones an array of count elements, so Get(k)
            // stays in range on every pass.
            const tinygltf::Value& bone = Member(humanoid, "humanBones").Get(static_cast<int>(k));
            const std::string name = vrm_json::Text(bone, "bone");
            const std::string where =
                "VRM humanoid: bone " + std::to_string(k) + (name.empty() ? "" : " '" + name + "'");
            if (name.empty()) throw WorkError(where + ": has no bone name");
            if (!Member(bone, "node").IsNumber()) throw WorkError(where + ": has no node");
            const int node = vrm_json::NodeIndex(bone, "node", 0, nodeCount, where);
            // emplace keeps the first node for a name and reports false for a later one; for
            // example, two entries both naming "hips" throw on the second.
            if (!bones.emplace(name, node).second)
                throw WorkError(where + ": the bone " + name + " is given twice");
        }
    }
    // With neither extension present, the map comes back empty.
    return bones;
}

}  // namespace app
