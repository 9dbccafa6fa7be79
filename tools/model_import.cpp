#include "tools/model_import.h"

#include <span>
#include <string_view>

#include "tools/command_line.h"
#include "tools/output_file.h"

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

// Accepts every image without decoding it: the conversion needs the geometry only.
bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int,
               const unsigned char*, int, void*) {
    return true;
}

// An accessor type the importer takes and the EntryPoint that converts it. A row that needs
// normalized components takes only normalized accessors of its type; the others take the type
// whatever its normalized flag says.
struct Conversion {
    int componentType;
    bool needsNormalized;
    std::string_view job;
};

// The job of the first row that takes the accessor's type, or an empty id when none does.
std::string_view JobFor(std::span<const Conversion> conversions, int componentType,
                        bool normalized = false) {
    for (const Conversion& c : conversions)
        if (c.componentType == componentType && (normalized || !c.needsNormalized)) return c.job;
    return {};
}

// Positions and normals mirrored in x (S4): float, and the quantized types of the normalized rules.
constexpr Conversion kMirrorJobs[] = {
    {kFloat, false, ids::ConvertFloat32x3FlipXS4},
    {kByte, true, ids::ConvertInt8x3NormalizedFlipX},
    {kShort, true, ids::ConvertInt16x3NormalizedFlipX},
    {kUnsignedByte, true, ids::ConvertUInt8x3NormalizedFlipX},
    {kUnsignedShort, true, ids::ConvertUInt16x3NormalizedFlipX},
};
// Texture coordinates (u, 1 - v) (S4).
constexpr Conversion kTexCoordJobs[] = {
    {kFloat, false, ids::ConvertFloat32x2FlipV},
    {kUnsignedByte, true, ids::ConvertUInt8x2NormalizedFlipV},
    {kUnsignedShort, true, ids::ConvertUInt16x2NormalizedFlipV},
};
// Packed indices widened to int32 (P2).
constexpr Conversion kIndexWideningJobs[] = {
    {kUnsignedByte, false, ids::WidenUInt8Indices},
    {kUnsignedShort, false, ids::WidenUInt16Indices},
    {kUnsignedInt, false, ids::CopyUInt32Indices},
};
// Indexed triangle lists with their winding reversed, by index type (P2).
constexpr Conversion kTriangleListJobs[] = {
    {kUnsignedByte, false, ids::ReverseUInt8TriangleList},
    {kUnsignedShort, false, ids::ReverseUInt16TriangleList},
    {kUnsignedInt, false, ids::ReverseInt32TriangleList},
};
// Skin joints widened to uint32 (S4c) and weights gathered as floats (S4).
constexpr Conversion kJointJobs[] = {
    {kUnsignedByte, false, ids::WidenUInt8x4ToUInt32},
    {kUnsignedShort, false, ids::WidenUInt16x4ToUInt32},
};
constexpr Conversion kWeightJobs[] = {
    {kFloat, false, ids::CopyUInt32x4S4},
    {kUnsignedByte, true, ids::ConvertUInt8x4NormalizedS4},
    {kUnsignedShort, true, ids::ConvertUInt16x4NormalizedS4},
};

// Runs a strided element job (S4) from an accessor into `floats` packed floats per element.
std::vector<float> ConvertStrided(std::string_view job, const AccessorView& a, int floats,
                                  engine::ParallelOptions options, engine::Variant variant) {
    std::vector<float> out(static_cast<size_t>(floats) * a.count);
    jobcore::meshimport::LayoutS4 record{a.stride, a.data,
                                         static_cast<int32_t>(floats * sizeof(float)), out.data()};
    Engine::Get().RunParallelFor(job, record, a.count, options, variant);
    return out;
}

// Positions and normals mirrored in x; packed float vectors take the packed (P2) job.
std::vector<float> MirrorVectors(const AccessorView& a, engine::ParallelOptions options,
                                 engine::Variant variant) {
    if (a.components != 3)
        throw WorkError("a position or normal accessor of " + std::to_string(a.components) +
                        " components");
    if (a.componentType == kFloat && a.stride == 12) {
        std::vector<float> out(static_cast<size_t>(3) * a.count);
        jobcore::meshimport::LayoutP2 job{a.data, out.data()};
        Engine::Get().RunParallelFor(ids::ConvertFloat32x3FlipXP2, job, a.count, options, variant);
        return out;
    }
    const std::string_view job = JobFor(kMirrorJobs, a.componentType, a.normalized);
    if (job.empty()) throw WorkError("a position or normal type the importer does not take");
    return ConvertStrided(job, a, 3, options, variant);
}

std::vector<float> FlipTexCoords(const AccessorView& a, engine::ParallelOptions options,
                                 engine::Variant variant) {
    const std::string_view job = a.components == 2
                                     ? JobFor(kTexCoordJobs, a.componentType, a.normalized)
                                     : std::string_view{};
    if (job.empty()) throw WorkError("a texture coordinate type the importer does not take");
    return ConvertStrided(job, a, 2, options, variant);
}

std::string_view IndexWideningJob(int componentType) {
    const std::string_view job = JobFor(kIndexWideningJobs, componentType);
    if (job.empty()) throw WorkError("an index type the importer does not take");
    return job;
}

// The jobs of a primitive mode: the triangles of a primitive without indices, and of one with
// int32 indices (strips and fans; indexed lists take their index type's job).
struct TopologyJobs {
    int mode;
    std::string_view unindexed;
    std::string_view indexed;
};
constexpr TopologyJobs kTopologyJobs[] = {
    {TINYGLTF_MODE_TRIANGLES, ids::ReverseUnindexedTriangleList, {}},
    {TINYGLTF_MODE_TRIANGLE_STRIP, ids::ExpandUnindexedTriangleStrip, ids::ExpandTriangleStrip},
    {TINYGLTF_MODE_TRIANGLE_FAN, ids::ExpandUnindexedTriangleFan, ids::ExpandTriangleFan},
};

const TopologyJobs& TopologyJobsOf(int mode) {
    for (const TopologyJobs& jobs : kTopologyJobs)
        if (jobs.mode == mode) return jobs;
    throw WorkError("primitive mode " + std::to_string(mode) + " is not made of triangles");
}

std::vector<int32_t> ConvertTopology(const tinygltf::Model& model,
                                     const tinygltf::Primitive& primitive, int32_t vertexCount,
                                     engine::ParallelOptions options, engine::Variant variant) {
    const bool indexed = primitive.indices >= 0;
    const AccessorView indices = indexed ? ViewOf(model, primitive.indices) : AccessorView{};
    if (indexed && (indices.components != 1 ||
                    indices.stride != tinygltf::GetComponentSizeInBytes(indices.componentType)))
        throw WorkError("an index accessor must be scalar and tightly packed");
    const int32_t n = indexed ? indices.count : vertexCount;
    const bool list = primitive.mode == TINYGLTF_MODE_TRIANGLES;
    const int32_t triangles = list ? n / 3 : std::max(0, n - 2);
    const TopologyJobs& jobs = TopologyJobsOf(primitive.mode);
    std::vector<int32_t> out(static_cast<size_t>(3) * triangles);
    Engine& engine = Engine::Get();
    if (!indexed) {
        jobcore::meshimport::LayoutD1 job{out.data()};
        engine.RunParallelFor(jobs.unindexed, job, 3 * triangles, options, variant);
        return out;
    }
    const std::string_view widening = IndexWideningJob(indices.componentType);
    if (list) {
        jobcore::meshimport::LayoutP2 job{indices.data, out.data()};
        engine.RunParallelFor(JobFor(kTriangleListJobs, indices.componentType), job, triangles,
                              options, variant);
        return out;
    }
    // Strips and fans read int32 indices: widen first.
    std::vector<int32_t> widened(n);
    jobcore::meshimport::LayoutP2 widen{indices.data, widened.data()};
    engine.RunParallelFor(widening, widen, n, options, variant);
    jobcore::meshimport::LayoutN2 job{
        {widened.data(), n, jobcore::kAllocatorTempJob},
        {out.data(), static_cast<int32_t>(out.size()), jobcore::kAllocatorTempJob}};
    engine.RunParallelFor(jobs.indexed, job, triangles, options, variant);
    return out;
}

// Joints widened and weights gathered into influence records, then sorted and rescaled.
std::vector<jobcore::meshimport::SkinInfluence> ConvertSkin(const AccessorView& joints,
                                                            const AccessorView& weights,
                                                            engine::ParallelOptions options,
                                                            engine::Variant variant) {
    if (joints.components != 4 || weights.components != 4 || joints.count != weights.count)
        throw WorkError("skin joints and weights must be four per vertex");
    Engine& engine = Engine::Get();
    std::vector<jobcore::meshimport::SkinInfluence> out(joints.count);
    const std::string_view jointJob = JobFor(kJointJobs, joints.componentType);
    const std::string_view weightJob =
        JobFor(kWeightJobs, weights.componentType, weights.normalized);
    if (jointJob.empty() || weightJob.empty())
        throw WorkError("a skin type the importer does not take");
    constexpr int32_t kRecord = sizeof(jobcore::meshimport::SkinInfluence);
    jobcore::meshimport::LayoutS4c widen{joints.data, joints.stride, out.data()->joints, kRecord};
    engine.RunParallelFor(jointJob, widen, joints.count, options, variant);
    jobcore::meshimport::LayoutS4 gather{weights.stride, weights.data, kRecord,
                                         out.data()->weights};
    engine.RunParallelFor(weightJob, gather, weights.count, options, variant);
    jobcore::meshimport::SkinWeightJob sort{
        {out.data(), static_cast<int32_t>(out.size()), jobcore::kAllocatorTempJob}, 4};
    engine.RunParallelFor(ids::SortSkinWeights, sort, static_cast<int32_t>(out.size()), options,
                          variant);
    return out;
}

}  // namespace

int32_t ImportedModel::vertexCount() const {
    int32_t count = 0;
    for (const auto& p : primitives) count += p.vertexCount;
    return count;
}

int32_t ImportedModel::triangleCount() const {
    int32_t count = 0;
    for (const auto& p : primitives) count += static_cast<int32_t>(p.triangles.size() / 3);
    return count;
}

tinygltf::Model LoadGltf(const std::string& path) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&SkipImage, nullptr);
    tinygltf::Model model;
    std::string error, warning;
    const bool binary = path.size() >= 4 && path.compare(path.size() - 4, 4, ".glb") == 0;
    const bool loaded = binary ? loader.LoadBinaryFromFile(&model, &error, &warning, path)
                               : loader.LoadASCIIFromFile(&model, &error, &warning, path);
    if (!loaded) {
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        for (char& c : error)
            if (c == '\n') c = ' ';
        throw WorkError("cannot read the model " + path + (error.empty() ? "" : ": " + error));
    }
    return model;
}

AccessorView ViewOf(const tinygltf::Model& model, int index) {
    if (index < 0 || index >= static_cast<int>(model.accessors.size()))
        throw WorkError("an accessor index out of range");
    const tinygltf::Accessor& accessor = model.accessors[index];
    if (accessor.sparse.isSparse) throw WorkError("sparse accessors are not supported");
    if (accessor.bufferView < 0 ||
        accessor.bufferView >= static_cast<int>(model.bufferViews.size()))
        throw WorkError("an accessor without a buffer view");
    const tinygltf::BufferView& view = model.bufferViews[accessor.bufferView];
    if (view.buffer < 0 || view.buffer >= static_cast<int>(model.buffers.size()))
        throw WorkError("a buffer view without a buffer");
    const tinygltf::Buffer& buffer = model.buffers[view.buffer];
    AccessorView a;
    a.stride = accessor.ByteStride(view);
    a.count = static_cast<int32_t>(accessor.count);
    a.componentType = accessor.componentType;
    a.components = tinygltf::GetNumComponentsInType(accessor.type);
    a.normalized = accessor.normalized;
    const int64_t elementBytes =
        static_cast<int64_t>(tinygltf::GetComponentSizeInBytes(accessor.componentType)) *
        a.components;
    if (a.stride <= 0 || elementBytes <= 0 || accessor.count > 0x7fffffff)
        throw WorkError("an accessor with a bad layout");
    // Every element must lie inside the view and the view inside its buffer: nothing is read
    // outside.
    const uint64_t start = view.byteOffset + accessor.byteOffset;
    const uint64_t end =
        a.count == 0 ? start : start + static_cast<uint64_t>(a.count - 1) * a.stride + elementBytes;
    if (view.byteOffset + view.byteLength > buffer.data.size() ||
        end > view.byteOffset + view.byteLength)
        throw WorkError("an accessor reaches outside its buffer");
    a.data = buffer.data.data() + start;
    return a;
}

ImportedPrimitive ImportPrimitive(const tinygltf::Model& model,
                                  const tinygltf::Primitive& primitive,
                                  engine::ParallelOptions options, engine::Variant variant) {
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES &&
        primitive.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
        primitive.mode != TINYGLTF_MODE_TRIANGLE_FAN)
        throw WorkError("primitive mode " + std::to_string(primitive.mode) +
                        " is not made of triangles");
    const auto attribute = [&](const char* name) {
        const auto found = primitive.attributes.find(name);
        return found == primitive.attributes.end() ? -1 : found->second;
    };
    if (attribute("POSITION") < 0) throw WorkError("a primitive without positions");
    ImportedPrimitive out;
    out.mode = primitive.mode;
    const AccessorView positions = ViewOf(model, attribute("POSITION"));
    out.vertexCount = positions.count;
    out.positions = MirrorVectors(positions, options, variant);
    if (attribute("NORMAL") >= 0)
        out.normals = MirrorVectors(ViewOf(model, attribute("NORMAL")), options, variant);
    if (attribute("TEXCOORD_0") >= 0)
        out.texCoords0 = FlipTexCoords(ViewOf(model, attribute("TEXCOORD_0")), options, variant);
    if (attribute("TEXCOORD_1") >= 0)
        out.texCoords1 = FlipTexCoords(ViewOf(model, attribute("TEXCOORD_1")), options, variant);
    if (attribute("JOINTS_0") >= 0 && attribute("WEIGHTS_0") >= 0)
        out.influences = ConvertSkin(ViewOf(model, attribute("JOINTS_0")),
                                     ViewOf(model, attribute("WEIGHTS_0")), options, variant);
    const auto sameLength = [&](const std::vector<float>& values, size_t perVertex) {
        return values.empty() || values.size() == perVertex * out.vertexCount;
    };
    if (!sameLength(out.normals, 3) || !sameLength(out.texCoords0, 2) ||
        !sameLength(out.texCoords1, 2) ||
        (!out.influences.empty() && out.influences.size() != static_cast<size_t>(out.vertexCount)))
        throw WorkError("attributes of different lengths in one primitive");
    out.triangles = ConvertTopology(model, primitive, out.vertexCount, options, variant);
    for (int32_t index : out.triangles)
        if (index < 0 || index >= out.vertexCount)
            throw WorkError("an index names a vertex the primitive does not have");
    return out;
}

ImportedModel ImportModel(const tinygltf::Model& model, engine::ParallelOptions options,
                          engine::Variant variant) {
    ImportedModel imported;
    for (const auto& mesh : model.meshes)
        for (const auto& primitive : mesh.primitives)
            imported.primitives.push_back(ImportPrimitive(model, primitive, options, variant));
    return imported;
}

void WriteObj(const std::string& path, const ImportedModel& model) {
    OutputFile file(path);
    std::ostream& out = file.stream();
    out << "# converted to the engine's space: x mirrored, texture v flipped, winding reversed\n";
    int32_t base = 1;  // OBJ indices start at 1 and run across the whole file
    for (size_t p = 0; p < model.primitives.size(); ++p) {
        const ImportedPrimitive& primitive = model.primitives[p];
        out << "o primitive" << p << "\n";
        for (int32_t v = 0; v < primitive.vertexCount; ++v)
            out << "v " << primitive.positions[3 * v] << ' ' << primitive.positions[3 * v + 1]
                << ' ' << primitive.positions[3 * v + 2] << '\n';
        for (int32_t v = 0; v < static_cast<int32_t>(primitive.texCoords0.size() / 2); ++v)
            out << "vt " << primitive.texCoords0[2 * v] << ' ' << primitive.texCoords0[2 * v + 1]
                << '\n';
        for (int32_t v = 0; v < static_cast<int32_t>(primitive.normals.size() / 3); ++v)
            out << "vn " << primitive.normals[3 * v] << ' ' << primitive.normals[3 * v + 1] << ' '
                << primitive.normals[3 * v + 2] << '\n';
        const bool uv = !primitive.texCoords0.empty(), normal = !primitive.normals.empty();
        for (size_t t = 0; t + 2 < primitive.triangles.size(); t += 3) {
            out << 'f';
            for (int k = 0; k < 3; ++k) {
                const int32_t index = base + primitive.triangles[t + k];
                out << ' ' << index;
                if (uv || normal)
                    out << '/' << (uv ? std::to_string(index) : "")
                        << (normal ? "/" + std::to_string(index) : "");
            }
            out << '\n';
        }
        base += primitive.vertexCount;
    }
    file.Commit();
}

}  // namespace tools
