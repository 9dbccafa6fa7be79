/*
 * Checked accessors over the tinygltf JSON values of VRM extensions. Each accessor looks its
 * member up through Member and returns a fallback when the member is absent or a JSON null.
 * Otherwise it validates type and range, throwing WorkError prefixed with the caller's where text.
 * Number, ArrayVector and ObjectVector share FiniteNumber, and NodeIndex builds on Index.
 */
#include "app/vrm_json.h"

#include <cmath>
#include <cstdio>

#include "app/errors.h"

namespace app::vrm_json {

namespace {

[[noreturn]] void Bad(const std::string& where, const std::string& problem) {
    throw WorkError(where + ": " + problem);
}

// The value as a finite float; what names it in the error.
float FiniteNumber(const tinygltf::Value& value, const std::string& what,
                   const std::string& where) {
    if (!value.IsNumber()) Bad(where, what + " must be a number");
    const double number = value.GetNumberAsDouble();
    // 3.4e38 lies just under the float maximum, so a double such as 1e39 is refused here instead
    // of turning into infinity in the cast below.
    if (!std::isfinite(number) || std::fabs(number) > 3.4e38)
        Bad(where, what + " must be a finite number");
    return static_cast<float>(number);
}

}  // namespace

std::string Shown(float value) {
    char text[32];
    // %g picks the short form, so 0.5 prints as "0.5" and 1000000 as "1e+06"; 32 bytes hold any
    // float written this way.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

const tinygltf::Value& Member(const tinygltf::Value& value, const std::string& key) {
    // A static null is returned by reference, so callers can chain Member calls through missing
    // members without holding a dangling reference.
    static const tinygltf::Value kNull;
    if (!value.IsObject() || !value.Has(key)) return kNull;
    return value.Get(key);
}

size_t ArrayLength(const tinygltf::Value& object, const std::string& key,
                   const std::string& where) {
    const tinygltf::Value& member = Member(object, key);
    // Only an absent member or an explicit JSON null reads as zero elements; any other non-array
    // throws below.
    if (member.Type() == tinygltf::NULL_TYPE) return 0;
    if (!member.IsArray()) Bad(where, key + " must be an array");
    return member.ArrayLen();
}

float Number(const tinygltf::Value& object, const std::string& key, float fallback,
             const std::string& where, float minimum) {
    const tinygltf::Value& member = Member(object, key);
    if (member.Type() == tinygltf::NULL_TYPE) return fallback;
    const float number = FiniteNumber(member, key, where);
    // The comparison is made in float, after the cast. For example, minimum 0 with -0.25 reports
    // "hitRadius must not be below 0 (is -0.25)".
    if (number < minimum)
        Bad(where, key + " must not be below " + Shown(minimum) + " (is " + Shown(number) + ")");
    return number;
}

int Index(const tinygltf::Value& value, int count, const std::string& what,
          const std::string& where) {
    if (!value.IsNumber()) Bad(where, what + " must be an index");
    const double number = value.GetNumberAsDouble();
    // The negated form also catches NaN, because every comparison with NaN is false. For example,
    // count 3 with the value 3 reports "3 does not exist (there are 3)".
    if (!(number >= 0.0 && number < count && number == std::floor(number)))
        Bad(where,
            what + " " +
                (std::isfinite(number) ? std::to_string(static_cast<long long>(std::floor(number)))
                                       : std::string("(not finite)")) +
                " does not exist (there are " + std::to_string(count) + ")");
    return static_cast<int>(number);
}

int NodeIndex(const tinygltf::Value& object, const std::string& key, int fallback, int nodeCount,
              const std::string& where) {
    const tinygltf::Value& member = Member(object, key);
    if (member.Type() == tinygltf::NULL_TYPE) return fallback;
    // VRM 0.x writes -1 for "no center".
    if (fallback == -1 && member.IsNumber() && member.GetNumberAsDouble() == -1.0) return -1;
    // The key "node" is named as is; any other key gets " node" appended, as in "center node 9
    // does not exist".
    return Index(member, nodeCount, key == "node" ? key : key + " node", where);
}

Vector3 ArrayVector(const tinygltf::Value& object, const std::string& key, Vector3 fallback,
                    const std::string& where) {
    const tinygltf::Value& member = Member(object, key);
    if (member.Type() == tinygltf::NULL_TYPE) return fallback;
    if (!member.IsArray() || member.ArrayLen() != 3) Bad(where, key + " must be three numbers");
    // Each element is checked on its own, and every error names only the key.
    return {FiniteNumber(member.Get(0), key, where), FiniteNumber(member.Get(1), key, where),
            FiniteNumber(member.Get(2), key, where)};
}

Vector3 ObjectVector(const tinygltf::Value& object, const std::string& key, Vector3 fallback,
                     const std::string& where) {
    const tinygltf::Value& member = Member(object, key);
    if (member.Type() == tinygltf::NULL_TYPE) return fallback;
    if (!member.IsObject()) Bad(where, key + " must be an object {x, y, z}");
    // A missing x, y or z defaults to 0 on its own. Errors name the key after where, as in "...:
    // offset: x must be a finite number".
    return {Number(member, "x", 0.0f, where + ": " + key),
            Number(member, "y", 0.0f, where + ": " + key),
            Number(member, "z", 0.0f, where + ": " + key)};
}

std::string Text(const tinygltf::Value& object, const std::string& key) {
    const tinygltf::Value& member = Member(object, key);
    // A present member that is not a string also yields the empty string.
    return member.IsString() ? member.Get<std::string>() : std::string();
}

std::string NodeLabel(const tinygltf::Model& model, int node) {
    std::string label = "node " + std::to_string(node);
    // An index outside the node list, or a node without a name, gives just "node N".
    if (node >= 0 && node < static_cast<int>(model.nodes.size()) && !model.nodes[node].name.empty())
        label += " '" + model.nodes[node].name + "'";
    return label;
}

}  // namespace app::vrm_json
