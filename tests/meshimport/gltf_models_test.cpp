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

#include "app/errors.h"
#include "app/gltf_file.h"
#include "app/obj_output.h"
#include "app/primitive_import.h"
#include "app/scene_import.h"
#include "meshimport/meshimport_harness.h"
#include "meshimport/obj_reader.h"
#include "meshimport/primitive_triangles.h"
#include "support/temporary_folder.h"
#include "support/value_checks.h"

namespace meshimport_test {
namespace {

using engine::Engine;
using engine::Variant;

constexpr int kUnsignedByte = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
constexpr int kUnsignedShort = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
constexpr int kFloat = TINYGLTF_COMPONENT_TYPE_FLOAT;

// ---- reading and converting, with the importer of jobcore-run --------------------------------

tinygltf::Model LoadModel(const std::string& relativePath) {
    return app::LoadGltf((std::filesystem::path(MESHIMPORT_MODELS_DIR) / relativePath).string());
}

// Component k of element i of an accessor.
template <class T>
T Component(const app::AccessorView& a, int32_t i, int k) {
    T value;
    std::memcpy(&value, a.data + int64_t(i) * a.stride + k * sizeof(T), sizeof(T));
    return value;
}

// The ranges an importer's job gets: three workers, batches of an odd size.
constexpr engine::ParallelOptions kImportRanges{37, 3, false};

using testing_support::SameBytes;

// The primitive imported under both variants, which must agree bit for bit.
app::ImportedPrimitive ImportUnderBothVariants(const tinygltf::Model& model,
                                               const tinygltf::Primitive& primitive) {
    app::ImportedPrimitive avx2 =
        app::ImportPrimitive(model, primitive, kImportRanges, Variant::Avx2);
    const app::ImportedPrimitive sse2 =
        app::ImportPrimitive(model, primitive, kImportRanges, Variant::Sse2);
    EXPECT_TRUE(
        SameBytes(avx2.positions, sse2.positions) && SameBytes(avx2.normals, sse2.normals) &&
        SameBytes(avx2.texCoords0, sse2.texCoords0) &&
        SameBytes(avx2.texCoords1, sse2.texCoords1) && SameBytes(avx2.triangles, sse2.triangles) &&
        SameBytes(avx2.influences, sse2.influences))
        << "the variants disagree";
    return avx2;
}

// A packed accessor converted by a P2 job into `floats` floats per element, under both variants.
std::vector<float> ConvertPacked(
    const engine::ParallelForEntryPoint<jobcore::meshimport::LayoutP2>& id,
    const app::AccessorView& a, int floats) {
    std::vector<float> results[2];
    for (Variant variant : engine::kBothVariants) {
        std::vector<float>& out = results[variant == Variant::Sse2];
        out.resize(size_t(floats) * a.count);
        jobcore::meshimport::LayoutP2 job{a.data, out.data()};
        Engine::Get().RunParallelFor(id, job, a.count, kImportRanges, variant);
    }
    EXPECT_TRUE(SameBytes(results[0], results[1])) << "the variants disagree";
    return results[0];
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
void ExpectMirrored(const app::AccessorView& source, const std::vector<float>& converted,
                    const char* what) {
    for (int32_t i = 0; i < source.count; ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(Bits(converted[3 * i + k]),
                      Bits(Component<float>(source, i, k)) ^ (k == 0 ? 0x80000000u : 0))
                << what << " " << i << " component " << k;
}

void CheckPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                    int* triangleCount) {
    const app::ImportedPrimitive imported = ImportUnderBothVariants(model, primitive);
    const app::AccessorView positions = app::ViewOf(model, primitive.attributes.at("POSITION"));
    ASSERT_EQ(positions.componentType, kFloat);
    const std::vector<float>& mirrored = imported.positions;
    ExpectMirrored(positions, mirrored, "position");

    if (primitive.attributes.count("NORMAL"))
        ExpectMirrored(app::ViewOf(model, primitive.attributes.at("NORMAL")), imported.normals,
                       "normal");
    for (const char* name : {"TEXCOORD_0", "TEXCOORD_1"}) {
        if (!primitive.attributes.count(name)) continue;
        const app::AccessorView uv = app::ViewOf(model, primitive.attributes.at(name));
        ASSERT_EQ(uv.componentType, kFloat);
        const std::vector<float>& flipped =
            name[9] == '0' ? imported.texCoords0 : imported.texCoords1;
        ASSERT_EQ(flipped.size(), 2u * uv.count) << name;
        for (int32_t i = 0; i < uv.count; ++i) {
            ASSERT_EQ(Bits(flipped[2 * i]), Bits(Component<float>(uv, i, 0))) << name << " " << i;
            ASSERT_EQ(flipped[2 * i + 1], 1.0f - Component<float>(uv, i, 1)) << name << " " << i;
        }
    }

    // Topology: triangle t of the output is the primitive's triangle t with reversed winding, and
    // with the mirrored positions it faces the mirror image of the source triangle's direction.
    std::vector<int32_t> sequence(
        primitive.indices >= 0 ? app::ViewOf(model, primitive.indices).count : positions.count);
    if (primitive.indices >= 0) {
        const app::AccessorView indices = app::ViewOf(model, primitive.indices);
        for (int32_t k = 0; k < indices.count; ++k)
            sequence[k] = indices.componentType == kUnsignedByte ? Component<uint8_t>(indices, k, 0)
                          : indices.componentType == kUnsignedShort
                              ? Component<uint16_t>(indices, k, 0)
                              : int32_t(Component<uint32_t>(indices, k, 0));
    } else {
        for (int32_t k = 0; k < positions.count; ++k) sequence[k] = k;
    }
    const std::vector<Triangle> source =
        PrimitiveTriangles(PrimitiveMode(primitive.mode), sequence);
    const std::vector<int32_t>& list = imported.triangles;
    ASSERT_EQ(list.size(), 3 * source.size());
    const auto sourcePosition = [&](int32_t v) {
        return Vec3{Component<float>(positions, v, 0), Component<float>(positions, v, 1),
                    Component<float>(positions, v, 2)};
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
        const app::AccessorView joints = app::ViewOf(model, primitive.attributes.at("JOINTS_0"));
        const app::AccessorView weights = app::ViewOf(model, primitive.attributes.at("WEIGHTS_0"));
        ASSERT_EQ(weights.componentType, kFloat);
        const std::vector<jobcore::meshimport::SkinInfluence>& influences = imported.influences;
        for (int32_t i = 0; i < joints.count; ++i) {
            const jobcore::meshimport::SkinInfluence& e = influences[i];
            double sourceSum = 0;
            for (int k = 0; k < 4; ++k) sourceSum += Component<float>(weights, i, k);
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
                                           ? Component<uint8_t>(joints, i, k)
                                           : Component<uint16_t>(joints, i, k);
                const double weight = Component<float>(weights, i, k) / sourceSum;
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
    const app::AccessorView matrices = app::ViewOf(model, model.skins[0].inverseBindMatrices);
    ASSERT_EQ(matrices.stride, 64);
    const std::vector<float> flipped = ConvertPacked(ids::ConvertMatrix4x4FlipX, matrices, 16);
    for (int32_t i = 0; i < matrices.count; ++i)
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row) {
                const float m = Component<float>(matrices, i, column * 4 + row);
                const float sign = (row == 0) != (column == 0) ? -1.0f : 1.0f;
                EXPECT_EQ(flipped[16 * i + column * 4 + row], sign * m)
                    << "matrix " << i << " m" << row << column;
            }

    // Rotation keys: a quaternion mirrored in x is (x, -y, -z, w).
    int rotations = 0;
    for (const tinygltf::Animation& animation : model.animations) {
        for (const tinygltf::AnimationChannel& channel : animation.channels) {
            if (channel.target_path != "rotation") continue;
            const app::AccessorView keys =
                app::ViewOf(model, animation.samplers.at(channel.sampler).output);
            ASSERT_EQ(keys.stride, 16);
            const std::vector<float> mirrored = ConvertPacked(ids::ConvertFloat32x4FlipYZ, keys, 4);
            for (int32_t i = 0; i < keys.count; ++i) {
                const float q[4] = {Component<float>(keys, i, 0), -Component<float>(keys, i, 1),
                                    -Component<float>(keys, i, 2), Component<float>(keys, i, 3)};
                EXPECT_EQ(std::memcmp(&mirrored[4 * i], q, sizeof q), 0) << "rotation key " << i;
                ++rotations;
            }
        }
    }
    EXPECT_GT(rotations, 0);
}

// Every glTF file of the package, by what the importer makes of it: the scene converted (its OBJ
// read back with every index naming an entry, and as many triangles as the import counted), or a
// refusal in one line that says why. A file missing from the table fails, so the outcome of each
// is stated here.
class PackageModels : public testing_support::TemporaryFolderTest {
  protected:
    void SetUp() override {
        TemporaryFolderTest::SetUp();
        Engine::Get().SetWorkerCount(4);
    }
};

TEST_F(PackageModels, EachFileConvertsOrIsRefusedWithItsReason) {
    struct Outcome {
        const char* file;
        int64_t triangles;    // converted: the triangles the scene draws
        const char* refusal;  // refused: part of the one line that says why
    };
    const char* const kGltf1 = "glTF 1.0 is not supported";
    const char* const kNotTriangles = "are not triangles; skipped";
    const Outcome outcomes[] = {
        {"glTF/BoxTextured-glTF-Binary/BoxTextured.glb", 0, kGltf1},
        {"glTF/BoxTextured-glTF-Embedded/BoxTextured.gltf", 0, kGltf1},
        {"glTF/BoxTextured-glTF-MaterialsCommon/BoxTextured.gltf", 0, kGltf1},
        {"glTF/BoxTextured-glTF/BoxTextured.gltf", 0, kGltf1},
        {"glTF/CesiumMilkTruck/CesiumMilkTruck.gltf", 0, kGltf1},
        {"glTF/IncorrectVertexArrays/Cube_v1.gltf", 0, kGltf1},
        {"glTF/TwoBoxes/TwoBoxes.gltf", 0, kGltf1},
        // 29 meshes drawn by 67 nodes
        {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", 121496, nullptr},
        {"glTF2/BoxBadNormals-glTF-Binary/BoxBadNormals.glb", 12, nullptr},
        {"glTF2/BoxTexcoords-glTF/boxTexcoords.gltf", 12, nullptr},
        {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", 12, nullptr},
        {"glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf", 12, nullptr},
        {"glTF2/BoxTextured-glTF-pbrSpecularGlossiness/BoxTextured.gltf", 12, nullptr},
        {"glTF2/BoxTextured-glTF-techniqueWebGL/BoxTextured.gltf", 0,
         "requires the extension KHR_technique_webgl"},
        {"glTF2/BoxTextured-glTF/BoxTextured.gltf", 12, nullptr},
        {"glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb", 0,
         "accessor 2 (POSITION): element 0 is not a finite number"},
        {"glTF2/ClearCoat-glTF/ClearCoatTest.gltf", 37116, nullptr},
        // the triangle meshes, two of them cut short; the line meshes left out
        {"glTF2/IncorrectVertexArrays/Cube.gltf", 46, nullptr},
        {"glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf", 0,
         "accessor 0 (indices): index 65535 names a vertex the primitive does not have"},
        {"glTF2/IndexOutOfRange/IndexOutOfRange.gltf", 0,
         "accessor 0 (indices): index 255 names a vertex the primitive does not have"},
        {"glTF2/MissingBin/BoxTextured.gltf", 0, "BoxTextured0.bin"},
        {"glTF2/RecursiveNodes/RecursiveNodes.gltf", 0,
         "nothing to convert: the model has no meshes"},
        {"glTF2/SchemaFailures/sceneWrongType.gltf", 0, "BoxTextured0.bin"},
        {"glTF2/TestNoRootNode/NoScene.gltf", 0, "nothing to convert: the model has no meshes"},
        {"glTF2/TestNoRootNode/SceneWithoutNodes.gltf", 0,
         "nothing to convert: the model has no meshes"},
        {"glTF2/cameras/Cameras.gltf", 2, nullptr},
        {"glTF2/draco/2CylinderEngine.gltf", 0, "Draco-compressed data is not supported"},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_00.gltf", 0,
         kNotTriangles},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_01.gltf", 0,
         kNotTriangles},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_02.gltf", 0,
         kNotTriangles},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_03.gltf", 0,
         kNotTriangles},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_04.gltf", 2, nullptr},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_05.gltf", 2, nullptr},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_06.gltf", 2, nullptr},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_07.gltf", 0,
         kNotTriangles},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_08.gltf", 0,
         kNotTriangles},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_09.gltf", 0,
         kNotTriangles},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_10.gltf", 0,
         kNotTriangles},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_11.gltf", 2, nullptr},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_12.gltf", 2, nullptr},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_13.gltf", 2, nullptr},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_14.gltf", 2, nullptr},
        {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_15.gltf", 2, nullptr},
        {"glTF2/glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf", 12, nullptr},
        // primitives with and without texture coordinates in one mesh
        {"glTF2/issue_3269/texcoord_crash.gltf", 10, nullptr},
        {"glTF2/simple_skin/simple_skin.gltf", 8, nullptr},
        {"glTF2/textureTransform/TextureTransformTest.gltf", 24, nullptr},
        {"glTF2/wrongTypes/badArray.gltf", 0,
         "nothing to convert: mesh 0 'Mesh' has no primitives"},
        // errors in materials only, which the conversion does not read
        {"glTF2/wrongTypes/badExtension.gltf", 12, nullptr},
        {"glTF2/wrongTypes/badNumber.gltf", 12, nullptr},
        {"glTF2/wrongTypes/badObject.gltf", 12, nullptr},
        {"glTF2/wrongTypes/badString.gltf", 12, nullptr},
        {"glTF2/wrongTypes/badUint.gltf", 12, nullptr},
    };
    const std::filesystem::path root(MESHIMPORT_MODELS_DIR);
    std::vector<std::string> files;
    for (const char* folder : {"glTF", "glTF2"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".gltf" || extension == ".glb")
                files.push_back(entry.path().lexically_relative(root).string());
        }
    EXPECT_EQ(files.size(), std::size(outcomes));
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const Outcome* outcome = nullptr;
        for (const Outcome& o : outcomes)
            if (file == o.file) outcome = &o;
        ASSERT_NE(outcome, nullptr) << "a file the table does not list";
        const std::string obj = (folder_ / "model.obj").string();
        std::string refusal;
        app::ImportedModel model;
        try {
            model = app::ImportModel(app::LoadGltf((root / file).string()));
            app::WriteObj(obj, model);
        } catch (const app::WorkError& error) {
            refusal = error.what();
        }
        if (outcome->refusal != nullptr) {
            EXPECT_NE(refusal.find(outcome->refusal), std::string::npos) << refusal;
            EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
            continue;
        }
        ASSERT_EQ(refusal, "");
        EXPECT_EQ(model.triangleCount(), outcome->triangles);
        const ObjFile read = ReadObj(obj);
        EXPECT_TRUE(read.errors.empty()) << read.errors.front();
        EXPECT_EQ(int64_t(read.positions.size()), model.vertexCount());
        int64_t triangles = 0;
        for (const ObjObject& object : read.objects) triangles += object.triangles.size();
        EXPECT_EQ(triangles, outcome->triangles);
        EXPECT_EQ(read.objects.size(), model.instances.size());
    }
}

}  // namespace
}  // namespace meshimport_test
