#include "app/primitive_import.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "app/errors.h"

namespace app {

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

// The mode's row; nullptr for a mode glTF does not define.
const ModeJobs* ModeRow(int mode) {
    for (const ModeJobs& row : kModes)
        if (row.mode == mode) return &row;
    return nullptr;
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
        for (int32_t i = 0; i < weights.count; ++i) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                float w;
                std::memcpy(&w, weights.data + int64_t{i} * weights.stride + 4 * k, 4);
                if (!std::isfinite(w))
                    throw WorkError(weights.name + ": element " + std::to_string(i) +
                                    " is not a finite number");
                sum += w;
            }
            // Rescaled by an infinite sum, every weight would become 0.
            if (!std::isfinite(sum))
                throw WorkError(weights.name + ": element " + std::to_string(i) +
                                ": its weights sum beyond the float range");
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

}  // namespace

// "accessor 5 (NORMAL): 3 normalized unsigned byte components are not a normal type the importer
// takes"
[[noreturn]] void RefuseType(const AccessorView& a, const char* what) {
    throw WorkError(a.name + ": " + std::to_string(a.components) + " " +
                    (a.normalized ? "normalized " : "") + ComponentTypeName(a.componentType) +
                    " components are not " + what + " the importer takes");
}

// A primitive without a mode is a triangle list.
int ModeOf(const tinygltf::Primitive& primitive) {
    return primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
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

}  // namespace app
