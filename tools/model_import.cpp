#include "tools/model_import.h"

#include "tools/command_line.h"
#include "tools/output_file.h"

namespace tools {

namespace {

using engine::Engine;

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

// Runs a strided element job (S4) from an accessor into `floats` packed floats per element.
std::vector<float> ConvertStrided(const char* id, const AccessorView& a, int floats,
                                  engine::ParallelOptions options, engine::Variant variant) {
    std::vector<float> out(static_cast<size_t>(floats) * a.count);
    jobcore::LayoutS4 job{a.stride, a.data, static_cast<int32_t>(floats * sizeof(float)),
                          out.data()};
    Engine::Get().RunParallelFor(id, job, a.count, options, variant);
    return out;
}

// Positions and normals mirrored in x (float; with the quantized types of the normalized rules).
std::vector<float> MirrorVectors(const AccessorView& a, engine::ParallelOptions options,
                                 engine::Variant variant) {
    if (a.components != 3)
        throw WorkError("a position or normal accessor of " + std::to_string(a.components) +
                        " components");
    if (a.componentType == kFloat && a.stride == 12) {
        std::vector<float> out(static_cast<size_t>(3) * a.count);
        jobcore::LayoutP2 job{a.data, out.data()};
        Engine::Get().RunParallelFor("457c46b4294f5fd0578a5ca9cef898f3", job, a.count, options,
                                     variant);
        return out;
    }
    const char* id = a.componentType == kFloat           ? "9c38056771643d8c7f4849d47b44c6e6"
                     : !a.normalized                     ? nullptr
                     : a.componentType == kByte          ? "4950bcf089dd44b8433f4e75541a5fe4"
                     : a.componentType == kShort         ? "f113b29bf4aaa8a8ac83e75ef457b8cc"
                     : a.componentType == kUnsignedByte  ? "5c084af017a44db8057ac75f48817bdd"
                     : a.componentType == kUnsignedShort ? "7958deffbff32290e8264a4c3d6752b2"
                                                         : nullptr;
    if (!id) throw WorkError("a position or normal type the importer does not take");
    return ConvertStrided(id, a, 3, options, variant);
}

std::vector<float> FlipTexCoords(const AccessorView& a, engine::ParallelOptions options,
                                 engine::Variant variant) {
    const char* id =
        a.components != 2                                   ? nullptr
        : a.componentType == kFloat                         ? "d5963ce8ef6bddff441e9e86ad2181e0"
        : a.componentType == kUnsignedByte && a.normalized  ? "b07f5ac5c5189f106b03f6dbbbf7ba54"
        : a.componentType == kUnsignedShort && a.normalized ? "d91528a97e0891e5420629046fb5db59"
                                                            : nullptr;
    if (!id) throw WorkError("a texture coordinate type the importer does not take");
    return ConvertStrided(id, a, 2, options, variant);
}

const char* IndexWideningJob(int componentType) {
    switch (componentType) {
        case kUnsignedByte:
            return "b1fb1d60525d78382db584502413a94e";
        case kUnsignedShort:
            return "ce1b74ce4925527eb31e1dcb09de6893";
        case kUnsignedInt:
            return "51607237168a0f3583bef5cb60c9b0e5";
    }
    throw WorkError("an index type the importer does not take");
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
    std::vector<int32_t> out(static_cast<size_t>(3) * triangles);
    Engine& engine = Engine::Get();
    if (!indexed) {
        const char* id = list ? "93285d1953ff2109877c181af8d6a650"
                         : primitive.mode == TINYGLTF_MODE_TRIANGLE_STRIP
                             ? "c58962beea8f58a32d5aa7463ea3e852"
                             : "ae2c58bb568591731d42c5491051748b";
        jobcore::LayoutD1 job{out.data()};
        engine.RunParallelFor(id, job, 3 * triangles, options, variant);
        return out;
    }
    if (list) {
        const char* id = indices.componentType == kUnsignedByte ? "0d49a47a167d2acbab78987f0427b6c6"
                         : indices.componentType == kUnsignedShort
                             ? "ad9336b5a8421412bc878d292f0cd47a"
                             : "ed671798107a93122039c675c57bdc48";
        IndexWideningJob(
            indices.componentType);  // rejects index types other than the three unsigned ones
        jobcore::LayoutP2 job{indices.data, out.data()};
        engine.RunParallelFor(id, job, triangles, options, variant);
        return out;
    }
    // Strips and fans read int32 indices: widen first.
    std::vector<int32_t> widened(n);
    jobcore::LayoutP2 widen{indices.data, widened.data()};
    engine.RunParallelFor(IndexWideningJob(indices.componentType), widen, n, options, variant);
    const char* id = primitive.mode == TINYGLTF_MODE_TRIANGLE_STRIP
                         ? "ec6ca474afeb3a10f94f87e7b8d4ced2"
                         : "d9293e4f6dd6d159d86ec84ae0b80508";
    jobcore::LayoutN2 job{
        {widened.data(), n, jobcore::kAllocatorTempJob},
        {out.data(), static_cast<int32_t>(out.size()), jobcore::kAllocatorTempJob}};
    engine.RunParallelFor(id, job, triangles, options, variant);
    return out;
}

// Joints widened and weights gathered into influence records, then sorted and rescaled.
std::vector<jobcore::SkinInfluence> ConvertSkin(const AccessorView& joints,
                                                const AccessorView& weights,
                                                engine::ParallelOptions options,
                                                engine::Variant variant) {
    if (joints.components != 4 || weights.components != 4 || joints.count != weights.count)
        throw WorkError("skin joints and weights must be four per vertex");
    Engine& engine = Engine::Get();
    std::vector<jobcore::SkinInfluence> out(joints.count);
    const char* jointJob =
        joints.componentType == kUnsignedByte    ? "60a36c9ee6b92c3b22d008af20a2bfae"
        : joints.componentType == kUnsignedShort ? "5f800a0681d760e9a68bc02ee37c330b"
                                                 : nullptr;
    const char* weightJob = weights.componentType == kFloat ? "ab794056e82560912f72bff7509bac1c"
                            : weights.componentType == kUnsignedByte && weights.normalized
                                ? "0c56c8e4daecbc1dfb75d87a275b752d"
                            : weights.componentType == kUnsignedShort && weights.normalized
                                ? "42b5db8cf5178b5e6f32c01456cbeb80"
                                : nullptr;
    if (!jointJob || !weightJob) throw WorkError("a skin type the importer does not take");
    constexpr int32_t kRecord = sizeof(jobcore::SkinInfluence);
    jobcore::LayoutS4c widen{joints.data, joints.stride, out.data()->joints, kRecord};
    engine.RunParallelFor(jointJob, widen, joints.count, options, variant);
    jobcore::LayoutS4 gather{weights.stride, weights.data, kRecord, out.data()->weights};
    engine.RunParallelFor(weightJob, gather, weights.count, options, variant);
    jobcore::SkinWeightJob sort{
        {out.data(), static_cast<int32_t>(out.size()), jobcore::kAllocatorTempJob}, 4};
    engine.RunParallelFor("a3f1c11a4c7f7fcf642b961928e93df1", sort,
                          static_cast<int32_t>(out.size()), options, variant);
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
