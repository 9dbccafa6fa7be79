// Reading the JSON values of VRM extensions as tinygltf keeps them: every lookup checked, and every
// bad value reported as one WorkError line that names where it stands ("spring 0 'Hair': joint 2:
// hitRadius must be ...").
#pragma once

#include <tiny_gltf.h>

#include <string>
#include <vector>

#include "frame/records.h"

namespace app::vrm_json {

using jobcore::Vector3;

// A member of an object; a null value when value is not an object or has no such member.
const tinygltf::Value& Member(const tinygltf::Value& value, const std::string& key);

// The element count of an array member; 0 when it is absent. Throws when it is there and not an
// array.
size_t ArrayLength(const tinygltf::Value& object, const std::string& key, const std::string& where);

// A finite number member, or fallback when absent. Throws for a present value that is not a finite
// number, or that is below minimum.
float Number(const tinygltf::Value& object, const std::string& key, float fallback,
             const std::string& where, float minimum = -3.4e38f);

// A node index member, or fallback when absent (fallback -1 reads "none"). Throws for a value
// that is not a whole number, or that is no node of the model (0 .. nodeCount - 1).
int NodeIndex(const tinygltf::Value& object, const std::string& key, int fallback, int nodeCount,
              const std::string& where);

// An index member into a list of count elements; what names the list in the error.
int Index(const tinygltf::Value& value, int count, const std::string& what,
          const std::string& where);

// A three-number array member ([x, y, z]), or fallback when absent.
Vector3 ArrayVector(const tinygltf::Value& object, const std::string& key, Vector3 fallback,
                    const std::string& where);

// An {"x", "y", "z"} object member (VRM 0.x), or fallback when absent.
Vector3 ObjectVector(const tinygltf::Value& object, const std::string& key, Vector3 fallback,
                     const std::string& where);

// A string member, or empty when absent.
std::string Text(const tinygltf::Value& object, const std::string& key);

// A number as people write it (0.5, 1e+06).
std::string Shown(float value);

// "node 5 'Hair'" for error messages and listings.
std::string NodeLabel(const tinygltf::Model& model, int node);

}  // namespace app::vrm_json
