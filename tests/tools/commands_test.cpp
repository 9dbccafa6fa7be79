// jobcore-run's demo, springs, mesh and rig commands end to end: the real program on small inputs,
// checking what it writes, not only its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/output_files.h"
#include "tools/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunProgram;

using testing_support::CountLines;
using testing_support::PngSize;

class Commands : public testing_support::TemporaryFolderTest {};

TEST_F(Commands, DemoWritesItsPicturesAndModel) {
    const auto result = RunProgram(JOBCORE_RUN, {"demo", "--out", (folder_ / "out").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* subsystem :
         {"library ", "lip sync ", "springs ", "rig ", "mesh ", "pictures "})
        EXPECT_NE(("\n" + result.out).find(std::string("\n") + subsystem), std::string::npos)
            << subsystem << "\n"
            << result.out;
    EXPECT_EQ(PngSize(folder_ / "out" / "spring_tails.png"), std::make_pair(480, 240));
    EXPECT_EQ(PngSize(folder_ / "out" / "lipsync_coefficients.png").first, 16);
    EXPECT_EQ(PngSize(folder_ / "out" / "lipsync_phonemes.png").second, 64);
    // The demo model: a 17-segment ribbon strip, a 24-segment disk fan and a box list.
    EXPECT_EQ(CountLines(folder_ / "out" / "demo_model.obj", "v "), 34 + 26 + 24);
    EXPECT_EQ(CountLines(folder_ / "out" / "demo_model.obj", "f "), 32 + 24 + 12);
}

constexpr const char* kModels = "/usr/share/assimp/models/glTF2/";

TEST_F(Commands, MeshConvertsAModelFileIntoAnObjOfTheSameCounts) {
    const std::string model = std::string(kModels) + "BoxTextured-glTF-Binary/BoxTextured.glb";
    const auto result =
        RunProgram(JOBCORE_RUN, {"mesh", model, "--obj", (folder_ / "box.obj").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("total: 24 vertices, 12 triangles"), std::string::npos) << result.out;
    EXPECT_EQ(CountLines(folder_ / "box.obj", "v "), 24);
    EXPECT_EQ(CountLines(folder_ / "box.obj", "vt "), 24);
    EXPECT_EQ(CountLines(folder_ / "box.obj", "vn "), 24);
    EXPECT_EQ(CountLines(folder_ / "box.obj", "f "), 12);
}

// VRM avatars are binary glTF under their own name: the content decides, not the name.
TEST_F(Commands, MeshReadsBinaryGltfWhateverItsName) {
    const fs::path glb = fs::path(kModels) / "BoxTextured-glTF-Binary/BoxTextured.glb";
    for (const char* name : {"avatar.vrm", "BOX.GLB", "binary.gltf"}) {
        fs::copy_file(glb, folder_ / name);
        const auto result = RunProgram(JOBCORE_RUN, {"mesh", (folder_ / name).string(), "--obj",
                                                     (folder_ / "out.obj").string()});
        ASSERT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_NE(result.out.find("total: 24 vertices, 12 triangles"), std::string::npos)
            << result.out;
        EXPECT_EQ(CountLines(folder_ / "out.obj", "f "), 12) << name;
    }
}

// The engine model's 29 meshes are drawn by 67 nodes; --mesh-space writes each mesh once.
TEST_F(Commands, MeshWritesTheSceneOrEachMeshOnce) {
    const std::string model =
        std::string(kModels) + "2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"mesh", model}, "total: 84657 vertices, 121496 triangles"},
        {{"mesh", model, "--mesh-space"}, "total: 55843 vertices, 75730 triangles"},
    };
    for (const auto& [arguments, total] : runs) {
        const auto result = RunProgram(JOBCORE_RUN, arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(total), std::string::npos) << result.out;
    }
}

// Primitives that are not triangles are left out, each with a line on standard error; a skinned
// model's influences are written per vertex after conversion, sorted and summing to 1.
TEST_F(Commands, MeshNotesWhatItLeavesOutAndWritesSkinWeights) {
    const auto mixed =
        RunProgram(JOBCORE_RUN, {"mesh", std::string(kModels) + "IncorrectVertexArrays/Cube.gltf"});
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_EQ(std::count(mixed.err.begin(), mixed.err.end(), '\n'), 6) << mixed.err;
    EXPECT_NE(mixed.err.find("mesh 2 'Lines', primitive 0: lines (mode 1) are not triangles"),
              std::string::npos)
        << mixed.err;

    const fs::path csv = folder_ / "weights.csv";
    const auto skin = RunProgram(
        JOBCORE_RUN,
        {"mesh", std::string(kModels) + "simple_skin/simple_skin.gltf", "--weights", csv.string()});
    ASSERT_EQ(skin.status, 0) << skin.err;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "mesh,primitive,vertex,joint0,joint1,joint2,joint3,weight0,weight1,weight2,weight3");
    int rows = 0;
    while (std::getline(in, line)) {
        ++rows;
        std::istringstream fields(line);
        std::vector<double> values;
        for (std::string field; std::getline(fields, field, ',');)
            values.push_back(std::stod(field));
        ASSERT_EQ(values.size(), 11u) << line;
        EXPECT_GE(values[7], values[8]) << line;
        EXPECT_NEAR(values[7] + values[8] + values[9] + values[10], 1, 1e-6) << line;
    }
    EXPECT_EQ(rows, 10);
}

TEST_F(Commands, SpringsReportFrameTimesAndWriteEveryTailPerFrame) {
    for (const char* model : {"1.0", "0.x"}) {
        std::vector<std::string> arguments = {
            "springs",  "--avatars", "2",
            "--frames", "5",         "--threads",
            "2",        "--csv",     (folder_ / "tails.csv").string()};
        if (std::string(model) == "0.x") arguments.push_back("--vrm0");
        const auto result = RunProgram(JOBCORE_RUN, arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(std::string("model             VRM ") + model),
                  std::string::npos);
        EXPECT_NE(result.out.find("frame time (ms)   min "), std::string::npos);
        // 2 avatars of 8 hair chains (5 or 6 joints) and 8 skirt chains (4 or 5 joints).
        const int joints = std::string(model) == "1.0" ? 2 * (8 * 5 + 8 * 4) : 2 * (8 * 6 + 8 * 5);
        EXPECT_NE(result.out.find("(" + std::to_string(joints) + " simulated joints)"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(CountLines(folder_ / "tails.csv", "4,"), joints);  // frame 4: one line per tail
    }
}

TEST_F(Commands, RigKeepsTheHandOnAReachableTarget) {
    const auto result = RunProgram(JOBCORE_RUN, {"rig", "--frames", "30"});
    ASSERT_EQ(result.status, 0) << result.err;
    const size_t at = result.out.find("max ");
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_LT(std::stod(result.out.substr(at + 4)), 1e-4) << result.out;
}

TEST_F(Commands, BadInputsFailWithOneClearLine) {
    const fs::path truncated = folder_ / "truncated.glb";
    {
        std::ifstream in("/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
                         std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    const std::string box = std::string(kModels) + "BoxTextured-glTF-Binary/BoxTextured.glb";
    const Case cases[] = {
        {{"mesh", truncated.string()}, 1, "cannot read the model"},
        {{"mesh", (folder_ / "missing.gltf").string()}, 1, "cannot read the model"},
        {{"mesh", folder_.string()}, 1, ": it is a directory, not a file"},
        {{"mesh", "/usr/share/assimp/models/glTF/TwoBoxes/TwoBoxes.gltf"},
         1,
         "glTF 1.0 is not supported"},
        {{"mesh", std::string(kModels) + "draco/2CylinderEngine.gltf"},
         1,
         "Draco-compressed data is not supported"},
        {{"mesh", std::string(kModels) +
                      "glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_01.gltf"},
         1,
         "nothing to convert: mesh 0, primitive 0: lines (mode 1) are not triangles"},
        {{"mesh", box, "--obj", (folder_ / "box.obj").string(), "--weights",
          (folder_ / "w.csv").string()},
         1,
         "has no primitive with skin weights"},
        {{"mesh"}, 2, "mesh takes one model file"},
        {{"springs", "--frames", "-3"}, 2, "--frames expects a whole number"},
        {{"springs", "--avatars", "many"}, 2, "--avatars expects a whole number"},
        {{"rig", "--radius"}, 2, "needs a value"},
        {{"demo", "--colour"}, 2, "unknown option '--colour'"},
    };
    for (const auto& c : cases) {
        const auto result = RunProgram(JOBCORE_RUN, c.arguments);
        EXPECT_EQ(result.status, c.status) << c.says << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "") << c.says;
    }
    // A refused model leaves no file behind.
    EXPECT_FALSE(fs::exists(folder_ / "box.obj"));
}

}  // namespace
