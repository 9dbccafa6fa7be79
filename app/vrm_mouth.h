// The mouth of a VRM avatar: the expressions that shape the five vowels, read from its file (VRM
// 1.0: the VRMC_vrm preset expressions aa ih ou ee oh; VRM 0.x: the blend-shape groups of preset
// a i u e o, named A I U E O), the vowel a voice's analysis shows at each frame, and the morph
// weights that follow.
#pragma once

#include <tiny_gltf.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/voice_analysis.h"

namespace app {

// The mouth's vowels in the order a, i, u, e, o (kVowels); their VRM 1.0 expression names.
inline constexpr int kMouthVowelCount = 5;
inline constexpr const char* kVrm1MouthExpressions[kMouthVowelCount] = {"aa", "ih", "ou", "ee",
                                                                        "oh"};

// One morph target that an expression moves, on a node that shows a mesh.
struct MorphBind {
    int node = 0;
    int morph = 0;        // morph target of the node's mesh
    float weight = 0.0f;  // 0 to 1, with the expression at full strength
};

struct MouthExpression {
    std::string name;  // as the file names it: "aa", "A"
    std::vector<MorphBind> binds;
};

struct Mouth {
    std::array<std::optional<MouthExpression>, kMouthVowelCount> vowels;  // absent: not in the file
    std::vector<int> nodes;  // every node that a bind moves, ascending
};

// Reads the mouth expressions; an avatar without them has an empty mouth (no nodes). VRM 0.x
// binds name a mesh and move every node that shows it, with weights 0 to 100. Throws WorkError
// with one line naming the expression and its bind for a node or mesh that does not exist, a node
// without a mesh, a morph target the mesh does not have, a weight out of range, and a mesh whose
// primitives have different numbers of morph targets.
Mouth ReadMouth(const tinygltf::Model& model);

// The vowel (index into kVowels) that a phoneme's name stands for: a i u e o, or the VRM 1.0
// names aa ih ou ee oh, in any case; -1 for any other name.
int VowelIndex(const std::string& phoneme);

// The vowel of each frame (at frame / fps seconds): that of the hop nearest in time; -1, the mouth
// closed, where that hop is silence (gated), names no vowel, or lies more than one hop away (before
// the sound or past its end).
std::vector<int> MouthVowels(const VoiceAnalysis& voice, int frames, int fps);

// The number of morph targets of the mesh (0 for none). Throws WorkError when its primitives
// disagree.
int MorphTargetCount(const tinygltf::Model& model, int mesh);

// The weight of every morph target of the node's mesh with the mouth on a vowel (-1: closed):
// targets that no mouth expression moves keep the mesh's own weights; the others are the sum of
// the vowel's binds on them, at most 1.
std::vector<float> MouthWeights(const tinygltf::Model& model, const Mouth& mouth, int node,
                                int vowel);

}  // namespace app
