#include "tools/model_import.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "tools/command_line.h"

namespace tools {

namespace {

using engine::Engine;
namespace ids = engine::ids;

constexpr int kByte = TINYGLTF_COMPONENT_TYPE_BYTE;
constexpr int kUnsignedByte = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
constexpr int kShort = TINYGLTF_COMPONENT_TYPE_SHORT;
constexpr int kUnsignedShort = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
constexpr int kUnsignedInt = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
constexpr int kFloat = TINYGLTF_COMPONENT_TYPE_FLOAT;

// ---- element conversions ------------------------------------------------------------------------

// Which accessors of a component type a conversion takes, by their normalized flag.
enum class Normalized { Any, Yes, No };

// An element job of one of the record layouts the importer fills; its handle says which.
using ElementJob = std::variant<engine::ParallelForEntryPoint<jobcore::meshimport::LayoutP2>,
                                engine::ParallelForEntryPoint<jobcore::meshimport::LayoutS4>,
                                engine::ParallelForEntryPoint<jobcore::meshimport::LayoutS4b>,
                                engine::ParallelForEntryPoint<jobcore::meshimport::LayoutS4c>>;

// An accessor type the importer takes and the EntryPoint that converts it.
struct Conversion {
    int componentType;
    Normalized normalized;
    ElementJob job;
};

// Runs a conversion's job on a record of the layout its row takes (std::bad_variant_access for
// another one).
template <class Record>
void RunConversion(const Conversion& conversion, Record& record, int32_t count,
                   engine::ParallelOptions options, engine::Variant variant) {
    Engine::Get().RunParallelFor(std::get<engine::ParallelForEntryPoint<Record>>(conversion.job),
                                 record, count, options, variant);
}

// The job of the first row that takes the accessor's type, or none.
const Conversion* ConversionFor(std::span<const Conversion> conversions, int componentType,
                                bool normalized = false) {
    for (const Conversion& c : conversions)
        if (c.componentType == componentType &&
            (c.normalized == Normalized::Any || (c.normalized == Normalized::Yes) == normalized))
            return &c;
    return nullptr;
}

// Positions mirrored in x: floats, and every integer type of KHR_mesh_quantization, normalized or
// not.
constexpr Conversion kPositionJobs[] = {
    {kFloat, Normalized::Any, ids::ConvertFloat32x3FlipXS4},
    {kByte, Normalized::Yes, ids::ConvertInt8x3NormalizedFlipX},
    {kShort, Normalized::Yes, ids::ConvertInt16x3NormalizedFlipX},
    {kUnsignedByte, Normalized::Yes, ids::ConvertUInt8x3NormalizedFlipX},
    {kUnsignedShort, Normalized::Yes, ids::ConvertUInt16x3NormalizedFlipX},
    {kByte, Normalized::No, ids::ConvertInt8x3PlainFlipX},
    {kShort, Normalized::No, ids::ConvertInt16x3PlainFlipX},
    {kUnsignedByte, Normalized::No, ids::ConvertUInt8x3PlainFlipX},
    {kUnsignedShort, Normalized::No, ids::ConvertUInt16x3PlainFlipX},
};
// Normals mirrored in x: floats as they are, quantized normals (signed and normalized) rescaled to
// unit length, as their rounded components leave them slightly off it.
constexpr Conversion kNormalJobs[] = {
    {kFloat, Normalized::Any, ids::ConvertFloat32x3FlipXS4},
    {kByte, Normalized::Yes, ids::ConvertInt8x3NormalizedFlipXUnitLength},
    {kShort, Normalized::Yes, ids::ConvertInt16x3NormalizedFlipXUnitLength},
};
// Texture coordinates (u, 1 - v): floats, and the 8- and 16-bit types normalized or not.
constexpr Conversion kTexCoordJobs[] = {
    {kFloat, Normalized::Any, ids::ConvertFloat32x2FlipV},
    {kUnsignedByte, Normalized::Yes, ids::ConvertUInt8x2NormalizedFlipV},
    {kUnsignedShort, Normalized::Yes, ids::ConvertUInt16x2NormalizedFlipV},
    {kByte, Normalized::Yes, ids::ConvertInt8x2NormalizedFlipV},
    {kShort, Normalized::Yes, ids::ConvertInt16x2NormalizedFlipV},
    {kUnsignedByte, Normalized::No, ids::ConvertUInt8x2PlainFlipV},
    {kUnsignedShort, Normalized::No, ids::ConvertUInt16x2PlainFlipV},
    {kByte, Normalized::No, ids::ConvertInt8x2PlainFlipV},
    {kShort, Normalized::No, ids::ConvertInt16x2PlainFlipV},
};
// Packed indices widened to int32 (P2).
constexpr Conversion kIndexWideningJobs[] = {
    {kUnsignedByte, Normalized::Any, ids::WidenUInt8Indices},
    {kUnsignedShort, Normalized::Any, ids::WidenUInt16Indices},
    {kUnsignedInt, Normalized::Any, ids::CopyUInt32Indices},
};
// Indexed triangle lists with their winding reversed, by index type (P2).
constexpr Conversion kTriangleListJobs[] = {
    {kUnsignedByte, Normalized::Any, ids::ReverseUInt8TriangleList},
    {kUnsignedShort, Normalized::Any, ids::ReverseUInt16TriangleList},
    {kUnsignedInt, Normalized::Any, ids::ReverseInt32TriangleList},
};
// Skin joints widened to uint32 (S4c) and weights gathered as floats (S4).
constexpr Conversion kJointJobs[] = {
    {kUnsignedByte, Normalized::Any, ids::WidenUInt8x4ToUInt32},
    {kUnsignedShort, Normalized::Any, ids::WidenUInt16x4ToUInt32},
};
constexpr Conversion kWeightJobs[] = {
    {kFloat, Normalized::Any, ids::CopyUInt32x4S4},
    {kUnsignedByte, Normalized::Yes, ids::ConvertUInt8x4NormalizedS4},
    {kUnsignedShort, Normalized::Yes, ids::ConvertUInt16x4NormalizedS4},
};

const char* ComponentTypeName(int componentType) {
    switch (componentType) {
        case kByte:
            return "byte";
        case kUnsignedByte:
            return "unsigned byte";
        case kShort:
            return "short";
        case kUnsignedShort:
            return "unsigned short";
        case kUnsignedInt:
            return "unsigned int";
        case kFloat:
            return "float";
    }
    return "unknown";
}

// "accessor 5 (NORMAL): 3 normalized unsigned byte components are not a normal type the importer
// takes"
[[noreturn]] void RefuseType(const AccessorView& a, const char* what) {
    throw WorkError(a.name + ": " + std::to_string(a.components) + " " +
                    (a.normalized ? "normalized " : "") + ComponentTypeName(a.componentType) +
                    " components are not " + what + " the importer takes");
}

// The conversion of an accessor with `components` components per element, or a refusal.
const Conversion& ConversionOf(std::span<const Conversion> table, const AccessorView& a,
                               int components, const char* what) {
    const Conversion* conversion = ConversionFor(table, a.componentType, a.normalized);
    if (conversion == nullptr || a.components != components) RefuseType(a, what);
    return *conversion;
}

// Runs a strided element job from an accessor into `floats` packed floats per element.
std::vector<float> ConvertStrided(const Conversion& conversion, const AccessorView& a, int floats,
                                  engine::ParallelOptions options, engine::Variant variant) {
    std::vector<float> out(static_cast<size_t>(floats) * a.count);
    const int32_t outStride = static_cast<int32_t>(floats * sizeof(float));
    if (std::holds_alternative<engine::ParallelForEntryPoint<jobcore::meshimport::LayoutS4b>>(
            conversion.job)) {
        jobcore::meshimport::LayoutS4b record{a.stride, a.data, out.data(), outStride};
        RunConversion(conversion, record, a.count, options, variant);
    } else {
        jobcore::meshimport::LayoutS4 record{a.stride, a.data, outStride, out.data()};
        RunConversion(conversion, record, a.count, options, variant);
    }
    return out;
}

// Positions or normals mirrored in x; packed float vectors take the packed (P2) job.
std::vector<float> MirrorVectors(std::span<const Conversion> table, const AccessorView& a,
                                 const char* what, engine::ParallelOptions options,
                                 engine::Variant variant) {
    const Conversion& conversion = ConversionOf(table, a, 3, what);
    if (a.componentType == kFloat && a.stride == 12) {
        std::vector<float> out(static_cast<size_t>(3) * a.count);
        jobcore::meshimport::LayoutP2 job{a.data, out.data()};
        Engine::Get().RunParallelFor(ids::ConvertFloat32x3FlipXP2, job, a.count, options, variant);
        return out;
    }
    return ConvertStrided(conversion, a, 3, options, variant);
}

// Every converted value must be a finite number: an infinite or NaN vertex cannot be drawn.
void RequireFinite(const std::vector<float>& values, int perElement, const AccessorView& source) {
    for (size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            throw WorkError(source.name + ": element " + std::to_string(i / perElement) +
                            " is not a finite number");
}

// ---- topology -----------------------------------------------------------------------------------

// The glTF primitive modes, and for those made of triangles the jobs that make a reversed
// triangle list of a primitive without indices and of one with int32 indices (strips and fans;
// indexed lists take their index type's job).
struct ModeJobs {
    int mode;
    const char* name;
    std::optional<engine::ParallelForEntryPoint<jobcore::meshimport::LayoutD1>> unindexed;
    std::optional<engine::ParallelForEntryPoint<jobcore::meshimport::LayoutN2>> indexed;
};
constexpr ModeJobs kModes[] = {
    {TINYGLTF_MODE_POINTS, "points", {}, {}},
    {TINYGLTF_MODE_LINE, "lines", {}, {}},
    {TINYGLTF_MODE_LINE_LOOP, "line loops", {}, {}},
    {TINYGLTF_MODE_LINE_STRIP, "line strips", {}, {}},
    {TINYGLTF_MODE_TRIANGLES, "triangle lists", ids::ReverseUnindexedTriangleList, {}},
    {TINYGLTF_MODE_TRIANGLE_STRIP, "triangle strips", ids::ExpandUnindexedTriangleStrip,
     ids::ExpandTriangleStrip},
    {TINYGLTF_MODE_TRIANGLE_FAN, "triangle fans", ids::ExpandUnindexedTriangleFan,
     ids::ExpandTriangleFan},
};

// A primitive without a mode is a triangle list.
int ModeOf(const tinygltf::Primitive& primitive) {
    return primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
}

// The mode's row; nullptr for a mode glTF does not define.
const ModeJobs* ModeRow(int mode) {
    for (const ModeJobs& row : kModes)
        if (row.mode == mode) return &row;
    return nullptr;
}

bool IsTriangles(int mode) {
    const ModeJobs* row = ModeRow(mode);
    return row != nullptr && row->unindexed.has_value();
}

// "lines (mode 1) are not triangles"
std::string NotTriangles(int mode) {
    const ModeJobs* row = ModeRow(mode);
    return row == nullptr
               ? "mode " + std::to_string(mode) + " is not a glTF primitive mode"
               : std::string(row->name) + " (mode " + std::to_string(mode) + ") are not triangles";
}

std::vector<int32_t> ConvertTopology(const tinygltf::Model& model,
                                     const tinygltf::Primitive& primitive, int32_t vertexCount,
                                     engine::ParallelOptions options, engine::Variant variant) {
    const ModeJobs& jobs = *ModeRow(ModeOf(primitive));
    const bool indexed = primitive.indices >= 0;
    const AccessorView indices =
        indexed ? ViewOf(model, primitive.indices, "indices") : AccessorView{};
    const Conversion* widening =
        indexed ? ConversionFor(kIndexWideningJobs, indices.componentType) : nullptr;
    if (indexed && (widening == nullptr || indices.components != 1))
        RefuseType(indices, "an index type");
    if (indexed && indices.stride != tinygltf::GetComponentSizeInBytes(indices.componentType))
        throw WorkError(indices.name + ": indices must be tightly packed");
    const int32_t n = indexed ? indices.count : vertexCount;
    const bool list = ModeOf(primitive) == TINYGLTF_MODE_TRIANGLES;
    const int32_t triangles = list ? n / 3 : std::max(0, n - 2);
    // The jobs count output indices in 32 bits.
    if (3 * int64_t{triangles} > INT32_MAX)
        throw WorkError("a primitive of " + std::to_string(triangles) +
                        " triangles, more than the conversion jobs count");
    std::vector<int32_t> out(static_cast<size_t>(3) * triangles);
    Engine& engine = Engine::Get();
    if (!indexed) {
        jobcore::meshimport::LayoutD1 job{out.data()};
        engine.RunParallelFor(*jobs.unindexed, job, 3 * triangles, options, variant);
        return out;
    }
    if (list) {
        jobcore::meshimport::LayoutP2 job{indices.data, out.data()};
        RunConversion(*ConversionFor(kTriangleListJobs, indices.componentType), job, triangles,
                      options, variant);
    } else {
        // Strips and fans read int32 indices: widen first.
        std::vector<int32_t> widened(n);
        jobcore::meshimport::LayoutP2 widen{indices.data, widened.data()};
        RunConversion(*widening, widen, n, options, variant);
        jobcore::meshimport::LayoutN2 job{
            {widened.data(), n, jobcore::kAllocatorTempJob},
            {out.data(), static_cast<int32_t>(out.size()), jobcore::kAllocatorTempJob}};
        engine.RunParallelFor(*jobs.indexed, job, triangles, options, variant);
    }
    for (int32_t index : out)
        if (index < 0 || index >= vertexCount)
            throw WorkError(indices.name + ": index " + std::to_string(uint32_t(index)) +
                            " names a vertex the primitive does not have (it has " +
                            std::to_string(vertexCount) + ")");
    return out;
}

// Joints widened and weights gathered into influence records, then sorted and rescaled.
std::vector<jobcore::meshimport::SkinInfluence> ConvertSkin(const AccessorView& joints,
                                                            const AccessorView& weights,
                                                            engine::ParallelOptions options,
                                                            engine::Variant variant) {
    const Conversion& jointJob = ConversionOf(kJointJobs, joints, 4, "a joint type");
    const Conversion& weightJob = ConversionOf(kWeightJobs, weights, 4, "a weight type");
    if (weights.componentType == kFloat)
        for (int32_t i = 0; i < weights.count; ++i)
            for (int k = 0; k < 4; ++k) {
                float w;
                std::memcpy(&w, weights.data + int64_t{i} * weights.stride + 4 * k, 4);
                if (!std::isfinite(w))
                    throw WorkError(weights.name + ": element " + std::to_string(i) +
                                    " is not a finite number");
            }
    std::vector<jobcore::meshimport::SkinInfluence> out(joints.count);
    if (out.empty()) return out;
    Engine& engine = Engine::Get();
    constexpr int32_t kRecord = sizeof(jobcore::meshimport::SkinInfluence);
    jobcore::meshimport::LayoutS4c widen{joints.data, joints.stride, out.data()->joints, kRecord};
    RunConversion(jointJob, widen, joints.count, options, variant);
    jobcore::meshimport::LayoutS4 gather{weights.stride, weights.data, kRecord,
                                         out.data()->weights};
    RunConversion(weightJob, gather, weights.count, options, variant);
    jobcore::meshimport::SkinWeightJob sort{
        {out.data(), static_cast<int32_t>(out.size()), jobcore::kAllocatorTempJob}, 4};
    engine.RunParallelFor(ids::SortSkinWeights, sort, static_cast<int32_t>(out.size()), options,
                          variant);
    return out;
}

// ---- the scene ----------------------------------------------------------------------------------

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
// name's control characters become blanks, so that every message stays one line.
std::string Label(const char* kind, int index, const std::string& name) {
    std::string shown = name;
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
    std::vector<Matrix> joints;  // of a skinned node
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

// Every node of the scene that draws a mesh, in the order of the scene's trees (depth first).
std::vector<Drawing> SceneDrawings(const tinygltf::Model& model, std::vector<std::string>* notes) {
    const Hierarchy hierarchy = ReadHierarchy(model);
    std::vector<Drawing> drawings;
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
        for (double weight : node.weights.empty() ? mesh.weights : node.weights)
            if (weight != 0) {
                notes->push_back(label + ": its morph target weights are not applied");
                break;
            }
        drawings.push_back(
            {ObjName("node", n, node.name) + "/" + ObjName("mesh", node.mesh, mesh.name), node.mesh,
             hierarchy.world[n],
             node.skin >= 0 ? JointMatrices(model, node.skin, hierarchy) : std::vector<Matrix>{}});
    }
    return drawings;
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

// Mirrors every matrix of the instances into the engine's axes with the library's matrix job:
// S·M·S with S = diag(-1, 1, 1, 1), the transform that acts on mirrored vertices as M acts on the
// source vertices.
void MirrorMatrices(std::vector<MeshInstance>& instances, engine::ParallelOptions options,
                    engine::Variant variant) {
    std::vector<Matrix4*> matrices;
    for (MeshInstance& instance : instances) {
        matrices.push_back(&instance.transform);
        for (Matrix4& joint : instance.joints) matrices.push_back(&joint);
    }
    std::vector<float> source(16 * matrices.size()), mirrored(source.size());
    for (size_t i = 0; i < matrices.size(); ++i)
        std::copy(matrices[i]->begin(), matrices[i]->end(), source.begin() + 16 * i);
    jobcore::meshimport::LayoutP2 job{source.data(), mirrored.data()};
    Engine::Get().RunParallelFor(ids::ConvertMatrix4x4FlipX, job,
                                 static_cast<int32_t>(matrices.size()), options, variant);
    for (size_t i = 0; i < matrices.size(); ++i)
        std::copy_n(mirrored.begin() + 16 * i, 16, matrices[i]->begin());
}

// Every joint that weighs on a skinned vertex must be one of the skin's joints.
void CheckJoints(const ImportedModel& model) {
    for (const MeshInstance& instance : model.instances) {
        if (instance.joints.empty()) continue;
        const ImportedMesh& mesh = model.meshes[instance.mesh];
        for (const ImportedPrimitive& primitive : mesh.primitives)
            for (size_t v = 0; v < primitive.influences.size(); ++v)
                for (int k = 0; k < 4; ++k) {
                    const auto& influence = primitive.influences[v];
                    if (influence.weights[k] != 0 && influence.joints[k] >= instance.joints.size())
                        throw WorkError(instance.name + ": vertex " + std::to_string(v) +
                                        " of mesh " + std::to_string(mesh.source) + ", primitive " +
                                        std::to_string(primitive.source) + " weighs on joint " +
                                        std::to_string(influence.joints[k]) + ", its skin has " +
                                        std::to_string(instance.joints.size()));
                }
    }
}

}  // namespace

int64_t ImportedModel::vertexCount() const {
    int64_t count = 0;
    for (const MeshInstance& instance : instances)
        for (const ImportedPrimitive& p : meshes[instance.mesh].primitives) count += p.vertexCount;
    return count;
}

int64_t ImportedModel::triangleCount() const {
    int64_t count = 0;
    for (const MeshInstance& instance : instances)
        for (const ImportedPrimitive& p : meshes[instance.mesh].primitives)
            count += static_cast<int64_t>(p.triangles.size() / 3);
    return count;
}

bool ImportedModel::hasSkinWeights() const {
    for (const ImportedMesh& mesh : meshes)
        for (const ImportedPrimitive& p : mesh.primitives)
            if (!p.influences.empty()) return true;
    return false;
}

AccessorView ViewOf(const tinygltf::Model& model, int index, std::string_view role) {
    AccessorView a;
    a.name = "accessor " + std::to_string(index) +
             (role.empty() ? std::string() : " (" + std::string(role) + ")");
    const auto fail = [&](const std::string& problem) { throw WorkError(a.name + ": " + problem); };
    if (index < 0 || index >= static_cast<int>(model.accessors.size())) fail("does not exist");
    const tinygltf::Accessor& accessor = model.accessors[index];
    if (accessor.sparse.isSparse) fail("sparse accessors are not supported");
    if (accessor.bufferView < 0) fail("has no buffer view, so no data of its own");
    if (accessor.bufferView >= static_cast<int>(model.bufferViews.size()))
        fail("its buffer view " + std::to_string(accessor.bufferView) + " does not exist");
    const tinygltf::BufferView& view = model.bufferViews[accessor.bufferView];
    if (view.buffer < 0 || view.buffer >= static_cast<int>(model.buffers.size()))
        fail("the buffer of its buffer view does not exist");
    const std::vector<unsigned char>& buffer = model.buffers[view.buffer].data;
    const int componentBytes = tinygltf::GetComponentSizeInBytes(accessor.componentType);
    a.components = tinygltf::GetNumComponentsInType(accessor.type);
    if (componentBytes <= 0 || a.components <= 0) fail("its component or element type is unknown");
    if (accessor.count > static_cast<size_t>(INT32_MAX)) fail("has too many elements");
    // glTF's limits on a stride keep every element aligned to its components.
    if (view.byteStride != 0 &&
        (view.byteStride < 4 || view.byteStride > 252 || view.byteStride % componentBytes != 0))
        fail("the byte stride " + std::to_string(view.byteStride) +
             " of its buffer view is invalid");
    const uint64_t elementBytes = static_cast<uint64_t>(componentBytes) * a.components;
    a.stride = view.byteStride != 0 ? static_cast<int32_t>(view.byteStride)
                                    : static_cast<int32_t>(elementBytes);
    a.count = static_cast<int32_t>(accessor.count);
    a.componentType = accessor.componentType;
    a.normalized = accessor.normalized;
    // Every element inside the view and the view inside its buffer, compared without overflow:
    // nothing is read outside.
    if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset)
        fail("its buffer view " + std::to_string(accessor.bufferView) +
             " reaches outside its buffer");
    const uint64_t span = a.count == 0 ? 0 : uint64_t(a.count - 1) * a.stride + elementBytes;
    if (accessor.byteOffset > view.byteLength || span > view.byteLength - accessor.byteOffset)
        fail("reaches outside its buffer view " + std::to_string(accessor.bufferView));
    a.data = buffer.data() + view.byteOffset + accessor.byteOffset;
    return a;
}

ImportedPrimitive ImportPrimitive(const tinygltf::Model& model,
                                  const tinygltf::Primitive& primitive,
                                  engine::ParallelOptions options, engine::Variant variant) {
    if (!IsTriangles(ModeOf(primitive))) throw WorkError(NotTriangles(ModeOf(primitive)));
    // The view of an attribute, or none when the primitive does not have it.
    const auto attribute = [&](const char* name) -> std::optional<AccessorView> {
        const auto found = primitive.attributes.find(name);
        if (found == primitive.attributes.end()) return std::nullopt;
        return ViewOf(model, found->second, name);
    };
    const std::optional<AccessorView> positions = attribute("POSITION");
    if (!positions) throw WorkError("no POSITION attribute");
    const std::optional<AccessorView> normals = attribute("NORMAL"),
                                      texCoords0 = attribute("TEXCOORD_0"),
                                      texCoords1 = attribute("TEXCOORD_1"),
                                      joints = attribute("JOINTS_0"),
                                      weights = attribute("WEIGHTS_0");
    // Every attribute has one element per vertex; checked before anything is converted.
    for (const auto* a : {&normals, &texCoords0, &texCoords1, &joints, &weights})
        if (*a && (*a)->count != positions->count)
            throw WorkError((*a)->name + ": " + std::to_string((*a)->count) + " elements for " +
                            std::to_string(positions->count) + " vertices");
    if (joints.has_value() != weights.has_value())
        throw WorkError(joints ? joints->name + ": JOINTS_0 without WEIGHTS_0"
                               : weights->name + ": WEIGHTS_0 without JOINTS_0");

    ImportedPrimitive out;
    out.mode = ModeOf(primitive);
    out.vertexCount = positions->count;
    out.positions = MirrorVectors(kPositionJobs, *positions, "a position type", options, variant);
    RequireFinite(out.positions, 3, *positions);
    if (normals) {
        out.normals = MirrorVectors(kNormalJobs, *normals, "a normal type", options, variant);
        // A zero quantized normal stays zero: the unit-length jobs leave a zero vector as it is.
        RequireFinite(out.normals, 3, *normals);
    }
    for (auto [view, converted] :
         {std::pair{&texCoords0, &out.texCoords0}, std::pair{&texCoords1, &out.texCoords1}}) {
        if (!*view) continue;
        *converted =
            ConvertStrided(ConversionOf(kTexCoordJobs, **view, 2, "a texture coordinate type"),
                           **view, 2, options, variant);
        RequireFinite(*converted, 2, **view);
    }
    if (joints) out.influences = ConvertSkin(*joints, *weights, options, variant);
    out.triangles = ConvertTopology(model, primitive, out.vertexCount, options, variant);
    return out;
}

ImportedModel ImportModel(const tinygltf::Model& model, Placement placement,
                          engine::ParallelOptions options, engine::Variant variant) {
    ImportedModel out;
    if (model.meshes.empty()) throw WorkError("nothing to convert: the model has no meshes");
    std::vector<Drawing> drawings;
    if (placement == Placement::MeshSpace) {
        for (size_t m = 0; m < model.meshes.size(); ++m)
            drawings.push_back(
                {ObjName("mesh", int(m), model.meshes[m].name), int(m), kIdentity, {}});
    } else {
        drawings = SceneDrawings(model, &out.notes);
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
    for (Drawing& drawing : drawings) {
        MeshInstance instance{
            std::move(drawing.name), size_t(slot[drawing.mesh]), ToFloat(drawing.transform), {}};
        for (const Matrix& joint : drawing.joints) instance.joints.push_back(ToFloat(joint));
        out.instances.push_back(std::move(instance));
    }
    MirrorMatrices(out.instances, options, variant);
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

}  // namespace tools
