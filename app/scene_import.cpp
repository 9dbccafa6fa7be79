#include "app/scene_import.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "app/errors.h"
#include "app/primitive_import.h"

namespace app {

namespace {

using engine::Engine;
namespace ids = engine::ids;

constexpr int kFloat = TINYGLTF_COMPONENT_TYPE_FLOAT;

// A 4 × 4 matrix of doubles, column-major like Matrix4: the scene's transforms are composed in
// double precision and rounded to float once.
using Matrix = std::array<double, 16>;
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// lhs × rhs: column j of the product is lhs applied to column j of rhs.
Matrix Multiply(const Matrix& lhs, const Matrix& rhs) {
    Matrix product{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                product[4 * column + row] += lhs[4 * k + row] * rhs[4 * column + k];
    return product;
}

Matrix4 ToFloat(const Matrix& m) {
    Matrix4 out;
    for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(m[i]);
    return out;
}

// "node 3 'Hip'", or "node 3" for an unnamed one: how messages name an element of the file. A
// name's control characters become blanks and a long name keeps its beginning, so that every
// message stays one short line.
std::string Label(const char* kind, int index, const std::string& name) {
    constexpr size_t kLongestName = 80;
    size_t keep = std::min(name.size(), kLongestName);
    while (keep < name.size() && keep > 0 &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;  // not inside a UTF-8 character
    std::string shown = name.substr(0, keep) + (keep < name.size() ? "..." : "");
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return std::string(kind) + " " + std::to_string(index) +
           (shown.empty() ? "" : " '" + shown + "'");
}

// A name for the OBJ file: the element's name with blanks and control characters as "_", or
// kind + index.
std::string ObjName(const char* kind, int index, const std::string& name) {
    if (name.empty()) return kind + std::to_string(index);
    std::string out = name;
    for (char& c : out)
        if (std::isspace(static_cast<unsigned char>(c)) ||
            std::iscntrl(static_cast<unsigned char>(c)))
            c = '_';
    return out;
}

// The node's transform relative to its parent: its matrix, or translation × rotation × scale.
Matrix LocalMatrix(const tinygltf::Node& node, const std::string& label) {
    const auto check = [&](const std::vector<double>& values, size_t size, const char* what) {
        if (!values.empty() && values.size() != size)
            throw WorkError(label + ": its " + what + " has " + std::to_string(values.size()) +
                            " numbers, not " + std::to_string(size));
        for (double v : values)
            if (!std::isfinite(v)) throw WorkError(label + ": its " + what + " is not finite");
    };
    check(node.matrix, 16, "matrix");
    check(node.translation, 3, "translation");
    check(node.rotation, 4, "rotation");
    check(node.scale, 3, "scale");
    Matrix m = kIdentity;
    if (!node.matrix.empty()) {
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    const double t[3] = {node.translation.empty() ? 0 : node.translation[0],
                         node.translation.empty() ? 0 : node.translation[1],
                         node.translation.empty() ? 0 : node.translation[2]};
    const double s[3] = {node.scale.empty() ? 1 : node.scale[0],
                         node.scale.empty() ? 1 : node.scale[1],
                         node.scale.empty() ? 1 : node.scale[2]};
    double x = 0, y = 0, z = 0, w = 1;
    if (!node.rotation.empty()) {
        x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
    }
    const double norm = x * x + y * y + z * z + w * w;
    if (norm == 0) throw WorkError(label + ": its rotation is the zero quaternion");
    // The rotation of the quaternion divided by its length (glTF stores unit quaternions).
    const double f = 2 / norm;
    const double r[3][3] = {{1 - f * (y * y + z * z), f * (x * y - z * w), f * (x * z + y * w)},
                            {f * (x * y + z * w), 1 - f * (x * x + z * z), f * (y * z - x * w)},
                            {f * (x * z - y * w), f * (y * z + x * w), 1 - f * (x * x + y * y)}};
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row) m[4 * column + row] = r[row][column] * s[column];
    for (int row = 0; row < 3; ++row) m[12 + row] = t[row];
    return m;
}

// The nodes as trees: each node's parent (or -1) and world transform. Throws for a child that
// does not exist, a node with two parents and a cycle: glTF nodes form disjoint trees.
struct Hierarchy {
    std::vector<int> parents;
    std::vector<Matrix> world;
};

Hierarchy ReadHierarchy(const tinygltf::Model& model) {
    const int count = static_cast<int>(model.nodes.size());
    Hierarchy h{std::vector<int>(count, -1), std::vector<Matrix>(count, kIdentity)};
    const auto label = [&](int n) { return Label("node", n, model.nodes[n].name); };
    for (int parent = 0; parent < count; ++parent)
        for (int child : model.nodes[parent].children) {
            if (child < 0 || child >= count)
                throw WorkError(label(parent) + ": its child " + std::to_string(child) +
                                " does not exist");
            if (h.parents[child] >= 0)
                throw WorkError(label(child) + " is a child of both node " +
                                std::to_string(h.parents[child]) + " and node " +
                                std::to_string(parent));
            h.parents[child] = parent;
        }
    // From the roots down, without recursion: a chain of nodes may be as long as the file.
    std::vector<bool> reached(count, false);
    std::vector<int> pending;
    for (int n = 0; n < count; ++n)
        if (h.parents[n] < 0) pending.push_back(n);
    while (!pending.empty()) {
        const int n = pending.back();
        pending.pop_back();
        reached[n] = true;
        const Matrix local = LocalMatrix(model.nodes[n], label(n));
        h.world[n] = h.parents[n] < 0 ? local : Multiply(h.world[h.parents[n]], local);
        for (int child : model.nodes[n].children) pending.push_back(child);
    }
    for (int n = 0; n < count; ++n)
        if (!reached[n])
            throw WorkError(label(n) + " is its own ancestor: the node hierarchy has a cycle");
    return h;
}

// The root nodes of the scene drawn: the default scene, else the first, else (a file without
// scenes) every node without a parent.
std::vector<int> SceneRoots(const tinygltf::Model& model, const Hierarchy& hierarchy) {
    std::vector<int> roots;
    if (model.scenes.empty()) {
        for (size_t n = 0; n < model.nodes.size(); ++n)
            if (hierarchy.parents[n] < 0) roots.push_back(static_cast<int>(n));
        return roots;
    }
    const int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (scene >= static_cast<int>(model.scenes.size()))
        throw WorkError("the default scene " + std::to_string(scene) + " does not exist");
    const std::string label = Label("scene", scene, model.scenes[scene].name);
    std::vector<bool> listed(model.nodes.size(), false);
    for (int n : model.scenes[scene].nodes) {
        if (n < 0 || n >= static_cast<int>(model.nodes.size()))
            throw WorkError(label + ": its node " + std::to_string(n) + " does not exist");
        if (hierarchy.parents[n] >= 0)
            throw WorkError(label + ": its root node " + std::to_string(n) +
                            " is a child of node " + std::to_string(hierarchy.parents[n]));
        if (listed[n]) throw WorkError(label + ": lists node " + std::to_string(n) + " twice");
        listed[n] = true;
        roots.push_back(n);
    }
    return roots;
}

// A mesh to be drawn, before conversion.
struct Drawing {
    std::string name;
    int mesh;
    Matrix transform;
    int skin = -1;  // of a skinned node: into SceneDrawn::skins
};

// What the scene draws: its drawings, and the joint matrices of each skin they draw with, made
// once per skin however many nodes draw with it.
struct SceneDrawn {
    std::vector<Drawing> drawings;
    std::vector<std::vector<Matrix>> skins;
};

// Per joint of a skin: the joint's world transform times its inverse bind matrix (identity when
// the skin has none).
std::vector<Matrix> JointMatrices(const tinygltf::Model& model, int skinIndex,
                                  const Hierarchy& hierarchy) {
    const tinygltf::Skin& skin = model.skins[skinIndex];
    const std::string label = Label("skin", skinIndex, skin.name);
    const size_t count = skin.joints.size();
    AccessorView inverseBinds;
    if (skin.inverseBindMatrices >= 0) {
        inverseBinds = ViewOf(model, skin.inverseBindMatrices, label + " inverseBindMatrices");
        if (inverseBinds.componentType != kFloat || inverseBinds.components != 16)
            RefuseType(inverseBinds, "a matrix type");
        if (static_cast<size_t>(inverseBinds.count) < count)
            throw WorkError(inverseBinds.name + ": " + std::to_string(inverseBinds.count) +
                            " matrices for " + std::to_string(count) + " joints");
    }
    std::vector<Matrix> joints(count);
    for (size_t k = 0; k < count; ++k) {
        const int node = skin.joints[k];
        if (node < 0 || node >= static_cast<int>(model.nodes.size()))
            throw WorkError(label + ": its joint node " + std::to_string(node) + " does not exist");
        Matrix inverseBind = kIdentity;
        if (skin.inverseBindMatrices >= 0)
            for (int e = 0; e < 16; ++e) {
                float value;
                std::memcpy(&value, inverseBinds.data + int64_t(k) * inverseBinds.stride + 4 * e,
                            4);
                if (!std::isfinite(value))
                    throw WorkError(inverseBinds.name + ": matrix " + std::to_string(k) +
                                    " is not finite");
                inverseBind[e] = value;
            }
        joints[k] = Multiply(hierarchy.world[node], inverseBind);
    }
    return joints;
}

// Whether a morph target weight is not 0.
bool AnyWeight(const std::vector<double>& weights) {
    return std::any_of(weights.begin(), weights.end(), [](double weight) { return weight != 0; });
}

// Every node of the scene that draws a mesh, in the order of the scene's trees (depth first).
// What a mesh or a skin holds is looked at once, not once per node that draws it.
SceneDrawn SceneDrawings(const tinygltf::Model& model, std::vector<std::string>* notes) {
    const Hierarchy hierarchy = ReadHierarchy(model);
    SceneDrawn scene;
    std::vector<int> skinSlot(model.skins.size(), -1);               // into scene.skins, once made
    std::vector<signed char> meshWeighted(model.meshes.size(), -1);  // AnyWeight, once known
    std::vector<int> pending = SceneRoots(model, hierarchy);
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        const int n = pending.back();
        pending.pop_back();
        const tinygltf::Node& node = model.nodes[n];
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
            pending.push_back(*child);
        if (node.mesh < 0) continue;
        const std::string label = Label("node", n, node.name);
        if (node.mesh >= static_cast<int>(model.meshes.size()))
            throw WorkError(label + ": its mesh " + std::to_string(node.mesh) + " does not exist");
        if (node.skin >= static_cast<int>(model.skins.size()))
            throw WorkError(label + ": its skin " + std::to_string(node.skin) + " does not exist");
        const tinygltf::Mesh& mesh = model.meshes[node.mesh];
        signed char& meshHasWeight = meshWeighted[node.mesh];
        if (node.weights.empty() && meshHasWeight < 0) meshHasWeight = AnyWeight(mesh.weights);
        if (node.weights.empty() ? meshHasWeight == 1 : AnyWeight(node.weights))
            notes->push_back(label + ": its morph target weights are not applied");
        int skin = -1;
        if (node.skin >= 0) {
            if (skinSlot[node.skin] < 0) {
                skinSlot[node.skin] = static_cast<int>(scene.skins.size());
                scene.skins.push_back(JointMatrices(model, node.skin, hierarchy));
            }
            skin = skinSlot[node.skin];
        }
        scene.drawings.push_back(
            {ObjName("node", n, node.name) + "/" + ObjName("mesh", node.mesh, mesh.name), node.mesh,
             hierarchy.world[n], skin});
    }
    return scene;
}

// Converts the mesh's triangle primitives; the others are noted and left out.
ImportedMesh ImportMesh(const tinygltf::Model& model, int index, std::vector<std::string>* notes,
                        engine::ParallelOptions options, engine::Variant variant) {
    const tinygltf::Mesh& mesh = model.meshes[index];
    ImportedMesh out{index, ObjName("mesh", index, mesh.name), {}};
    const std::string label = Label("mesh", index, mesh.name);
    if (mesh.primitives.empty()) notes->push_back(label + " has no primitives");
    for (size_t p = 0; p < mesh.primitives.size(); ++p) {
        const tinygltf::Primitive& primitive = mesh.primitives[p];
        const std::string where = label + ", primitive " + std::to_string(p);
        if (!IsTriangles(ModeOf(primitive))) {
            notes->push_back(where + ": " + NotTriangles(ModeOf(primitive)) + "; skipped");
            continue;
        }
        if (primitive.attributes.count("POSITION") == 0) {
            notes->push_back(where + " has no POSITION attribute; skipped");
            continue;
        }
        try {
            out.primitives.push_back(ImportPrimitive(model, primitive, options, variant));
        } catch (const WorkError& error) {
            const bool draco = primitive.extensions.count("KHR_draco_mesh_compression") != 0;
            throw WorkError(where + ": " +
                            (draco ? "Draco-compressed data is not supported (" +
                                         std::string(error.what()) + ")"
                                   : std::string(error.what())));
        }
        ImportedPrimitive& imported = out.primitives.back();
        imported.source = static_cast<int>(p);
        // A list whose length is not a multiple of three ends in an incomplete triangle.
        const int32_t corners = primitive.indices >= 0
                                    ? static_cast<int32_t>(model.accessors[primitive.indices].count)
                                    : imported.vertexCount;
        if (imported.mode == TINYGLTF_MODE_TRIANGLES && corners % 3 != 0)
            notes->push_back(where + ": " + std::to_string(corners) +
                             (primitive.indices >= 0 ? " indices" : " vertices") +
                             " are no whole number of triangles; the last " +
                             std::to_string(corners % 3) + " are left out");
    }
    return out;
}

// Mirrors every matrix of the instances and skins into the engine's axes with the library's
// matrix job: S·M·S with S = diag(-1, 1, 1, 1), the transform that acts on mirrored vertices as M
// acts on the source vertices.
void MirrorMatrices(ImportedModel& model, engine::ParallelOptions options,
                    engine::Variant variant) {
    std::vector<Matrix4*> matrices;
    for (MeshInstance& instance : model.instances) matrices.push_back(&instance.transform);
    for (std::vector<Matrix4>& skin : model.skins)
        for (Matrix4& joint : skin) matrices.push_back(&joint);
    std::vector<float> source(16 * matrices.size()), mirrored(source.size());
    for (size_t i = 0; i < matrices.size(); ++i)
        std::copy(matrices[i]->begin(), matrices[i]->end(), source.begin() + 16 * i);
    jobcore::meshimport::LayoutP2 job{source.data(), mirrored.data()};
    Engine::Get().RunParallelFor(ids::ConvertMatrix4x4FlipX, job,
                                 static_cast<int32_t>(matrices.size()), options, variant);
    for (size_t i = 0; i < matrices.size(); ++i)
        std::copy_n(mirrored.begin() + 16 * i, 16, matrices[i]->begin());
}

// The highest joint that weighs on a vertex of the mesh (-1 for none).
int64_t HighestJoint(const ImportedMesh& mesh) {
    int64_t highest = -1;
    for (const ImportedPrimitive& primitive : mesh.primitives)
        for (const auto& influence : primitive.influences)
            for (int k = 0; k < 4; ++k)
                if (influence.weights[k] != 0)
                    highest = std::max<int64_t>(highest, influence.joints[k]);
    return highest;
}

// Every joint that weighs on a skinned vertex must be one of the skin's joints. A mesh's vertices
// are looked at once, whatever the number of nodes that draw it.
void CheckJoints(const ImportedModel& model) {
    std::vector<std::optional<int64_t>> highest(model.meshes.size());
    for (const MeshInstance& instance : model.instances) {
        const std::vector<Matrix4>& joints = model.JointsOf(instance);
        if (joints.empty()) continue;
        const ImportedMesh& mesh = model.meshes[instance.mesh];
        if (!highest[instance.mesh]) highest[instance.mesh] = HighestJoint(mesh);
        if (*highest[instance.mesh] < static_cast<int64_t>(joints.size())) continue;
        for (const ImportedPrimitive& primitive : mesh.primitives)
            for (size_t v = 0; v < primitive.influences.size(); ++v)
                for (int k = 0; k < 4; ++k) {
                    const auto& influence = primitive.influences[v];
                    if (influence.weights[k] != 0 && influence.joints[k] >= joints.size())
                        throw WorkError(instance.name + ": vertex " + std::to_string(v) +
                                        " of mesh " + std::to_string(mesh.source) + ", primitive " +
                                        std::to_string(primitive.source) + " weighs on joint " +
                                        std::to_string(influence.joints[k]) + ", its skin has " +
                                        std::to_string(joints.size()));
                }
    }
}

// Per mesh, what a sum over its primitives gives; each instance then adds its mesh's.
template <class PerPrimitive>
int64_t SumOverInstances(const ImportedModel& model, PerPrimitive perPrimitive) {
    std::vector<int64_t> perMesh(model.meshes.size(), 0);
    for (size_t m = 0; m < model.meshes.size(); ++m)
        for (const ImportedPrimitive& p : model.meshes[m].primitives) perMesh[m] += perPrimitive(p);
    int64_t sum = 0;
    for (const MeshInstance& instance : model.instances) sum += perMesh[instance.mesh];
    return sum;
}

}  // namespace

const std::vector<Matrix4>& ImportedModel::JointsOf(const MeshInstance& instance) const {
    static const std::vector<Matrix4> kNone;
    return instance.skin >= 0 ? skins[instance.skin] : kNone;
}

int64_t ImportedModel::vertexCount() const {
    return SumOverInstances(*this, [](const ImportedPrimitive& p) { return p.vertexCount; });
}

int64_t ImportedModel::triangleCount() const {
    return SumOverInstances(*this, [](const ImportedPrimitive& p) {
        return static_cast<int64_t>(p.triangles.size() / 3);
    });
}

bool ImportedModel::hasSkinWeights() const {
    for (const ImportedMesh& mesh : meshes)
        for (const ImportedPrimitive& p : mesh.primitives)
            if (!p.influences.empty()) return true;
    return false;
}

ImportedModel ImportModel(const tinygltf::Model& model, Placement placement,
                          engine::ParallelOptions options, engine::Variant variant) {
    ImportedModel out;
    if (model.meshes.empty()) throw WorkError("nothing to convert: the model has no meshes");
    SceneDrawn scene;
    std::vector<Drawing>& drawings = scene.drawings;
    if (placement == Placement::MeshSpace) {
        for (size_t m = 0; m < model.meshes.size(); ++m)
            drawings.push_back({ObjName("mesh", int(m), model.meshes[m].name), int(m), kIdentity});
    } else {
        scene = SceneDrawings(model, &out.notes);
        if (drawings.empty())
            throw WorkError(
                "nothing to convert: no node of the scene draws a mesh (--mesh-space converts "
                "the meshes without the scene)");
    }
    // Each mesh drawn is converted once, however many nodes draw it.
    std::vector<int> slot(model.meshes.size(), -1);
    for (const Drawing& drawing : drawings) slot[drawing.mesh] = 0;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        if (slot[m] < 0) {
            out.notes.push_back(Label("mesh", int(m), model.meshes[m].name) +
                                ": no node of the scene draws it; left out (--mesh-space "
                                "converts every mesh)");
            continue;
        }
        slot[m] = static_cast<int>(out.meshes.size());
        out.meshes.push_back(ImportMesh(model, int(m), &out.notes, options, variant));
    }
    for (Drawing& drawing : drawings)
        out.instances.push_back({std::move(drawing.name), size_t(slot[drawing.mesh]),
                                 ToFloat(drawing.transform), drawing.skin});
    for (const std::vector<Matrix>& skin : scene.skins) {
        out.skins.emplace_back();
        for (const Matrix& joint : skin) out.skins.back().push_back(ToFloat(joint));
    }
    MirrorMatrices(out, options, variant);
    CheckJoints(out);
    if (out.triangleCount() == 0)
        throw WorkError(
            "nothing to convert: " +
            (out.notes.empty()
                 ? std::string("the primitives drawn have no triangles")
                 : out.notes.front() +
                       (out.notes.size() > 1
                            ? " (and " + std::to_string(out.notes.size() - 1) + " more notes)"
                            : "")));
    return out;
}

}  // namespace app
