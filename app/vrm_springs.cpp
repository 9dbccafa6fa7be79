/*
 * Reads the spring-bone setup of a VRM avatar into VrmSprings, after GenerationOf decides which
 * VRM generation the model is. VRM 1.0 (VRMC_springBone) yields colliders, springs made of
 * parent-child joint chains with settings for each joint, and collider groups expanded into each
 * spring's collider list. VRM 0.x (secondaryAnimation) yields sphere collider groups and bone
 * groups whose roots move whole subtrees. Every check throws WorkError with a location built by
 * Label, so reading stops at the first bad value. Cross-checks keep each node moved by at most one
 * spring or bone group.
 */
#include "app/vrm_springs.h"

#include <map>

#include "app/errors.h"
#include "app/node_tree.h"
#include "app/vrm_json.h"

namespace app {

namespace {

using engine::springbone10::ColliderShape;
using vrm_json::ArrayLength;
using vrm_json::Member;
using vrm_json::NodeIndex;
using vrm_json::NodeLabel;
using vrm_json::Number;

[[noreturn]] void Bad(const std::string& where, const std::string& problem) {
    throw WorkError(where + ": " + problem);
}

const tinygltf::Value* Extension(const tinygltf::Model& model, const std::string& name) {
    const auto found = model.extensions.find(name);
    return found == model.extensions.end() ? nullptr : &found->second;
}

// "spring 2 'Hair'", "collider 0": a list element for error messages, with its name if it has one.
std::string Label(const std::string& kind, size_t index, const std::string& name = {}) {
    return kind + " " + std::to_string(index) + (name.empty() ? "" : " '" + name + "'");
}

// Drag is the share of the previous motion that is taken away each step.
float Drag(const tinygltf::Value& object, float fallback, const std::string& where) {
    // dragForce is read with minimum 0 and then capped at 1 here. Its fallback depends on the
    // generation: 0.5 for VRM 1.0 joints and 0.4 for VRM 0.x bone groups.
    const float drag = Number(object, "dragForce", fallback, where, 0.0f);
    if (drag > 1.0f) Bad(where, "dragForce must lie in 0 to 1 (is " + vrm_json::Shown(drag) + ")");
    return drag;
}

// ---- VRM 1.0
// -------------------------------------------------------------------------------------

// The extended shape of a collider, when it has one this reader knows (specVersion 1.0, one of
// sphere, capsule, plane); otherwise the caller falls back to the collider's own shape.
bool ReadExtendedShape(const tinygltf::Value& collider, SpringCollider& out,
                       const std::string& where) {
    const tinygltf::Value& extension =
        Member(Member(collider, "extensions"), "VRMC_springBone_extended_collider");
    // With no extension, or a specVersion other than "1.0", false is returned before anything is
    // written to out, so ReadCollider reads the plain shape instead.
    if (!extension.IsObject() || vrm_json::Text(extension, "specVersion") != "1.0") return false;
    const tinygltf::Value& shape = Member(extension, "shape");
    const std::string at = where + ": extended shape";
    const Vector3 zero{0.0f, 0.0f, 0.0f};
    if (const tinygltf::Value& sphere = Member(shape, "sphere"); sphere.IsObject()) {
        // inside counts only when it is a real boolean true; a missing or non-boolean value gives
        // the outward shape.
        const bool inside =
            Member(sphere, "inside").IsBool() && Member(sphere, "inside").Get<bool>();
        out.shape = inside ? ColliderShape::SphereInside : ColliderShape::Sphere;
        out.offset = vrm_json::ArrayVector(sphere, "offset", zero, at);
        // The radius defaults to 0 and may not be negative.
        out.radius = Number(sphere, "radius", 0.0f, at, 0.0f);
        return true;
    }
    if (const tinygltf::Value& capsule = Member(shape, "capsule"); capsule.IsObject()) {
        const bool inside =
            Member(capsule, "inside").IsBool() && Member(capsule, "inside").Get<bool>();
        out.shape = inside ? ColliderShape::CapsuleInside : ColliderShape::Capsule;
        out.offset = vrm_json::ArrayVector(capsule, "offset", zero, at);
        out.radius = Number(capsule, "radius", 0.0f, at, 0.0f);
        // tail defaults to the origin, so a capsule without tail or offset has zero length.
        out.tail = vrm_json::ArrayVector(capsule, "tail", zero, at);
        return true;
    }
    if (const tinygltf::Value& plane = Member(shape, "plane"); plane.IsObject()) {
        out.shape = ColliderShape::Plane;
        out.offset = vrm_json::ArrayVector(plane, "offset", zero, at);
        // The plane's normal is stored in tail and defaults to +z; only an explicit zero vector is
        // refused.
        out.tail = vrm_json::ArrayVector(plane, "normal", {0.0f, 0.0f, 1.0f}, at);
        if (out.tail.x == 0.0f && out.tail.y == 0.0f && out.tail.z == 0.0f)
            Bad(at, "the plane's normal must not be zero");
        return true;
    }
    // A shape with none of the three known members also falls back to the collider's plain shape.
    return false;
}

SpringCollider ReadCollider(const tinygltf::Value& collider, int nodeCount,
                            const std::string& where) {
    if (!collider.IsObject()) Bad(where, "must be an object");
    SpringCollider out;
    // This is checked before NodeIndex, whose fallback 0 would otherwise make an absent node read
    // as node 0.
    if (!Member(collider, "node").IsNumber()) Bad(where, "has no node");
    out.node = NodeIndex(collider, "node", 0, nodeCount, where);
    // The node is read first, so even a collider with a valid extended shape needs a valid node.
    if (ReadExtendedShape(collider, out, where)) return out;
    // The collider's own shape: what a reader without the extension uses, and the fallback.
    const tinygltf::Value& shape = Member(collider, "shape");
    const Vector3 zero{0.0f, 0.0f, 0.0f};
    if (const tinygltf::Value& sphere = Member(shape, "sphere"); sphere.IsObject()) {
        out.shape = ColliderShape::Sphere;
        out.offset = vrm_json::ArrayVector(sphere, "offset", zero, where + ": sphere");
        out.radius = Number(sphere, "radius", 0.0f, where + ": sphere", 0.0f);
        return out;
    }
    if (const tinygltf::Value& capsule = Member(shape, "capsule"); capsule.IsObject()) {
        out.shape = ColliderShape::Capsule;
        out.offset = vrm_json::ArrayVector(capsule, "offset", zero, where + ": capsule");
        out.radius = Number(capsule, "radius", 0.0f, where + ": capsule", 0.0f);
        out.tail = vrm_json::ArrayVector(capsule, "tail", zero, where + ": capsule");
        return out;
    }
    // Bad never returns, so no return statement is needed after it.
    Bad(where, "has no shape (sphere or capsule)");
}

SpringSettings ReadJointSettings(const tinygltf::Value& joint, const std::string& where) {
    SpringSettings s;
    s.hitRadius = Number(joint, "hitRadius", 0.0f, where, 0.0f);
    // Joint defaults are stiffness 1, drag 0.5, gravity straight down at power 0, and hit radius
    // 0.
    s.stiffness = Number(joint, "stiffness", 1.0f, where, 0.0f);
    s.gravityPower = Number(joint, "gravityPower", 0.0f, where, 0.0f);
    s.gravityDir = vrm_json::ArrayVector(joint, "gravityDir", {0.0f, -1.0f, 0.0f}, where);
    s.dragForce = Drag(joint, 0.5f, where);
    return s;
}

void ReadSpringBone(const tinygltf::Model& model, const tinygltf::Value& springBone,
                    VrmSprings& out) {
    const int nodeCount = static_cast<int>(model.nodes.size());
    // parents is indexed by node and compared with the previous joint in the chain check below.
    const std::vector<int> parents = NodeParents(model);
    const std::string root = "VRMC_springBone";

    // Colliders are read before groups, so each group entry can be checked against colliderCount.
    const size_t colliderCount = ArrayLength(springBone, "colliders", root);
    for (size_t c = 0; c < colliderCount; ++c)
        out.colliders.push_back(ReadCollider(Member(springBone, "colliders").Get(int(c)), nodeCount,
                                             root + ": " + Label("collider", c)));

    // Each collider group as the list of colliders it holds.
    std::vector<std::vector<int>> groups;
    const size_t groupCount = ArrayLength(springBone, "colliderGroups", root);
    for (size_t g = 0; g < groupCount; ++g) {
        const tinygltf::Value& group = Member(springBone, "colliderGroups").Get(int(g));
        const std::string where =
            root + ": " + Label("collider group", g, vrm_json::Text(group, "name"));
        groups.emplace_back();
        const size_t count = ArrayLength(group, "colliders", where);
        // Group entries are plain indices into the colliders list; a repeated index is kept as
        // given.
        for (size_t k = 0; k < count; ++k)
            groups.back().push_back(vrm_json::Index(Member(group, "colliders").Get(int(k)),
                                                    static_cast<int>(colliderCount), "collider",
                                                    where));
    }

    // jointOwner records each joint node's spring label, so a node used in a second spring throws
    // and names the spring that claimed it first.
    std::map<int, std::string> jointOwner;  // node -> the spring it is a joint of
    const size_t springCount = ArrayLength(springBone, "springs", root);
    for (size_t s = 0; s < springCount; ++s) {
        const tinygltf::Value& value = Member(springBone, "springs").Get(int(s));
        Spring spring;
        spring.name = vrm_json::Text(value, "name");
        const std::string where = Label("spring", s, spring.name);
        // where is built before the object check so the error can carry the name; Text gives an
        // empty name for a non-object.
        if (!value.IsObject()) Bad(where, "must be an object");
        const size_t jointCount = ArrayLength(value, "joints", where);
        // A chain of n joints has n - 1 segments; for example, three joints give two settings
        // entries, and the last joint is the tip.
        if (jointCount < 2)
            Bad(where, "needs at least two joints (a joint and its tip), has " +
                           std::to_string(jointCount));
        for (size_t k = 0; k < jointCount; ++k) {
            const tinygltf::Value& joint = Member(value, "joints").Get(int(k));
            const std::string at = where + ": joint " + std::to_string(k);
            if (!Member(joint, "node").IsNumber()) Bad(at, "has no node");
            const int node = NodeIndex(joint, "node", 0, nodeCount, at);
            // Joint k must have joint k - 1 as its parent; for example, joints [4, 5, 7] throw at
            // joint 2 unless node 7's parent is 5.
            if (k > 0 && parents[node] != spring.joints.back())
                Bad(at, NodeLabel(model, node) + " is not a child of the joint before it (" +
                            NodeLabel(model, spring.joints.back()) +
                            "): a spring's joints must form a parent-child chain");
            const auto [owner, added] = jointOwner.emplace(node, where);
            if (!added) Bad(at, NodeLabel(model, node) + " is already a joint of " + owner->second);
            spring.joints.push_back(node);
            // Only the first jointCount - 1 joints carry settings, so the tip's values are not
            // read.
            if (k + 1 < jointCount) spring.settings.push_back(ReadJointSettings(joint, at));
        }
        const size_t springGroups = ArrayLength(value, "colliderGroups", where);
        for (size_t k = 0; k < springGroups; ++k) {
            const int group =
                vrm_json::Index(Member(value, "colliderGroups").Get(int(k)),
                                static_cast<int>(groups.size()), "collider group", where);
            // Each group is expanded into its collider indices, so a collider that belongs to two
            // listed groups appears twice.
            spring.colliders.insert(spring.colliders.end(), groups[group].begin(),
                                    groups[group].end());
        }
        // An absent center, or an explicit -1, reads as none (-1).
        spring.center = NodeIndex(value, "center", -1, nodeCount, where);
        out.springs.push_back(std::move(spring));
    }
}

// ---- VRM 0.x
// -------------------------------------------------------------------------------------

void ReadSecondaryAnimation(const tinygltf::Model& model, const tinygltf::Value& secondary,
                            VrmSprings& out) {
    const int nodeCount = static_cast<int>(model.nodes.size());
    NodeParents(model);  // the nodes form trees, so the walks below end
    const std::string root = "VRM secondaryAnimation";

    const size_t groupCount = ArrayLength(secondary, "colliderGroups", root);
    for (size_t g = 0; g < groupCount; ++g) {
        const tinygltf::Value& group = Member(secondary, "colliderGroups").Get(int(g));
        const std::string where = root + ": " + Label("collider group", g);
        // A VRM 0.x collider group is one node with spheres around it, whose offsets are {x, y, z}
        // objects.
        SphereColliderGroup out0;
        if (!Member(group, "node").IsNumber()) Bad(where, "has no node");
        out0.node = NodeIndex(group, "node", 0, nodeCount, where);
        const size_t count = ArrayLength(group, "colliders", where);
        for (size_t k = 0; k < count; ++k) {
            const tinygltf::Value& sphere = Member(group, "colliders").Get(int(k));
            const std::string at = where + ": collider " + std::to_string(k);
            out0.spheres.push_back(
                {vrm_json::ObjectVector(sphere, "offset", {0.0f, 0.0f, 0.0f}, at),
                 Number(sphere, "radius", 0.0f, at, 0.0f)});
        }
        out.colliderGroups.push_back(std::move(out0));
    }

    // Every bone a group moves: its roots and their descendants.
    std::vector<int> mover(nodeCount, -1);
    // mover starts at -1 for every node and takes the index of the bone group whose walk reaches
    // that node.
    const size_t boneGroupCount = ArrayLength(secondary, "boneGroups", root);
    for (size_t b = 0; b < boneGroupCount; ++b) {
        const tinygltf::Value& value = Member(secondary, "boneGroups").Get(int(b));
        BoneGroup group;
        group.comment = vrm_json::Text(value, "comment");
        const std::string where = root + ": " + Label("bone group", b, group.comment);
        if (!value.IsObject()) Bad(where, "must be an object");
        // "stiffiness" is how VRM 0.x spells it; "stiffness" is taken too.
        const float stiffness = Number(value, "stiffness", 1.0f, where, 0.0f);
        group.settings.stiffness = Number(value, "stiffiness", stiffness, where, 0.0f);
        group.settings.gravityPower = Number(value, "gravityPower", 0.0f, where, 0.0f);
        group.settings.gravityDir =
            vrm_json::ObjectVector(value, "gravityDir", {0.0f, -1.0f, 0.0f}, where);
        group.settings.dragForce = Drag(value, 0.4f, where);
        // These defaults differ from VRM 1.0 joints: drag 0.4 and hit radius 0.02.
        group.settings.hitRadius = Number(value, "hitRadius", 0.02f, where, 0.0f);
        group.center = NodeIndex(value, "center", -1, nodeCount, where);
        const size_t boneCount = ArrayLength(value, "bones", where);
        // bones are bare node indices, reported in errors as "bone k: node".
        for (size_t k = 0; k < boneCount; ++k)
            group.roots.push_back(vrm_json::Index(Member(value, "bones").Get(int(k)), nodeCount,
                                                  "bone " + std::to_string(k) + ": node", where));
        const size_t groups = ArrayLength(value, "colliderGroups", where);
        // Collider group indices are checked against the groups already read above.
        for (size_t k = 0; k < groups; ++k)
            group.colliderGroups.push_back(vrm_json::Index(
                Member(value, "colliderGroups").Get(int(k)),
                static_cast<int>(out.colliderGroups.size()), "collider group", where));
        // A depth-first walk over each root and all its descendants. A node reached twice, whether
        // within this group or from an earlier one, throws. For example, roots 10 and 11, where 11
        // is a child of 10, throw on 11 because 10's walk already marked it.
        for (int bone : group.roots) {
            std::vector<int> pending{bone};
            while (!pending.empty()) {
                const int node = pending.back();
                pending.pop_back();
                if (mover[node] >= 0)
                    Bad(where, NodeLabel(model, node) + " is moved twice (also by bone group " +
                                   std::to_string(mover[node]) +
                                   "): a bone may lie under one root bone only");
                mover[node] = static_cast<int>(b);
                pending.insert(pending.end(), model.nodes[node].children.begin(),
                               model.nodes[node].children.end());
            }
        }
        out.boneGroups.push_back(std::move(group));
    }

    // Bone groups run in parallel: none may read a bone that another one moves.
    for (size_t b = 0; b < out.boneGroups.size(); ++b) {
        const BoneGroup& group = out.boneGroups[b];
        const std::string where = root + ": " + Label("bone group", b, group.comment);
        auto checkRead = [&](int node, const std::string& role) {
            // A group may read nodes it moves itself; only nodes moved by another group are
            // refused.
            if (mover[node] >= 0 && mover[node] != static_cast<int>(b))
                Bad(where, role + " " + NodeLabel(model, node) + ", which bone group " +
                               std::to_string(mover[node]) +
                               " moves (bone groups move at the same time)");
        };
        if (group.center >= 0) checkRead(group.center, "its center is");
        for (int g : group.colliderGroups)
            checkRead(out.colliderGroups[g].node,
                      "its collider group " + std::to_string(g) + " is on");
    }
}

}  // namespace

VrmGeneration GenerationOf(const tinygltf::Model& model) {
    // Either VRM 1.0 extension makes the model VRM 1.0, even when the VRM 0.x extension is present
    // as well.
    if (Extension(model, "VRMC_vrm") || Extension(model, "VRMC_springBone"))
        return VrmGeneration::Vrm1;
    if (Extension(model, "VRM")) return VrmGeneration::Vrm0;
    throw WorkError(
        "not a VRM avatar: the model has none of the extensions VRMC_vrm, VRMC_springBone (VRM "
        "1.0) and VRM (VRM 0.x)");
}

VrmSprings ReadVrmSprings(const tinygltf::Model& model) {
    VrmSprings springs;
    springs.generation = GenerationOf(model);
    if (springs.generation == VrmGeneration::Vrm1) {
        // A VRM 1.0 model without VRMC_springBone gives empty springs.
        if (const tinygltf::Value* springBone = Extension(model, "VRMC_springBone"))
            ReadSpringBone(model, *springBone, springs);
    } else {
        // GenerationOf returns Vrm0 only when the "VRM" extension exists, so Extension is not null
        // here. A missing or non-object secondaryAnimation gives empty springs.
        const tinygltf::Value& secondary = Member(*Extension(model, "VRM"), "secondaryAnimation");
        if (secondary.IsObject()) ReadSecondaryAnimation(model, secondary, springs);
    }
    return springs;
}

}  // namespace app
