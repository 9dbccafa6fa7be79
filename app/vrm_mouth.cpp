/*
 * Reads the five vowel expressions of a VRM avatar's mouth as MorphBinds on nodes, picks a vowel
 * for each video frame from a voice analysis, and turns a vowel into one node's morph weights.
 * MouthWeights works from the Mouth that ReadMouth fills, and MouthVowels works from the hops and
 * phoneme names of a VoiceAnalysis. VRM 1.0 binds name nodes and carry weights from 0 to 1. VRM
 * 0.x binds name meshes and carry weights from 0 to 100; they are spread over every node showing
 * that mesh and scaled to 0 to 1, so both generations end in the same shape.
 */
#include "app/vrm_mouth.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/errors.h"
#include "app/vrm_json.h"

namespace app {

namespace {

using vrm_json::Member;

// Uses the same vowel order as kVrm1MouthExpressions: index k in one list and index k in the other
// name the same vowel, which both ReadVrm0Mouth and VowelIndex rely on.
constexpr const char* kVrm0Presets[kMouthVowelCount] = {"a", "i", "u", "e", "o"};

[[noreturn]] void Bad(const std::string& where, const std::string& problem) {
    throw WorkError(where + ": " + problem);
}

// The morph target a bind names, checked against the mesh the node or the bind names.
int MorphOf(const tinygltf::Model& model, const tinygltf::Value& bind, int mesh,
            const std::string& where) {
    // MorphTargetCount throws for a mesh whose primitives disagree before the bind's index is
    // looked at.
    const int count = MorphTargetCount(model, mesh);
    if (count == 0)
        Bad(where,
            "mesh " + std::to_string(mesh) +
                (model.meshes[mesh].name.empty() ? "" : " '" + model.meshes[mesh].name + "'") +
                " has no morph targets");
    // An absent index is refused too, since a null value is not a number.
    return vrm_json::Index(Member(bind, "index"), count, "morph target", where);
}

// VRM 1.0: {"expressions": {"preset": {"aa": {"morphTargetBinds": [{node, index, weight}]}}}}
void ReadVrm1Mouth(const tinygltf::Model& model, const tinygltf::Value& vrm, Mouth& mouth) {
    const tinygltf::Value& preset = Member(Member(vrm, "expressions"), "preset");
    const int nodeCount = static_cast<int>(model.nodes.size());
    for (int vowel = 0; vowel < kMouthVowelCount; ++vowel) {
        const std::string name = kVrm1MouthExpressions[vowel];
        const tinygltf::Value& expression = Member(preset, name);
        // A preset expression that is absent, or is not an object, leaves that vowel empty instead
        // of throwing.
        if (!expression.IsObject()) continue;
        const std::string where = "VRMC_vrm expression " + name;
        MouthExpression read{name, {}};
        const size_t count = vrm_json::ArrayLength(expression, "morphTargetBinds", where);
        for (size_t k = 0; k < count; ++k) {
            const tinygltf::Value& bind =
                Member(expression, "morphTargetBinds").Get(static_cast<int>(k));
            const std::string at = where + ": morphTargetBind " + std::to_string(k);
            // This is checked separately because NodeIndex would otherwise return its fallback 0
            // for an absent node.
            if (!Member(bind, "node").IsNumber()) Bad(at, "has no node");
            const int node = vrm_json::NodeIndex(bind, "node", 0, nodeCount, at);
            // Both mesh checks come before MorphOf, which reads model.meshes at this index for its
            // error text.
            if (model.nodes[node].mesh < 0)
                Bad(at, vrm_json::NodeLabel(model, node) + " shows no mesh");
            if (model.nodes[node].mesh >= static_cast<int>(model.meshes.size()))
                Bad(at, vrm_json::NodeLabel(model, node) + ": its mesh " +
                            std::to_string(model.nodes[node].mesh) + " does not exist");
            const int morph = MorphOf(model, bind, model.nodes[node].mesh, at);
            // An absent weight reads 0; minimum 0 refuses negative weights, and the test below
            // refuses weights above 1.
            const float weight = vrm_json::Number(bind, "weight", 0.0f, at, 0.0f);
            if (weight > 1.0f)
                Bad(at, "weight must lie in 0 to 1 (is " + vrm_json::Shown(weight) + ")");
            read.binds.push_back({node, morph, weight});
        }
        mouth.vowels[vowel] = std::move(read);
    }
}

// VRM 0.x: {"blendShapeMaster": {"blendShapeGroups": [{presetName, name, binds: [{mesh, index,
// weight 0..100}]}]}}; the first group of each preset counts.
void ReadVrm0Mouth(const tinygltf::Model& model, const tinygltf::Value& vrm, Mouth& mouth) {
    const tinygltf::Value& master = Member(vrm, "blendShapeMaster");
    const size_t groups = vrm_json::ArrayLength(master, "blendShapeGroups", "VRM blendShapeMaster");
    for (size_t g = 0; g < groups; ++g) {
        const tinygltf::Value& group = Member(master, "blendShapeGroups").Get(static_cast<int>(g));
        const std::string preset = vrm_json::Text(group, "presetName");
        // Matching here is exact and case-sensitive, unlike VowelIndex, so a group whose
        // presetName is "A" is skipped.
        const auto found = std::find(std::begin(kVrm0Presets), std::end(kVrm0Presets), preset);
        if (found == std::end(kVrm0Presets)) continue;
        const int vowel = static_cast<int>(found - std::begin(kVrm0Presets));
        // The first group for each preset wins; later groups with the same preset are skipped
        // without being checked.
        if (mouth.vowels[vowel]) continue;
        const std::string name = vrm_json::Text(group, "name");
        const std::string where =
            "VRM blend-shape group " + std::to_string(g) + (name.empty() ? "" : " '" + name + "'");
        // The group's own name is kept when it has one, otherwise the preset name, giving for
        // example "A" or "a".
        MouthExpression read{name.empty() ? preset : name, {}};
        const size_t count = vrm_json::ArrayLength(group, "binds", where);
        for (size_t k = 0; k < count; ++k) {
            const tinygltf::Value& bind = Member(group, "binds").Get(static_cast<int>(k));
            const std::string at = where + ": bind " + std::to_string(k);
            // The mesh must be present and be a whole number below the mesh count.
            const int mesh = vrm_json::Index(Member(bind, "mesh"),
                                             static_cast<int>(model.meshes.size()), "mesh", at);
            const int morph = MorphOf(model, bind, mesh, at);
            const float weight = vrm_json::Number(bind, "weight", 0.0f, at, 0.0f);
            if (weight > 100.0f)
                Bad(at, "weight must lie in 0 to 100 (is " + vrm_json::Shown(weight) + ")");
            // One bind becomes one MorphBind per node showing the mesh. For example, weight 50 on
            // a mesh shown by nodes 3 and 7 yields two binds of 0.5; a mesh that no node shows
            // yields none.
            for (size_t node = 0; node < model.nodes.size(); ++node)
                if (model.nodes[node].mesh == mesh)
                    read.binds.push_back({static_cast<int>(node), morph, weight / 100.0f});
        }
        mouth.vowels[vowel] = std::move(read);
    }
}

}  // namespace

int MorphTargetCount(const tinygltf::Model& model, int mesh) {
    // at() throws std::out_of_range rather than WorkError for a mesh index outside the list.
    const std::vector<tinygltf::Primitive>& primitives = model.meshes.at(mesh).primitives;
    if (primitives.empty()) return 0;
    // Every primitive must have as many targets as the first; a mesh without primitives counts 0.
    const size_t count = primitives[0].targets.size();
    for (size_t p = 1; p < primitives.size(); ++p)
        if (primitives[p].targets.size() != count)
            throw WorkError("mesh " + std::to_string(mesh) +
                            ": its primitives have different numbers of morph targets (" +
                            std::to_string(count) + " and " +
                            std::to_string(primitives[p].targets.size()) + ")");
    return static_cast<int>(count);
}

Mouth ReadMouth(const tinygltf::Model& model) {
    Mouth mouth;
    // VRMC_vrm takes precedence, and the VRM 0.x extension is read only when it is absent.
    if (const auto vrm1 = model.extensions.find("VRMC_vrm"); vrm1 != model.extensions.end())
        ReadVrm1Mouth(model, vrm1->second, mouth);
    else if (const auto vrm0 = model.extensions.find("VRM"); vrm0 != model.extensions.end())
        ReadVrm0Mouth(model, vrm0->second, mouth);
    for (const auto& expression : mouth.vowels)
        if (expression)
            for (const MorphBind& bind : expression->binds) mouth.nodes.push_back(bind.node);
    // The list is sorted and deduplicated, so each moved node appears once, in ascending order.
    std::sort(mouth.nodes.begin(), mouth.nodes.end());
    mouth.nodes.erase(std::unique(mouth.nodes.begin(), mouth.nodes.end()), mouth.nodes.end());
    return mouth;
}

int VowelIndex(const std::string& phoneme) {
    std::string name;
    // Each byte is lower-cased through unsigned char, so "AA" and "Oh" both match.
    for (char c : phoneme) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int vowel = 0; vowel < kMouthVowelCount; ++vowel)
        if (name == kVrm0Presets[vowel] || name == kVrm1MouthExpressions[vowel]) return vowel;
    return -1;
}

std::vector<int> MouthVowels(const VoiceAnalysis& voice, int frames, int fps) {
    // Every frame starts closed (-1) and changes only when a hop qualifies.
    std::vector<int> vowels(static_cast<size_t>(frames), -1);
    const std::vector<HopResult>& hops = voice.hops;
    if (hops.empty()) return vowels;
    const double reach = voice.hopSeconds();
    for (int frame = 0; frame < frames; ++frame) {
        const double t = static_cast<double>(frame) / fps;
        // lower_bound finds the first hop at or after t, which assumes the hops are sorted by
        // seconds.
        const auto after =
            std::lower_bound(hops.begin(), hops.end(), t,
                             [](const HopResult& hop, double time) { return hop.seconds < time; });
        auto nearest = after;
        // The earlier hop wins ties and every frame past the last hop. For example, at 30 fps
        // frame 1 has t ≈ 0.0333; with hops at 0.032 and 0.064, after is 0.064, and 0.0013 <=
        // 0.0307 picks 0.032.
        if (after == hops.end() ||
            (after != hops.begin() && t - std::prev(after)->seconds <= after->seconds - t))
            nearest = std::prev(after);
        // reach is one hop in seconds; for example, hopLength 512 at 48000 Hz gives about 0.0107
        // s. A frame farther than that from its nearest hop stays closed.
        if (std::fabs(nearest->seconds - t) > reach || nearest->gated || nearest->phonemeIndex < 0)
            continue;
        // at() throws when phonemeIndex lies past the phoneme list, and VowelIndex still gives -1
        // for a phoneme that is not a vowel.
        vowels[frame] = VowelIndex(voice.phonemes.at(static_cast<size_t>(nearest->phonemeIndex)));
    }
    return vowels;
}

std::vector<float> MouthWeights(const tinygltf::Model& model, const Mouth& mouth, int node,
                                int vowel) {
    // The node and its mesh are both looked up with at(), so a node without a mesh (-1) throws
    // std::out_of_range.
    const tinygltf::Mesh& mesh = model.meshes.at(model.nodes.at(node).mesh);
    const size_t count = static_cast<size_t>(MorphTargetCount(model, model.nodes[node].mesh));
    std::vector<float> weights(count, 0.0f);
    // The mesh's default weights are used only when their count matches the targets; otherwise
    // every target starts at 0.
    if (mesh.weights.size() == count)
        for (size_t k = 0; k < count; ++k) weights[k] = static_cast<float>(mesh.weights[k]);
    // Every target that any vowel moves is zeroed first, so the targets of other vowels sit at 0
    // instead of at the mesh default.
    for (const auto& expression : mouth.vowels)
        if (expression)
            for (const MorphBind& bind : expression->binds)
                if (bind.node == node) weights[bind.morph] = 0.0f;
    // Binds add onto the zeroed target and are clamped at 1; for example, two binds of 0.7 on one
    // target give 1.0.
    if (vowel >= 0 && mouth.vowels[vowel])
        for (const MorphBind& bind : mouth.vowels[vowel]->binds)
            if (bind.node == node)
                weights[bind.morph] = std::min(1.0f, weights[bind.morph] + bind.weight);
    return weights;
}

}  // namespace app
