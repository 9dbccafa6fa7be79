// Writing a model back out as binary glTF with one animation added: the model keeps everything its
// file had, and the animation moves its nodes' translations, rotations and morph weights.
#pragma once

#include <tiny_gltf.h>

#include <string>
#include <vector>

#include "app/output_file.h"

namespace app {

enum class AnimatedPath { Translation, Rotation, Weights };

// One animated property of one node: its value at every key time, one key after the other (3
// numbers a key for a translation, a quaternion x y z w for a rotation, one number per morph
// target of the node's mesh for weights).
struct AnimationChannel {
    int node = 0;
    AnimatedPath path = AnimatedPath::Rotation;
    std::vector<float> values;
};

struct NodeAnimation {
    std::string name;
    std::vector<float> times;  // seconds, increasing
    std::vector<AnimationChannel> channels;
};

// Writes the model read from sourcePath (binary glTF or glTF JSON) to output as binary glTF
// with the animation added, sampled linearly between its keys. model is what LoadGltf read from
// sourcePath; it gives the buffers' bytes. Everything the file had stays: its JSON as written
// (members in their order), every buffer in the one binary chunk (the views moved along), the
// image files it names beside it taken into the chunk. The animation's data takes a new region at
// the end of the chunk. Rotations are written normalized, each on the side of the one before
// (so that interpolation takes the short way). A node that the animation moves and that the file
// gives by a matrix gets the matrix's translation, rotation and scale instead (glTF animates no
// matrix). Commits the output. Throws WorkError for times that do not increase, a channel whose
// values do not fit its times or its node, two channels on one property, an image that cannot be
// read, and a file that cannot be written.
void WriteAnimatedGlb(const std::string& sourcePath, const tinygltf::Model& model,
                      const NodeAnimation& animation, OutputFile& output);

}  // namespace app
