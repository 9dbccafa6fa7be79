// Real models: glTF sample files of Debian's assimp-testmodels package, read with tinygltf and
// converted with the jobs the way an importer does it (as parallel jobs under both variants, which
// must agree bit for bit). The converted geometry is checked against the source: positions and
// normals mirrored in x, texture v flipped, every triangle of lists, strips and fans with and
// without index arrays present with reversed winding and still facing the mirrored way, skin
// weights sorted with their joints and summing to 1, rotations and inverse bind matrices mirrored.
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "meshimport/meshimport_harness.h"
#include "meshimport/primitive_triangles.h"

namespace meshimport_test {
namespace {

using engine::Engine;
using engine::Variant;

constexpr int kUnsignedByte = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
constexpr int kUnsignedShort = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
constexpr int kFloat = TINYGLTF_COMPONENT_TYPE_FLOAT;

// ---- reading ------------------------------------------------------------------------------------

// Accepts every image without decoding it: the conversion jobs need the geometry only.
bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int,
               const unsigned char*, int, void*) {
    return true;
}

tinygltf::Model LoadModel(const std::string& relativePath) {
    const std::filesystem::path path = std::filesystem::path(MESHIMPORT_MODELS_DIR) / relativePath;
    if (!std::filesystem::exists(path))
        throw std::runtime_error(path.string() +
                                 " is missing: scripts/install-deps.sh installs assimp-testmodels");
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&SkipImage, nullptr);
    tinygltf::Model model;
    std::string error, warning;
    const bool loaded = path.extension() == ".glb"
                            ? loader.LoadBinaryFromFile(&model, &error, &warning, path.string())
                            : loader.LoadASCIIFromFile(&model, &error, &warning, path.string());
    if (!loaded) throw std::runtime_error("tinygltf cannot read " + path.string() + ": " + error);
    return model;
}

// An accessor's elements as they lie in their buffer.
struct Accessor {
    const uint8_t* data = nullptr;
    int32_t stride = 0;  // bytes from one element to the next
    int32_t count = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;

    int32_t ElementBytes() const {
        return tinygltf::GetComponentSizeInBytes(componentType) * components;
    }
    template <class T>
    T Component(int32_t i, int k) const {
        T value;
        std::memcpy(&value, data + int64_t(i) * stride + k * sizeof(T), sizeof(T));
        return value;
    }
};

Accessor Access(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& accessor = model.accessors.at(index);
    if (accessor.sparse.isSparse) throw std::runtime_error("sparse accessors are not read here");
    const tinygltf::BufferView& view = model.bufferViews.at(accessor.bufferView);
    const tinygltf::Buffer& buffer = model.buffers.at(view.buffer);
    Accessor a;
    a.data = buffer.data.data() + view.byteOffset + accessor.byteOffset;
    a.stride = accessor.ByteStride(view);
    a.count = int32_t(accessor.count);
    a.componentType = accessor.componentType;
    a.components = tinygltf::GetNumComponentsInType(accessor.type);
    a.normalized = accessor.normalized;
    if (a.stride <= 0) throw std::runtime_error("an accessor without a valid stride");
    return a;
}

// ---- converting, as an importer does ------------------------------------------------------------

// Runs `job(variant)` under both variants and returns the AVX2 result after checking that the SSE2
// result has the same bytes.
template <class T>
std::vector<T> UnderBothVariants(const std::function<std::vector<T>(Variant)>& job) {
    std::vector<T> avx2 = job(Variant::Avx2);
    const std::vector<T> sse2 = job(Variant::Sse2);
    EXPECT_TRUE(avx2.size() == sse2.size() &&
                std::memcmp(avx2.data(), sse2.data(), avx2.size() * sizeof(T)) == 0)
        << "the variants disagree";
    return avx2;
}

// The ranges an importer's job gets: three workers, batches of an odd size.
constexpr engine::ParallelOptions kImportRanges{37, 3, false};

// A packed accessor converted by a P2 job into `floats` floats per element.
std::vector<float> ConvertPacked(const char* id, const Accessor& a, int floats) {
    return UnderBothVariants<float>([&](Variant variant) {
        std::vector<float> out(size_t(floats) * a.count);
        jobcore::LayoutP2 job{a.data, out.data()};
        Engine::Get().RunParallelFor(id, job, a.count, kImportRanges, variant);
        return out;
    });
}

// Float VEC3 positions or normals mirrored in x: the packed job for tightly packed accessors, the
// strided one otherwise.
std::vector<float> MirrorVectors(const Accessor& a) {
    if (a.stride == 12) return ConvertPacked("457c46b4294f5fd0578a5ca9cef898f3", a, 3);
    return UnderBothVariants<float>([&](Variant variant) {
        std::vector<float> out(size_t(3) * a.count);
        jobcore::LayoutS4 job{a.stride, a.data, 12, out.data()};
        Engine::Get().RunParallelFor("9c38056771643d8c7f4849d47b44c6e6", job, a.count,
                                     kImportRanges, variant);
        return out;
    });
}

std::vector<float> FlipTexCoords(const Accessor& a) {
    const char* id =
        a.componentType == kFloat                           ? "d5963ce8ef6bddff441e9e86ad2181e0"
        : a.componentType == kUnsignedByte && a.normalized  ? "b07f5ac5c5189f106b03f6dbbbf7ba54"
        : a.componentType == kUnsignedShort && a.normalized ? "d91528a97e0891e5420629046fb5db59"
                                                            : nullptr;
    if (!id) throw std::runtime_error("a texture coordinate type the importer does not take");
    return UnderBothVariants<float>([&](Variant variant) {
        std::vector<float> out(size_t(2) * a.count);
        jobcore::LayoutS4 job{a.stride, a.data, 8, out.data()};
        Engine::Get().RunParallelFor(id, job, a.count, kImportRanges, variant);
        return out;
    });
}

// The index array widened to int32 (for strips and fans).
std::vector<int32_t> WidenIndices(const Accessor& a, Variant variant) {
    const char* id = a.componentType == kUnsignedByte    ? "b1fb1d60525d78382db584502413a94e"
                     : a.componentType == kUnsignedShort ? "ce1b74ce4925527eb31e1dcb09de6893"
                                                         : "51607237168a0f3583bef5cb60c9b0e5";
    std::vector<int32_t> out(a.count);
    jobcore::LayoutP2 job{a.data, out.data()};
    Engine::Get().RunParallelFor(id, job, a.count, kImportRanges, variant);
    return out;
}

// The primitive as a triangle list of int32 indices with reversed winding.
std::vector<int32_t> ConvertTopology(const tinygltf::Model& model,
                                     const tinygltf::Primitive& primitive, int32_t vertexCount) {
    const bool indexed = primitive.indices >= 0;
    const Accessor indices = indexed ? Access(model, primitive.indices) : Accessor{};
    const int32_t n = indexed ? indices.count : vertexCount;
    const int32_t triangles =
        primitive.mode == TINYGLTF_MODE_TRIANGLES ? n / 3 : std::max(0, n - 2);
    return UnderBothVariants<int32_t>([&](Variant variant) {
        std::vector<int32_t> out(size_t(3) * triangles);
        Engine& e = Engine::Get();
        if (!indexed) {
            const char* id = primitive.mode == TINYGLTF_MODE_TRIANGLES
                                 ? "93285d1953ff2109877c181af8d6a650"
                             : primitive.mode == TINYGLTF_MODE_TRIANGLE_STRIP
                                 ? "c58962beea8f58a32d5aa7463ea3e852"
                                 : "ae2c58bb568591731d42c5491051748b";
            jobcore::LayoutD1 job{out.data()};
            e.RunParallelFor(id, job, 3 * triangles, kImportRanges, variant);
        } else if (primitive.mode == TINYGLTF_MODE_TRIANGLES) {
            const char* id =
                indices.componentType == kUnsignedByte    ? "0d49a47a167d2acbab78987f0427b6c6"
                : indices.componentType == kUnsignedShort ? "ad9336b5a8421412bc878d292f0cd47a"
                                                          : "ed671798107a93122039c675c57bdc48";
            jobcore::LayoutP2 job{indices.data, out.data()};
            e.RunParallelFor(id, job, triangles, kImportRanges, variant);
        } else {
            std::vector<int32_t> widened = WidenIndices(indices, variant);
            const char* id = primitive.mode == TINYGLTF_MODE_TRIANGLE_STRIP
                                 ? "ec6ca474afeb3a10f94f87e7b8d4ced2"
                                 : "d9293e4f6dd6d159d86ec84ae0b80508";
            jobcore::LayoutN2 job{{widened.data(), n, jobcore::kAllocatorTempJob},
                                  {out.data(), int32_t(out.size()), jobcore::kAllocatorTempJob}};
            e.RunParallelFor(id, job, triangles, kImportRanges, variant);
        }
        return out;
    });
}

// Joints and weights gathered into influence records (widened joints, copied or normalized
// weights), then sorted and rescaled over four influences.
std::vector<jobcore::SkinInfluence> ConvertSkin(const Accessor& joints, const Accessor& weights) {
    return UnderBothVariants<jobcore::SkinInfluence>([&](Variant variant) {
        Engine& e = Engine::Get();
        std::vector<jobcore::SkinInfluence> out(joints.count);
        jobcore::LayoutS4c widen{joints.data, joints.stride, out.data()->joints, 32};
        e.RunParallelFor(joints.componentType == kUnsignedByte ? "60a36c9ee6b92c3b22d008af20a2bfae"
                                                               : "5f800a0681d760e9a68bc02ee37c330b",
                         widen, joints.count, kImportRanges, variant);
        const char* weightJob = weights.componentType == kFloat ? "ab794056e82560912f72bff7509bac1c"
                                : weights.componentType == kUnsignedByte
                                    ? "0c56c8e4daecbc1dfb75d87a275b752d"
                                    : "42b5db8cf5178b5e6f32c01456cbeb80";
        jobcore::LayoutS4 gather{weights.stride, weights.data, 32, out.data()->weights};
        e.RunParallelFor(weightJob, gather, weights.count, kImportRanges, variant);
        jobcore::SkinWeightJob sort{{out.data(), int32_t(out.size()), jobcore::kAllocatorTempJob},
                                    4};
        e.RunParallelFor("a3f1c11a4c7f7fcf642b961928e93df1", sort, int32_t(out.size()),
                         kImportRanges, variant);
        return out;
    });
}

// ---- checking -----------------------------------------------------------------------------------

struct Vec3 {
    double x, y, z;
};
Vec3 Sub(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(Vec3 a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

uint32_t Bits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Every component of a mirrored vector is the source's, the first with its sign bit flipped.
void ExpectMirrored(const Accessor& source, const std::vector<float>& converted, const char* what) {
    for (int32_t i = 0; i < source.count; ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(Bits(converted[3 * i + k]),
                      Bits(source.Component<float>(i, k)) ^ (k == 0 ? 0x80000000u : 0))
                << what << " " << i << " component " << k;
}

void CheckPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                    int* triangleCount) {
    const Accessor positions = Access(model, primitive.attributes.at("POSITION"));
    ASSERT_EQ(positions.componentType, kFloat);
    const std::vector<float> mirrored = MirrorVectors(positions);
    ExpectMirrored(positions, mirrored, "position");

    if (primitive.attributes.count("NORMAL")) {
        const Accessor normals = Access(model, primitive.attributes.at("NORMAL"));
        ExpectMirrored(normals, MirrorVectors(normals), "normal");
    }
    for (const char* name : {"TEXCOORD_0", "TEXCOORD_1"}) {
        if (!primitive.attributes.count(name)) continue;
        const Accessor uv = Access(model, primitive.attributes.at(name));
        ASSERT_EQ(uv.componentType, kFloat);
        const std::vector<float> flipped = FlipTexCoords(uv);
        for (int32_t i = 0; i < uv.count; ++i) {
            ASSERT_EQ(Bits(flipped[2 * i]), Bits(uv.Component<float>(i, 0))) << name << " " << i;
            ASSERT_EQ(flipped[2 * i + 1], 1.0f - uv.Component<float>(i, 1)) << name << " " << i;
        }
    }

    // Topology: triangle t of the output is the primitive's triangle t with reversed winding, and
    // with the mirrored positions it faces the mirror image of the source triangle's direction.
    std::vector<int32_t> sequence(primitive.indices >= 0 ? Access(model, primitive.indices).count
                                                         : positions.count);
    if (primitive.indices >= 0) {
        const Accessor indices = Access(model, primitive.indices);
        for (int32_t k = 0; k < indices.count; ++k)
            sequence[k] = indices.componentType == kUnsignedByte ? indices.Component<uint8_t>(k, 0)
                          : indices.componentType == kUnsignedShort
                              ? indices.Component<uint16_t>(k, 0)
                              : int32_t(indices.Component<uint32_t>(k, 0));
    } else {
        for (int32_t k = 0; k < positions.count; ++k) sequence[k] = k;
    }
    const std::vector<Triangle> source =
        PrimitiveTriangles(PrimitiveMode(primitive.mode), sequence);
    const std::vector<int32_t> list = ConvertTopology(model, primitive, positions.count);
    ASSERT_EQ(list.size(), 3 * source.size());
    const auto sourcePosition = [&](int32_t v) {
        return Vec3{positions.Component<float>(v, 0), positions.Component<float>(v, 1),
                    positions.Component<float>(v, 2)};
    };
    const auto convertedPosition = [&](int32_t v) {
        return Vec3{mirrored[3 * v], mirrored[3 * v + 1], mirrored[3 * v + 2]};
    };
    for (size_t t = 0; t < source.size(); ++t) {
        const Triangle output{list[3 * t], list[3 * t + 1], list[3 * t + 2]};
        ASSERT_TRUE(SameTriangle(output, Reversed(source[t])))
            << "triangle " << t << " is " << ToString(output) << ", source " << ToString(source[t]);
        const Vec3 before = Cross(Sub(sourcePosition(source[t][1]), sourcePosition(source[t][0])),
                                  Sub(sourcePosition(source[t][2]), sourcePosition(source[t][0])));
        const Vec3 after = Cross(Sub(convertedPosition(output[1]), convertedPosition(output[0])),
                                 Sub(convertedPosition(output[2]), convertedPosition(output[0])));
        const Vec3 difference{after.x + before.x, after.y - before.y, after.z - before.z};
        ASSERT_LE(Length(difference), 1e-9 + 1e-6 * Length(before))
            << "triangle " << t << " faces another way";
    }
    *triangleCount += int(source.size());

    if (primitive.attributes.count("JOINTS_0") && primitive.attributes.count("WEIGHTS_0")) {
        const Accessor joints = Access(model, primitive.attributes.at("JOINTS_0"));
        const Accessor weights = Access(model, primitive.attributes.at("WEIGHTS_0"));
        ASSERT_EQ(weights.componentType, kFloat);
        const std::vector<jobcore::SkinInfluence> influences = ConvertSkin(joints, weights);
        for (int32_t i = 0; i < joints.count; ++i) {
            const jobcore::SkinInfluence& e = influences[i];
            double sourceSum = 0;
            for (int k = 0; k < 4; ++k) sourceSum += weights.Component<float>(i, k);
            EXPECT_TRUE(e.weights[0] >= e.weights[1] && e.weights[1] >= e.weights[2] &&
                        e.weights[2] >= e.weights[3])
                << "vertex " << i << " is not sorted";
            EXPECT_NEAR(double(e.weights[0]) + e.weights[1] + e.weights[2] + e.weights[3], 1.0,
                        1e-6)
                << "vertex " << i;
            // Each (joint, weight) pair of the source is still there, the weight divided by the
            // sum.
            for (int k = 0; k < 4; ++k) {
                const uint32_t joint = joints.componentType == kUnsignedByte
                                           ? joints.Component<uint8_t>(i, k)
                                           : joints.Component<uint16_t>(i, k);
                const double weight = weights.Component<float>(i, k) / sourceSum;
                bool found = false;
                for (int q = 0; q < 4; ++q)
                    found |= e.joints[q] == joint && std::abs(e.weights[q] - weight) <= 1e-6;
                EXPECT_TRUE(found) << "vertex " << i << " lost joint " << joint;
            }
        }
    }
}

void CheckMeshes(const std::string& path, int expectedTriangles) {
    SCOPED_TRACE(path);
    const tinygltf::Model model = LoadModel(path);
    int triangles = 0, primitives = 0;
    for (const tinygltf::Mesh& mesh : model.meshes) {
        for (const tinygltf::Primitive& primitive : mesh.primitives) {
            const int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
            if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
                mode != TINYGLTF_MODE_TRIANGLE_FAN)
                continue;
            tinygltf::Primitive triangulated = primitive;
            triangulated.mode = mode;
            ASSERT_NO_FATAL_FAILURE(CheckPrimitive(model, triangulated, &triangles));
            ++primitives;
        }
    }
    EXPECT_GT(primitives, 0);
    EXPECT_EQ(triangles, expectedTriangles);
}

class GltfModels : public MeshImportTest {};

// The primitive-mode set of the asset generator: lists, strips and fans, each without an index
// array and with uint32 indices, and lists with uint8 and uint16 indices.
TEST_F(GltfModels, ListsStripsAndFansWithAndWithoutIndexArrays) {
    const std::string folder = "glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/";
    struct Model {
        const char* file;
        int triangles;
    };
    const Model models[] = {
        {"Mesh_PrimitiveMode_04.gltf", 2},  // strip
        {"Mesh_PrimitiveMode_05.gltf", 2},  // fan
        {"Mesh_PrimitiveMode_06.gltf", 2},  // list
        {"Mesh_PrimitiveMode_11.gltf", 2},  // strip, uint32 indices
        {"Mesh_PrimitiveMode_12.gltf", 2},  // fan, uint32 indices
        {"Mesh_PrimitiveMode_13.gltf", 2},  // list, uint32 indices
        {"Mesh_PrimitiveMode_14.gltf", 2},  // list, uint8 indices
        {"Mesh_PrimitiveMode_15.gltf", 2},  // list, uint16 indices
    };
    for (const Model& m : models) CheckMeshes(folder + m.file, m.triangles);
}

TEST_F(GltfModels, TexturedAndMultiPrimitiveModels) {
    CheckMeshes("glTF2/BoxTextured-glTF/BoxTextured.gltf", 12);
    CheckMeshes("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", 12);
    CheckMeshes("glTF2/BoxTexcoords-glTF/boxTexcoords.gltf", 12);
    CheckMeshes("glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", 75730);
}

// A skinned model: skin weights, the inverse bind matrices and the rotation keys of its animation.
TEST_F(GltfModels, SkinnedAndAnimatedModel) {
    const std::string path = "glTF2/simple_skin/simple_skin.gltf";
    CheckMeshes(path, 8);
    const tinygltf::Model model = LoadModel(path);

    // Inverse bind matrices: the mirror S·M·S with S = diag(-1, 1, 1, 1) for affine matrices.
    ASSERT_EQ(model.skins.size(), 1u);
    const Accessor matrices = Access(model, model.skins[0].inverseBindMatrices);
    ASSERT_EQ(matrices.stride, 64);
    const std::vector<float> flipped =
        ConvertPacked("f052a35a5afcfde659751aafff983372", matrices, 16);
    for (int32_t i = 0; i < matrices.count; ++i)
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row) {
                const float m = matrices.Component<float>(i, column * 4 + row);
                const float sign = (row == 0) != (column == 0) ? -1.0f : 1.0f;
                EXPECT_EQ(flipped[16 * i + column * 4 + row], sign * m)
                    << "matrix " << i << " m" << row << column;
            }

    // Rotation keys: a quaternion mirrored in x is (x, -y, -z, w).
    int rotations = 0;
    for (const tinygltf::Animation& animation : model.animations) {
        for (const tinygltf::AnimationChannel& channel : animation.channels) {
            if (channel.target_path != "rotation") continue;
            const Accessor keys = Access(model, animation.samplers.at(channel.sampler).output);
            ASSERT_EQ(keys.stride, 16);
            const std::vector<float> mirrored =
                ConvertPacked("a3fd47902e04d3135d3fc9650869c9bc", keys, 4);
            for (int32_t i = 0; i < keys.count; ++i) {
                const float q[4] = {keys.Component<float>(i, 0), -keys.Component<float>(i, 1),
                                    -keys.Component<float>(i, 2), keys.Component<float>(i, 3)};
                EXPECT_EQ(std::memcmp(&mirrored[4 * i], q, sizeof q), 0) << "rotation key " << i;
                ++rotations;
            }
        }
    }
    EXPECT_GT(rotations, 0);
}

}  // namespace
}  // namespace meshimport_test
