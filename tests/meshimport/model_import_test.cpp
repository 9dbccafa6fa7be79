// jobcore-run's importer on small models made here: the scene placed as drawn in the engine's axes
// (node transforms, a mesh drawn twice, a mirroring scale, skinning), OBJ indices read back by an
// independent reader, the quantized attribute types, skipped primitives, skin weights as CSV, and
// broken or unusable files refused with one line naming what is wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/gltf_file.h"
#include "app/obj_output.h"
#include "app/primitive_import.h"
#include "app/scene_import.h"
#include "meshimport/gltf_fixtures.h"
#include "meshimport/meshimport_harness.h"
#include "meshimport/obj_reader.h"
#include "support/temporary_folder.h"
#include "support/value_checks.h"

namespace meshimport_test {
namespace {

using engine::Variant;

// Short names for tinygltf's component and element type constants, used by the accessors and cases
// below.
constexpr int kByte = TINYGLTF_COMPONENT_TYPE_BYTE;
constexpr int kUnsignedByte = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
constexpr int kShort = TINYGLTF_COMPONENT_TYPE_SHORT;
constexpr int kUnsignedShort = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
constexpr int kVec2 = TINYGLTF_TYPE_VEC2;
constexpr int kVec3 = TINYGLTF_TYPE_VEC3;

// Each test gets a temporary folder (folder_) for its files; SetUp sets four workers, so the
// import's parallel jobs spread over several threads.
class ModelImport : public testing_support::TemporaryFolderTest {
  protected:
    void SetUp() override {
        TemporaryFolderTest::SetUp();
        engine::Engine::Get().SetWorkerCount(4);
    }

    // The model imported and written as OBJ, read back.
    ObjFile ImportAsObj(const tinygltf::Model& model,
                        app::Placement placement = app::Placement::Scene) {
        // The OBJ goes to the test's folder; ReadObj parses it independently of the writer.
        const std::string path = (folder_ / "model.obj").string();
        app::WriteObj(path, app::ImportModel(model, placement));
        ObjFile obj = ReadObj(path);
        // gtest streams the message only when the expectation fails, so front() is reached only
        // when errors is not empty.
        EXPECT_TRUE(obj.errors.empty()) << obj.errors.front();
        return obj;
    }
};

// The message of the WorkError a call throws, or "no error".
std::string ErrorOf(const std::function<void()>& call) {
    // Only app::WorkError is caught; any other exception leaves the call and fails the test.
    try {
        call();
    } catch (const app::WorkError& error) {
        return error.what();
    }
    return "no error";
}

// Summed in double, so rounding in the products stays below the 1e-5 tolerances of the checks.
double Dot(const Vec3f& a, const Vec3f& b) {
    return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}
Vec3f Minus(const Vec3f& a, const Vec3f& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3f Cross(const Vec3f& a, const Vec3f& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Each component is checked on its own with an absolute tolerance of 1e-5, named by what and its
// index.
void ExpectNear(const Vec3f& actual, const Vec3f& expected, const std::string& what) {
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], 1e-5) << what << " component " << k;
}

// Every triangle of a convex object faces away from the object's centre, and its corners'
// normals (unit length) are the triangle's own direction, as the box's flat faces have: the
// winding and the normals agree with the placed geometry.
void ExpectFacingOutward(const ObjObject& object) {
    // The mean of the positions, which lies inside a convex object.
    Vec3f centre{};
    for (const Vec3f& p : object.positions)
        for (int k = 0; k < 3; ++k) centre[k] += p[k] / object.positions.size();
    for (size_t t = 0; t < object.triangles.size(); ++t) {
        const auto& c = object.triangles[t];
        // The cross product of two edges points away from the side the corners turn around, so its
        // direction shows the winding.
        const Vec3f facing =
            Cross(Minus(c[1].position, c[0].position), Minus(c[2].position, c[0].position));
        Vec3f middle{};
        for (const ObjCorner& corner : c)
            for (int k = 0; k < 3; ++k) middle[k] += corner.position[k] / 3;
        // A positive dot product with the offset from the centre to the triangle's middle means
        // the face points outward.
        EXPECT_GT(Dot(facing, Minus(middle, centre)), 0)
            << object.name << " triangle " << t << " faces inward";
        const double length = std::sqrt(Dot(facing, facing));
        for (const ObjCorner& corner : c) {
            ASSERT_TRUE(corner.normal.has_value());
            // Dividing by the length makes this the cosine between the face's direction and the
            // unit normal, so 1 means they point the same way.
            EXPECT_NEAR(Dot(facing, *corner.normal) / length, 1, 1e-5)
                << object.name << " triangle " << t << " against its normals";
            EXPECT_NEAR(Dot(*corner.normal, *corner.normal), 1, 1e-5) << object.name;
        }
    }
}

// ---- the scene ------------------------------------------------------------------------------

tinygltf::Node Trs(const std::string& name, int mesh, std::vector<double> translation,
                   std::vector<double> rotation, std::vector<double> scale) {
    // Empty vectors, as P passes for rotation and scale, leave the node without that part.
    tinygltf::Node node = MeshNode(name, mesh);
    node.translation = std::move(translation);
    node.rotation = std::move(rotation);
    node.scale = std::move(scale);
    return node;
}

// The box drawn by three nodes: A, under a parent moved to x = 10, is scaled by 2 in x, turned
// 90° about y and raised by 1; B is mirrored by a scale of -1 in x and moved to z = 5; C is given
// as a matrix that halves, shears x by y and lowers by 3 (under a shear a normal turns unlike its
// face's edges).
tinygltf::Model BoxScene() {
    GltfFixture f;
    // The one mesh, drawn by A, B and C.
    const int box = f.Mesh("Box", {AddBox(f)});
    // With half = √0.5 the quaternion (0, half, 0, half) in glTF's x, y, z, w order turns 90°
    // about y.
    const double half = std::sqrt(0.5);
    const int a = f.Node(Trs("A", box, {0, 1, 0}, {0, half, 0, half}, {2, 1, 1}));
    // Mesh -1: P draws nothing and only moves its child A.
    tinygltf::Node parent = Trs("P", -1, {10, 0, 0}, {}, {});
    parent.children = {a};
    const int p = f.Node(parent);
    const int b = f.Node(Trs("B", box, {0, 0, 5}, {}, {-1, 1, 1}));
    tinygltf::Node c = MeshNode("C", box);
    // glTF lists the matrix by columns: the second column (0.5, 0.5, 0, 0) adds 0.5 y to x, and
    // the last column holds the translation (0, -3, 0).
    c.matrix = {0.5, 0, 0, 0, 0.5, 0.5, 0, 0, 0, 0, 0.5, 0, 0, -3, 0, 1};
    // The roots are P, B and C; A is reached only through P.
    f.Scene({p, b, f.Node(c)});
    return f.model;
}

// The index of the box's first vertex at a corner.
size_t CornerVertex(const tinygltf::Model& model, const Vec3f& corner) {
    // The first vertex whose position equals the corner exactly. Exact comparison works because
    // the box's coordinates such as 0.5 are exact in float.
    const app::AccessorView positions =
        app::ViewOf(model, model.meshes[0].primitives[0].attributes.at("POSITION"));
    for (int32_t v = 0; v < positions.count; ++v) {
        Vec3f p;
        std::memcpy(p.data(), positions.data + v * positions.stride, sizeof p);
        if (p == corner) return v;
    }
    // Non-fatal, so the test goes on with vertex 0.
    ADD_FAILURE() << "no vertex at the corner";
    return 0;
}

TEST_F(ModelImport, NodesPlaceTheirMeshInTheEnginesAxesWithTheWindingFacingOut) {
    const tinygltf::Model model = BoxScene();
    const ObjFile obj = ImportAsObj(model);
    // Scene placement gives one object for each node that draws the box.
    ASSERT_EQ(obj.objects.size(), 3u);
    // Worked by hand: the source corner (0.5, 0.5, 0.5) through each node's world transform,
    // then mirrored in x. A: scaled (1, 0.5, 0.5), turned about y (x, z) -> (z, -x) to
    // (0.5, 0.5, -1), raised to (0.5, 1.5, -1), moved to (10.5, 1.5, -1). B: (-0.5, 0.5, 5.5).
    // C: x = 0.5 x + 0.5 y, y = 0.5 y - 3, z = 0.5 z: (0.5, -2.75, 0.25).
    struct Expected {
        const char* name;
        Vec3f corner, low, high;  // the corner's image and the bounds of all vertices
    };
    // Every value is the worked one mirrored in x. A's bounds: x from -1 to 1 after the scale
    // turns into z, z from -0.5 to 0.5 turns into x, and adding 10 then mirroring gives x in
    // [-10.5, -9.5].
    const Expected expected[] = {
        {"A/Box", {-10.5f, 1.5f, -1}, {-10.5f, 0.5f, -1}, {-9.5f, 1.5f, 1}},
        {"B/Box", {0.5f, 0.5f, 5.5f}, {-0.5f, -0.5f, 4.5f}, {0.5f, 0.5f, 5.5f}},
        {"C/Box", {-0.5f, -2.75f, 0.25f}, {-0.5f, -3.25f, -0.25f}, {0.5f, -2.75f, 0.25f}},
    };
    // One source index for all three objects, so the import must keep the source's vertex order in
    // each object.
    const size_t corner = CornerVertex(model, {0.5f, 0.5f, 0.5f});
    for (size_t i = 0; i < 3; ++i) {
        const ObjObject& object = obj.objects[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(object.name, expected[i].name);
        // 24 vertices and 12 triangles per copy of the box.
        ASSERT_EQ(object.positions.size(), 24u);
        EXPECT_EQ(object.triangles.size(), 12u);
        ExpectNear(object.positions[corner], expected[i].corner, "corner");
        Vec3f low = object.positions[0], high = low;
        for (const Vec3f& p : object.positions)
            for (int k = 0; k < 3; ++k)
                low[k] = std::min(low[k], p[k]), high[k] = std::max(high[k], p[k]);
        ExpectNear(low, expected[i].low, "lower bound");
        ExpectNear(high, expected[i].high, "upper bound");
        ExpectFacingOutward(object);  // B's scale mirrors: its winding must turn once more
    }
    // Texture coordinates and normals form one pool for the whole file: 24 per object, three
    // objects.
    EXPECT_EQ(obj.uvs.size(), 3 * 24u);
    EXPECT_EQ(obj.normals.size(), 3 * 24u);
}

TEST_F(ModelImport, MeshSpaceWritesEachMeshOnceAsConverted) {
    const tinygltf::Model model = BoxScene();
    // MeshSpace ignores the nodes: one object, named after the mesh rather than node/mesh.
    const ObjFile obj = ImportAsObj(model, app::Placement::MeshSpace);
    ASSERT_EQ(obj.objects.size(), 1u);
    EXPECT_EQ(obj.objects[0].name, "Box");
    const app::AccessorView source =
        app::ViewOf(model, model.meshes[0].primitives[0].attributes.at("POSITION"));
    ASSERT_EQ(obj.objects[0].positions.size(), size_t(source.count));
    for (int32_t v = 0; v < source.count; ++v) {
        Vec3f p;
        std::memcpy(p.data(), source.data + v * source.stride, sizeof p);
        // Exact equality: only the sign of x changes, and negation is exact.
        EXPECT_EQ(obj.objects[0].positions[v], (Vec3f{-p[0], p[1], p[2]})) << "vertex " << v;
    }
    ExpectFacingOutward(obj.objects[0]);
}

// Three vertices and two joints. Joint 0 (world: raised by 1) has the inverse bind matrix that
// undoes it; joint 1 (world: raised by 2, turned 90° about z) has none. The skinned node's own
// translation (100, 0, 0) must not apply: glTF draws skinned vertices by their joints alone.
GltfFixture SkinnedTriangle() {
    GltfFixture f;
    // The three vertices are (0, 0, 0), (1, 0, 0) and (0, 1, 0).
    const int positions = f.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, kVec3);
    // Four joints per vertex: vertex 0 on joint 0, vertex 1 on joint 1, vertex 2 on joints 0 and
    // 1; with the weights below, vertex 2 gives 0.25 to joint 0 and 0.75 to joint 1.
    const int joints = f.Accessor(std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0},
                                  kUnsignedByte, TINYGLTF_TYPE_VEC4);
    const int weights = f.Floats({1, 0, 0, 0, 1, 0, 0, 0, 0.25f, 0.75f, 0, 0}, TINYGLTF_TYPE_VEC4);
    const int mesh = f.Mesh(
        "Skinned",
        {Primitive({{"POSITION", positions}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}})});
    // Two column-major matrices: the first's last column lowers by 1, undoing joint 0's world
    // raise; the second is the identity.
    const int inverseBinds = f.Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1,  //
                                       1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0,  0, 1},
                                      TINYGLTF_TYPE_MAT4);
    tinygltf::Node skinned = Trs("Body", mesh, {100, 0, 0}, {}, {});
    skinned.skin = 0;
    const int body = f.Node(skinned);
    const double half = std::sqrt(0.5);
    // Under Root, which also raises by 1, Tip's world transform is a turn of 90° about z
    // (quaternion (0, 0, half, half)) followed by a raise of 2.
    const int tip = f.Node(Trs("Tip", -1, {0, 1, 0}, {0, 0, half, half}, {}));
    tinygltf::Node root = Trs("Root", -1, {0, 1, 0}, {}, {});
    root.children = {tip};
    const int rootIndex = f.Node(root);
    tinygltf::Skin skin;
    // Joint 0 is Root and joint 1 is Tip, in the order the JOINTS_0 values refer to.
    skin.joints = {rootIndex, tip};
    skin.inverseBindMatrices = inverseBinds;
    f.model.skins.push_back(skin);
    // Body and Root are roots; Tip is reached only as Root's child.
    f.Scene({body, rootIndex});
    return f;
}

TEST_F(ModelImport, SkinnedVerticesFollowTheirJointsNotTheirNode) {
    const ObjFile obj = ImportAsObj(SkinnedTriangle().model);
    ASSERT_EQ(obj.objects.size(), 1u);
    ASSERT_EQ(obj.objects[0].positions.size(), 3u);
    // By hand: (0, 0, 0) on joint 0 stays; (1, 0, 0) on joint 1 turns to (0, 1, 0) and rises to
    // (0, 3, 0); (0, 1, 0) is 0.25 of (0, 1, 0) plus 0.75 of (-1, 2, 0) = (-0.75, 1.75, 0).
    // Mirrored in x.
    ExpectNear(obj.objects[0].positions[0], {0, 0, 0}, "vertex 0");
    ExpectNear(obj.objects[0].positions[1], {0, 3, 0}, "vertex 1");
    ExpectNear(obj.objects[0].positions[2], {0.75f, 1.75f, 0}, "vertex 2");
}

TEST_F(ModelImport, SkinWeightsCsvListsEachVertexAfterConversion) {
    const std::string path = (folder_ / "weights.csv").string();
    app::WriteSkinWeightsCsv(path, app::ImportModel(SkinnedTriangle().model));
    std::ifstream in(path);
    std::vector<std::string> lines;
    // The whole file is compared line by line, so the header and the order of the rows must match
    // exactly.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The third vertex's influences sorted by weight, its joints moving with them.
    const std::vector<std::string> expected = {
        "mesh,primitive,vertex,joint0,joint1,joint2,joint3,weight0,weight1,weight2,weight3",
        "0,0,0,0,0,0,0,1,0,0,0",
        "0,0,1,1,0,0,0,1,0,0,0",
        "0,0,2,1,0,0,0,0.75,0.25,0,0",
    };
    EXPECT_EQ(lines, expected);
}

// ---- attributes and indices -------------------------------------------------------------------

// One triangle whose attribute `name` has the given accessor (3 elements), the positions plain
// floats unless the attribute is POSITION.
tinygltf::Model TriangleWith(const std::string& name, const std::function<int(GltfFixture&)>& add) {
    // The attribute's accessor is added first, by add(f); one node draws the triangle and is the
    // scene's only root.
    GltfFixture f;
    tinygltf::Primitive primitive;
    primitive.attributes[name] = add(f);
    if (name != "POSITION")
        primitive.attributes["POSITION"] = f.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, kVec3);
    f.Node(MeshNode("Triangle", f.Mesh("Triangle", {primitive})));
    f.Scene({0});
    return f.model;
}

// Each quantized type (KHR_mesh_quantization) goes through the job of its type and
// normalization: the first element of three, as converted.
TEST_F(ModelImport, QuantizedAttributesTakeTheJobOfTheirType) {
    struct Case {
        const char* attribute;
        int componentType;
        bool normalized;
        std::vector<int> first;  // the first element's components; the others are zero
        std::vector<float> expected;
    };
    // Worked by the glTF rules for normalized values and the import's axes: a normalized byte -128
    // gives max(-128 / 127, -1) = -1, then x is mirrored to 1; texture v becomes 1 - v, so a
    // normalized byte -128 for v gives 1 - (-1) = 2, and an unnormalized unsigned short 7 gives
    // -6.
    const Case cases[] = {
        {"POSITION", kByte, true, {-128, 127, 0}, {1, 1, 0}},
        {"POSITION", kByte, false, {-128, 127, 0}, {128, 127, 0}},
        {"POSITION", kUnsignedByte, true, {255, 51, 0}, {-1, 0.2f, 0}},
        {"POSITION", kUnsignedByte, false, {255, 51, 0}, {-255, 51, 0}},
        {"POSITION", kShort, true, {32767, -32768, 0}, {-1, -1, 0}},
        {"POSITION", kShort, false, {100, -200, 300}, {-100, -200, 300}},
        {"POSITION", kUnsignedShort, true, {65535, 0, 0}, {-1, 0, 0}},
        {"POSITION", kUnsignedShort, false, {65535, 7, 0}, {-65535, 7, 0}},
        {"NORMAL", kByte, true, {127, 0, 0}, {-1, 0, 0}},
        {"NORMAL", kShort, true, {0, 0, -32767}, {0, 0, -1}},
        {"NORMAL", kByte, true, {0, 0, 0}, {0, 0, 0}},  // no direction: stays zero
        {"TEXCOORD_0", kUnsignedByte, true, {255, 0}, {1, 1}},
        {"TEXCOORD_0", kUnsignedShort, true, {0, 65535}, {0, 0}},
        {"TEXCOORD_0", kByte, true, {-128, -128}, {-1, 2}},
        {"TEXCOORD_0", kShort, true, {32767, 32767}, {1, 0}},
        {"TEXCOORD_0", kUnsignedByte, false, {2, 3}, {2, -2}},
        {"TEXCOORD_0", kUnsignedShort, false, {1000, 7}, {1000, -6}},
        {"TEXCOORD_0", kByte, false, {-5, -5}, {-5, 6}},
        {"TEXCOORD_0", kShort, false, {-300, 300}, {-300, -299}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + " type " + std::to_string(c.componentType) +
                     (c.normalized ? " normalized" : ""));
        const int components = static_cast<int>(c.first.size());
        const tinygltf::Model model = TriangleWith(c.attribute, [&](GltfFixture& f) {
            const int type = components == 2 ? kVec2 : kVec3;
            std::vector<int> all(c.first);
            // Zero-padded to three elements; for NORMAL, vertices 1 and 2 get the largest positive
            // z of their type, so only the first element's normal is under test.
            all.resize(3 * components, 0);
            if (std::string(c.attribute) == "NORMAL")  // the other normals point along z
                for (int v = 1; v < 3; ++v) all[3 * v + 2] = c.componentType == kByte ? 127 : 32767;
            // Builds the vector of the element type that the component type names; any type not
            // listed goes to unsigned short.
            switch (c.componentType) {
                case kByte:
                    return f.Accessor(std::vector<int8_t>(all.begin(), all.end()), kByte, type,
                                      c.normalized);
                case kUnsignedByte:
                    return f.Accessor(std::vector<uint8_t>(all.begin(), all.end()), kUnsignedByte,
                                      type, c.normalized);
                case kShort:
                    return f.Accessor(std::vector<int16_t>(all.begin(), all.end()), kShort, type,
                                      c.normalized);
                default:
                    return f.Accessor(std::vector<uint16_t>(all.begin(), all.end()), kUnsignedShort,
                                      type, c.normalized);
            }
        });
        const tinygltf::Primitive& primitive = model.meshes[0].primitives[0];
        // The same primitive imported under both variants must give byte-identical attributes;
        // only then is the AVX2 result checked against the expected values.
        const app::ImportedPrimitive avx2 =
            app::ImportPrimitive(model, primitive, {}, Variant::Avx2);
        const app::ImportedPrimitive sse2 =
            app::ImportPrimitive(model, primitive, {}, Variant::Sse2);
        EXPECT_TRUE(testing_support::SameBytes(avx2.positions, sse2.positions) &&
                    testing_support::SameBytes(avx2.normals, sse2.normals) &&
                    testing_support::SameBytes(avx2.texCoords0, sse2.texCoords0));
        const std::string attribute = c.attribute;
        const std::vector<float>& converted = attribute == "POSITION" ? avx2.positions
                                              : attribute == "NORMAL" ? avx2.normals
                                                                      : avx2.texCoords0;
        // Three elements of components floats each; only the first element is compared below.
        ASSERT_EQ(converted.size(), 3u * components);
        for (int k = 0; k < components; ++k) EXPECT_FLOAT_EQ(converted[k], c.expected[k]) << k;
    }
}

// Quantized positions come with a node scale that undoes their quantization (how
// KHR_mesh_quantization files are made): the world positions are the source's.
TEST_F(ModelImport, QuantizedPositionsAreScaledByTheirNode) {
    GltfFixture f;
    const int positions = f.Accessor(
        std::vector<int16_t>{100, -200, 300, 300, -200, 300, 100, 0, 300}, kShort, kVec3);
    const int mesh = f.Mesh("Quantized", {Primitive({{"POSITION", positions}})});
    f.Scene({f.Node(Trs("Dequantize", mesh, {}, {}, {0.01, 0.01, 0.01}))});
    // Saved as binary and loaded back through LoadGltf, so the required extension also passes
    // through the loader.
    f.model.extensionsUsed = f.model.extensionsRequired = {"KHR_mesh_quantization"};
    const std::filesystem::path file = folder_ / "quantized.glb";
    SaveGltf(f.model, file, /*binary=*/true);
    const ObjFile obj = ImportAsObj(app::LoadGltf(file.string()));
    // obj.positions is the file-wide pool: three vertices, one node.
    ASSERT_EQ(obj.positions.size(), 3u);
    ExpectNear(obj.positions[0], {-1, -2, 3}, "vertex 0");
    ExpectNear(obj.positions[1], {-3, -2, 3}, "vertex 1");
    ExpectNear(obj.positions[2], {-1, 0, 3}, "vertex 2");
}

// A mesh whose primitives have different attributes, drawn by two nodes: every corner's v, vt
// and vn index names an entry of its own primitive and vertex. The texture coordinates and
// normals encode the vertex's position, so the reader can tell which entry a corner reached.
TEST_F(ModelImport, ObjIndicesNameTheEntriesOfTheirOwnVertex) {
    GltfFixture f;
    std::vector<tinygltf::Primitive> primitives;
    for (int p = 0; p < 4; ++p) {
        // The four primitives cover every mix: 0 has neither, 1 texture coordinates, 2 normals, 3
        // both.
        const bool uv = p % 2 == 1, normal = p >= 2;
        std::vector<float> positions, uvs, normals;
        for (int v = 0; v < 3; ++v) {
            // x = 10p + v identifies a vertex: x / 10 is its primitive, and the u and normal z
            // below repeat it as x and x + 1.
            const float x = float(10 * p + v);
            positions.insert(positions.end(), {x, v == 1 ? 1.0f : 0.0f, v == 2 ? 1.0f : 0.0f});
            uvs.insert(uvs.end(), {x, 0});
            normals.insert(normals.end(), {0, 0, x + 1});
        }
        tinygltf::Primitive primitive = Primitive({{"POSITION", f.Floats(positions, kVec3)}});
        if (uv) primitive.attributes["TEXCOORD_0"] = f.Floats(uvs, kVec2);
        if (normal) primitive.attributes["NORMAL"] = f.Floats(normals, kVec3);
        primitives.push_back(primitive);
    }
    const int mesh = f.Mesh("Mixed", primitives);
    f.Scene({f.Node(MeshNode("First", mesh)), f.Node(Trs("Second", mesh, {0, 5, 0}, {}, {}))});
    const ObjFile obj = ImportAsObj(f.model);
    ASSERT_EQ(obj.objects.size(), 2u);
    // Primitives 1 and 3 each have three texture coordinates, written for each of the two nodes: 2
    // × 2 × 3.
    EXPECT_EQ(obj.uvs.size(), 2 * 2 * 3u);
    EXPECT_EQ(obj.normals.size(), 2 * 2 * 3u);
    for (const ObjObject& object : obj.objects) {
        ASSERT_EQ(object.triangles.size(), 4u) << object.name;
        for (size_t t = 0; t < 4; ++t)
            for (const ObjCorner& corner : object.triangles[t]) {
                // Each primitive is one triangle, so triangle t must be primitive t, and int(x) /
                // 10 must equal t.
                const float x = -corner.position[0];  // mirrored
                EXPECT_EQ(int(x) / 10, int(t)) << object.name << ": a corner of another primitive";
                EXPECT_EQ(corner.uv.has_value(), t % 2 == 1) << object.name;
                EXPECT_EQ(corner.normal.has_value(), t >= 2) << object.name;
                if (corner.uv) EXPECT_EQ((*corner.uv)[0], x) << object.name << " triangle " << t;
                // Mirroring x leaves a normal along +z unchanged.
                if (corner.normal)  // along z, as in the source
                    EXPECT_TRUE((*corner.normal)[0] == 0 && (*corner.normal)[1] == 0 &&
                                (*corner.normal)[2] > 0)
                        << object.name;
            }
    }
}

// ---- what is left out, and what fails ---------------------------------------------------------

TEST_F(ModelImport, PrimitivesThatAreNotTrianglesAreLeftOutWithANote) {
    GltfFixture f;
    // Four vertices, so the triangle primitive without indices has one whole triangle and one
    // vertex left over.
    const int positions = f.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, kVec3);
    const tinygltf::Primitive lines = Primitive({{"POSITION", positions}}, -1, TINYGLTF_MODE_LINE);
    const tinygltf::Primitive triangles = Primitive({{"POSITION", positions}});
    f.Node(MeshNode("Wire", f.Mesh("Wire", {lines})));
    f.Node(MeshNode("Mixed", f.Mesh("Mixed", {lines, triangles})));
    // With only Wire drawn nothing converts, and the message gives the first note and the number
    // of others.
    f.Scene({0});
    EXPECT_EQ(ErrorOf([&] { app::ImportModel(f.model); }),
              "nothing to convert: mesh 0 'Wire', primitive 0: lines (mode 1) are not "
              "triangles; skipped (and 1 more notes)");

    // With both nodes drawn, Mixed's one triangle imports and every skip becomes a note in mesh
    // and primitive order.
    f.Scene({0, 1});
    const app::ImportedModel model = app::ImportModel(f.model);
    EXPECT_EQ(model.triangleCount(), 1);
    const std::vector<std::string> notes = {
        "mesh 0 'Wire', primitive 0: lines (mode 1) are not triangles; skipped",
        "mesh 1 'Mixed', primitive 0: lines (mode 1) are not triangles; skipped",
        "mesh 1 'Mixed', primitive 1: 4 vertices are no whole number of triangles; the last 1 "
        "are left out",
    };
    EXPECT_EQ(model.notes, notes);
}

// Damaged models, made from the box scene by one change each: the import fails with one line
// that names the node, mesh, primitive or accessor concerned. None allocates from a count it has
// not checked against the file (the sanitizer build would abort on the huge ones).
TEST_F(ModelImport, BrokenModelsFailNamingWhatIsBroken) {
    struct Case {
        const char* change;
        std::function<void(tinygltf::Model&)> apply;
        std::string says;
    };
    // Accessor indices of the box's positions, normals and indices; nodes are numbered in the
    // order BoxScene adds them: A 0, P 1, B 2, C 3.
    const int kPositions = 0, kNormals = 1, kIndices = 3;  // the box's accessors
    const Case cases[] = {
        {"a cycle", [](tinygltf::Model& m) { m.nodes[0].children = {1}; },
         "node 0 'A' is its own ancestor: the node hierarchy has a cycle"},
        {"two parents", [](tinygltf::Model& m) { m.nodes[2].children = {0}; },
         "node 0 'A' is a child of both node 1 and node 2"},
        {"a missing child", [](tinygltf::Model& m) { m.nodes[2].children = {9}; },
         "node 2 'B': its child 9 does not exist"},
        {"a missing mesh", [](tinygltf::Model& m) { m.nodes[2].mesh = 7; },
         "node 2 'B': its mesh 7 does not exist"},
        {"a name of two lines",
         [](tinygltf::Model& m) {
             // The newline is printed as a space, keeping the message on one line, as checked
             // below for every case.
             m.nodes[2].name = "B\nC";
             m.nodes[2].mesh = 7;
         },
         "node 2 'B C': its mesh 7 does not exist"},
        {"a missing scene", [](tinygltf::Model& m) { m.defaultScene = 3; },
         "the default scene 3 does not exist"},
        {"a child as root", [](tinygltf::Model& m) { m.scenes[0].nodes.push_back(0); },
         "scene 0: its root node 0 is a child of node 1"},
        {"a zero rotation",
         [](tinygltf::Model& m) {
             // The zero quaternion has no direction to turn by.
             m.nodes[2].rotation = {0, 0, 0, 0};
         },
         "node 2 'B': its rotation is the zero quaternion"},
        {"a short translation",
         [](tinygltf::Model& m) {
             m.nodes[2].translation = {1, 2};
         },
         "node 2 'B': its translation has 2 numbers, not 3"},
        {"an infinite scale", [](tinygltf::Model& m) { m.nodes[2].scale[1] = INFINITY; },
         "node 2 'B': its scale is not finite"},
        {"an accessor past its view",
         [&](tinygltf::Model& m) { m.accessors[kPositions].byteOffset = 4; },
         "mesh 0 'Box', primitive 0: accessor 0 (POSITION): reaches outside its buffer view 0"},
        {"a view past its buffer",
         [&](tinygltf::Model& m) { m.bufferViews[kIndices].byteLength += 1; },
         "mesh 0 'Box', primitive 0: accessor 3 (indices): its buffer view 3 reaches outside its "
         "buffer"},
        {"a huge count", [&](tinygltf::Model& m) { m.accessors[kNormals].count = 0x7fffffff; },
         "accessor 1 (NORMAL): reaches outside its buffer view 1"},
        {"a count past 32 bits",
         [&](tinygltf::Model& m) { m.accessors[kNormals].count = 1ull << 40; },
         "accessor 1 (NORMAL): has too many elements"},
        {"a short attribute", [&](tinygltf::Model& m) { m.accessors[kNormals].count = 20; },
         "accessor 1 (NORMAL): 20 elements for 24 vertices"},
        {"an odd stride", [](tinygltf::Model& m) { m.bufferViews[0].byteStride = 6; },
         "accessor 0 (POSITION): the byte stride 6 of its buffer view is invalid"},
        {"a sparse accessor",
         [&](tinygltf::Model& m) { m.accessors[kNormals].sparse.isSparse = true; },
         "accessor 1 (NORMAL): sparse accessors are not supported"},
        {"no buffer view", [&](tinygltf::Model& m) { m.accessors[kNormals].bufferView = -1; },
         "accessor 1 (NORMAL): has no buffer view"},
        {"a double component",
         [&](tinygltf::Model& m) { m.accessors[kNormals].componentType = 5127; },
         "accessor 1 (NORMAL): its component or element type is unknown"},
        {"unsigned normals",
         [&](tinygltf::Model& m) {
             m.accessors[kNormals].componentType = kUnsignedByte;
             m.accessors[kNormals].normalized = true;
         },
         "accessor 1 (NORMAL): 3 normalized unsigned byte components are not a normal type"},
        {"signed indices", [&](tinygltf::Model& m) { m.accessors[kIndices].componentType = kByte; },
         "accessor 3 (indices): 1 byte components are not an index type"},
        {"an index past the vertices",
         [&](tinygltf::Model& m) {
             // The two bytes at the start of the index view make the first index 40, past the
             // box's 24 vertices.
             std::memcpy(&m.buffers[0].data[m.bufferViews[kIndices].byteOffset], "\x28\0", 2);
         },
         "accessor 3 (indices): index 40 names a vertex the primitive does not have (it has 24)"},
        {"an infinite position",
         [](tinygltf::Model& m) {
             const float infinite = INFINITY;
             // Byte 16 of the packed 12-byte positions falls in element 1.
             std::memcpy(&m.buffers[0].data[m.bufferViews[0].byteOffset + 16], &infinite, 4);
         },
         "accessor 0 (POSITION): element 1 is not a finite number"},
    };
    for (const Case& c : cases) {
        tinygltf::Model model = BoxScene();
        c.apply(model);
        const std::string error = ErrorOf([&] { app::ImportModel(model); });
        // A substring match, so the message may carry more before or after the expected words.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.change << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.change;
    }
}

// A skin whose parts are missing or too short.
TEST_F(ModelImport, BrokenSkinsFailNamingWhatIsBroken) {
    // accessors.back() is the last accessor SkinnedTriangle adds, the inverse bind matrices; node
    // 0 is Body.
    const std::pair<std::function<void(tinygltf::Model&)>, std::string> cases[] = {
        {[](tinygltf::Model& m) { m.skins[0].joints[1] = 9; },
         "skin 0: its joint node 9 does not exist"},
        {[](tinygltf::Model& m) { m.skins[0].joints.pop_back(); },
         "Body/Skinned: vertex 1 of mesh 0, primitive 0 weighs on joint 1, its skin has 1"},
        {[](tinygltf::Model& m) { m.accessors.back().count = 1; },
         "(skin 0 inverseBindMatrices): 1 matrices for 2 joints"},
        {[](tinygltf::Model& m) { m.nodes[0].skin = 4; },
         "node 0 'Body': its skin 4 does not exist"},
        {[](tinygltf::Model& m) { m.meshes[0].primitives[0].attributes.erase("WEIGHTS_0"); },
         "JOINTS_0 without WEIGHTS_0"},
    };
    // Each case starts from a fresh skinned model, so the changes never add up.
    for (const auto& [apply, says] : cases) {
        tinygltf::Model model = SkinnedTriangle().model;
        apply(model);
        const std::string error = ErrorOf([&] { app::ImportModel(model); });
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
}

// ---- reading files ----------------------------------------------------------------------------

TEST_F(ModelImport, BinaryGltfIsKnownByItsContentWhateverItsName) {
    const tinygltf::Model model = BoxScene();
    // The name's extension is ignored: a .vrm, an upper-case .GLB and a .gltf holding binary, and
    // a .glb holding text.
    const std::pair<const char*, bool> files[] = {
        {"avatar.vrm", true}, {"BOX.GLB", true}, {"binary.gltf", true}, {"text.glb", false}};
    for (const auto& [name, binary] : files) {
        SaveGltf(model, folder_ / name, binary);
        const app::ImportedModel imported =
            app::ImportModel(app::LoadGltf((folder_ / name).string()));
        // Three boxes of 12 triangles whichever form the file has.
        EXPECT_EQ(imported.triangleCount(), 3 * 12) << name;
    }
}

TEST_F(ModelImport, UnusableFilesAreRefusedWithTheReason) {
    // Writes the bytes as given, with no newline translation, and returns the path.
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
        return (folder_ / name).string();
    };
    // The five words of a binary header and its first chunk header, in host byte order: 4 magic
    // bytes, then version, total length, chunk length and chunk type, 20 bytes in all, the size
    // the short.glb case reports.
    const auto glbHeader = [](uint32_t version, uint32_t length, uint32_t jsonLength) {
        std::string bytes = "glTF";
        for (uint32_t word : {version, length, jsonLength, 0x4E4F534Au})
            bytes.append(reinterpret_cast<const char*>(&word), 4);
        return bytes;
    };
    // The box scene as text glTF, cut in half below to end the JSON early.
    const std::string box = [&] {
        SaveGltf(BoxScene(), folder_ / "box.gltf");
        std::ifstream in(folder_ / "box.gltf");
        // Reads the whole file; the second iterator is the default end-of-stream iterator.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const auto withRequired = [&](const std::string& extension) {
        return "{\"asset\": {\"version\": \"2.0\"}, \"extensionsRequired\": [\"" + extension +
               "\"]}";
    };
    // A directory with a glTF name, opened directly and also named as a buffer's uri.
    std::filesystem::create_directory(folder_ / "folder.gltf");
    const std::pair<std::string, std::string> cases[] = {
        {(folder_ / "folder.gltf").string(), "it is a directory, not a file"},
        {(folder_ / "missing.glb").string(), "No such file or directory"},
        {write("empty.gltf", ""), "not glTF: invalid JSON at byte 1"},
        {write("noise.gltf", "\x01\x02 not json"), "not glTF: invalid JSON"},
        {write("array.gltf", "[1, 2]"), "not glTF: the JSON is not an object"},
        {write("old.gltf", "{\"asset\": {\"version\": \"1.0\"}, \"meshes\": {}}"),
         "glTF 1.0 is not supported (asset version 1.0); convert it to glTF 2.0"},
        {write("older.gltf", "{\"meshes\": {\"box\": {}}}"), "glTF 1.0 is not supported"},
        {write("old.glb", glbHeader(1, 20, 0)),
         "glTF 1.0 is not supported (binary glTF version 1)"},
        {write("short.glb", glbHeader(2, 4000, 2)),
         "its header declares 4000 bytes, the file has 20"},
        {write("chunk.glb", glbHeader(2, 20, 100)), "JSON chunk reaches past the end of the file"},
        {write("stub.glb", "glTF\x02"), "binary glTF cut short: no complete header"},
        {write("future.gltf", "{\"asset\": {\"version\": \"3.0\"}}"),
         "glTF version 3.0 is not supported"},
        {write("draco.gltf", withRequired("KHR_draco_mesh_compression")),
         "Draco-compressed data is not supported"},
        {write("meshopt.gltf", withRequired("EXT_meshopt_compression")),
         "requires the extension EXT_meshopt_compression, which the importer does not support"},
        {write("folder-buffer.gltf",
               "{\"asset\": {\"version\": \"2.0\"}, \"buffers\": [{\"uri\": \"folder.gltf\", "
               "\"byteLength\": 4}]}"),
         "it is a directory, not a file"},
        {write("cut.gltf", box.substr(0, box.size() / 2)), "not glTF: invalid JSON at byte"},
        {write("deep.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"extras\": " +
                                std::string(100000, '[') + std::string(100000, ']') + "}"),
         "not glTF: its JSON nests deeper than 256 levels"},
    };
    for (const auto& [file, says] : cases) {
        const std::string& path = file;
        const std::string error = ErrorOf([&] { app::LoadGltf(path); });
        // rfind from position 0 can only match at the start, so this checks the message begins
        // with the path.
        EXPECT_EQ(error.rfind("cannot read the model " + path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // Required extensions that only concern what the importer does not read are honoured.
    EXPECT_EQ(ErrorOf([&] {
                  // KHR_mesh_quantization is required yet accepted, since its quantized types are
                  // ones the importer reads.
                  app::LoadGltf(write("quantized.gltf", withRequired("KHR_mesh_quantization")));
              }),
              "no error");
}

}  // namespace
}  // namespace meshimport_test
