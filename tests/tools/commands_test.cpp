// jobcore-run's demo, springs, mesh and rig commands end to end: the real program on small inputs,
// checking what it writes, not only its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/output_files.h"
#include "tools/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunProgram;

using testing_support::Contents;
using testing_support::CountLines;
using testing_support::PngSize;

// Each test writes its inputs and outputs under folder_, which the TemporaryFolderTest base
// provides.
class Commands : public testing_support::TemporaryFolderTest {};

TEST_F(Commands, DemoWritesItsFiguresAndModel) {
    // RunProgram runs the JOBCORE_RUN executable with these arguments and returns its exit status,
    // standard output and standard error; the tests check all three.
    const auto result = RunProgram(JOBCORE_RUN, {"demo", "--out", (folder_ / "out").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // Prepending a newline lets a subsystem name match at the very start of the output as well as
    // after any line break, so each name must begin a line, not merely appear inside one.
    for (const char* subsystem : {"library ", "lip sync ", "springs ", "rig ", "mesh ", "figures "})
        EXPECT_NE(("\n" + result.out).find(std::string("\n") + subsystem), std::string::npos)
            << subsystem << "\n"
            << result.out;
    for (const char* figure : {"lipsync", "springs", "rig", "demo_model"}) {
        // Only the first of the two numbers PngSize returns is checked.
        EXPECT_EQ(PngSize(folder_ / "out" / (figure + std::string(".png"))).first, 1000) << figure;
        // rfind with position 0 looks for the prefix only at the start, so it returns 0 only when
        // the file begins with the XML declaration.
        EXPECT_EQ(Contents(folder_ / "out" / (figure + std::string(".svg"))).rfind("<?xml", 0), 0u)
            << figure;
    }
    // The demo model: a 17-segment ribbon strip, a 24-segment disk fan and a box list.
    EXPECT_EQ(CountLines(folder_ / "out" / "demo_model.obj", "v "), 34 + 26 + 24);
    // The face counts follow the vertex counts: a strip of 34 vertices makes 34 − 2 = 32
    // triangles, a fan of 26 makes 26 − 2 = 24, and the box list's 24 vertices make 12.
    EXPECT_EQ(CountLines(folder_ / "out" / "demo_model.obj", "f "), 32 + 24 + 12);
}

// Every model path below is built on this folder, so these tests need the sample models installed
// there.
constexpr const char* kModels = "/usr/share/assimp/models/glTF2/";

TEST_F(Commands, MeshConvertsAModelFileIntoAnObjOfTheSameCounts) {
    const std::string model = std::string(kModels) + "BoxTextured-glTF-Binary/BoxTextured.glb";
    const auto result =
        RunProgram(JOBCORE_RUN, {"mesh", model, "--obj", (folder_ / "box.obj").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // The printed total and the written OBJ must agree: 24 positions, 24 texture coordinates, 24
    // normals and 12 faces.
    EXPECT_NE(result.out.find("total: 24 vertices, 12 triangles"), std::string::npos) << result.out;
    EXPECT_EQ(CountLines(folder_ / "box.obj", "v "), 24);
    EXPECT_EQ(CountLines(folder_ / "box.obj", "vt "), 24);
    EXPECT_EQ(CountLines(folder_ / "box.obj", "vn "), 24);
    EXPECT_EQ(CountLines(folder_ / "box.obj", "f "), 12);
}

// VRM avatars are binary glTF under their own name: the content decides, not the name.
TEST_F(Commands, MeshReadsBinaryGltfWhateverItsName) {
    const fs::path glb = fs::path(kModels) / "BoxTextured-glTF-Binary/BoxTextured.glb";
    // The names differ from each other, so copy_file never meets an existing target; the same
    // out.obj path serves each pass.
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
    // The first run counts the scene's drawn meshes and the second counts each mesh once, which
    // gives the smaller totals; each total is matched as a substring of standard output.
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
    // Six newlines means six lines on standard error, and the lines primitive of mesh 2 must be
    // one of them.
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
    // The first line is the header, read before the loop so that only data rows are counted.
    std::getline(in, line);
    EXPECT_EQ(line,
              "mesh,primitive,vertex,joint0,joint1,joint2,joint3,weight0,weight1,weight2,weight3");
    int rows = 0;
    while (std::getline(in, line)) {
        ++rows;
        std::istringstream fields(line);
        std::vector<double> values;
        // Every field is parsed as a number: mesh, primitive, vertex, four joints and four weights
        // make the 11 values.
        for (std::string field; std::getline(fields, field, ',');)
            values.push_back(std::stod(field));
        ASSERT_EQ(values.size(), 11u) << line;
        // Indices 7 and 8 are weight0 and weight1, so the sorted order is checked between the
        // first two weights only, while all four must sum to 1 within 1e-6.
        EXPECT_GE(values[7], values[8]) << line;
        EXPECT_NEAR(values[7] + values[8] + values[9] + values[10], 1, 1e-6) << line;
    }
    // Ten rows means ten vertices carry influences in that model.
    EXPECT_EQ(rows, 10);
}

// A model of one mesh of `vertices` vertices (every three a triangle), skinned to joint 0 when
// asked, its buffer in a file of its own beside the model; nodes, skins and scenes are the
// caller's.
nlohmann::json MeshModel(const fs::path& folder, int vertices, bool skinned) {
    // The buffer is positions, then joints, then weights, in that order; the buffer views' offsets
    // below depend on it.
    std::string bytes;
    const auto append = [&](const void* data, size_t size) {
        bytes.append(static_cast<const char*>(data), size);
    };
    for (int v = 0; v < vertices; ++v) {
        // Worked example: v = 4 gives v % 3 = 1, so (1, 0, 1); each triangle is (0,0,k), (1,0,k),
        // (0,1,k) with k = v / 3.
        const float position[3] = {static_cast<float>(v % 3 == 1), static_cast<float>(v % 3 == 2),
                                   static_cast<float>(v / 3)};
        append(position, sizeof position);
    }
    // The positions take 12 bytes per vertex, three floats each.
    const size_t positions = bytes.size();
    // Four unsigned bytes per vertex, all zero, so every vertex's four joint indices are 0.
    bytes.append(4 * static_cast<size_t>(vertices), '\0');  // joints: 0
    for (int v = 0; v < vertices; ++v) {
        // All of the weight is on the first joint, so each vertex's weights sum to 1.
        const float weights[4] = {1, 0, 0, 0};
        append(weights, sizeof weights);
    }
    const std::string bin = "mesh-" + std::to_string(vertices) + ".bin";
    // The temporary stream writes and closes within this statement; the file name holds the vertex
    // count, so calls with the same count rewrite the same file.
    std::ofstream(folder / bin, std::ios::binary) << bytes;
    nlohmann::json model = {{"asset", {{"version", "2.0"}}},
                            {"buffers", {{{"uri", bin}, {"byteLength", bytes.size()}}}}};
    // For vertices = 3 the views are bytes 0–36, 36–48 and 48–96, matching the buffer's byteLength
    // of 96.
    model["bufferViews"] = {
        {{"buffer", 0}, {"byteOffset", 0}, {"byteLength", positions}},
        {{"buffer", 0}, {"byteOffset", positions}, {"byteLength", 4 * vertices}},
        {{"buffer", 0}, {"byteOffset", positions + 4 * vertices}, {"byteLength", 16 * vertices}}};
    // Component type 5126 is float and 5121 unsigned byte; z tops out at (vertices − 1) / 3, for
    // example 33332 for 99,999 vertices.
    model["accessors"] = {
        {{"bufferView", 0},
         {"componentType", 5126},
         {"count", vertices},
         {"type", "VEC3"},
         {"min", {0, 0, 0}},
         {"max", {1, 1, (vertices - 1) / 3}}},
        {{"bufferView", 1}, {"componentType", 5121}, {"count", vertices}, {"type", "VEC4"}},
        {{"bufferView", 2}, {"componentType", 5126}, {"count", vertices}, {"type", "VEC4"}}};
    nlohmann::json attributes = {{"POSITION", 0}};
    // An unskinned model still has the joint and weight accessors, but no attribute refers to
    // them.
    if (skinned) attributes.update({{"JOINTS_0", 1}, {"WEIGHTS_0", 2}});
    // The primitive has no mode and no indices, so glTF's default of triangles applies and every
    // three vertices form one.
    model["meshes"] = {{{"primitives", {{{"attributes", attributes}}}}}};
    return model;
}

// Time and memory grow with what a model holds, not with products of its counts: small files
// whose nodes multiply a skin's joints, a mesh's vertices or its morph weights, long arrays and
// chains, and one file named by many buffers. Bounded in CPU time and memory, the unfixed
// importer fails each (it took 3 GB, or 25 to 90 s of CPU, or copied the file into each buffer).
TEST_F(Commands, MeshTimeAndMemoryFollowWhatTheModelHolds) {
    struct Case {
        const char* model;
        std::function<void(nlohmann::json&)> build;
        int status;
        std::string says;
    };
    // Builds a JSON array of count copies of the same node.
    const auto nodes = [](int count, const nlohmann::json& node) {
        return nlohmann::json(std::vector<nlohmann::json>(count, node));
    };
    const Case cases[] = {
        {"3000 nodes drawing with one skin of 3000 joints",
         [&](nlohmann::json& m) {
             m = MeshModel(folder_, 3, true);
             // Every node draws mesh 0 with skin 0, giving 3000 × 3 = 9000 vertices and 3000
             // triangles, while the skin's 3000 joints are those same nodes.
             m["nodes"] = nodes(3000, {{"mesh", 0}, {"skin", 0}});
             std::vector<int> joints(3000);
             for (int j = 0; j < 3000; ++j) joints[j] = j;
             m["skins"] = {{{"joints", joints}}};
         },
         0, "total: 9000 vertices, 3000 triangles"},
        {"200,000 nodes drawing one skinned mesh of 99,999 vertices",
         [&](nlohmann::json& m) {
             // 200,000 × 99,999 = 19,999,800,000 vertices and 200,000 × 33,333 = 6,666,600,000
             // triangles; both totals exceed what a 32-bit integer holds.
             m = MeshModel(folder_, 99999, true);
             m["nodes"] = nodes(200000, {{"mesh", 0}, {"skin", 0}});
             m["skins"] = {{{"joints", {0}}}};
         },
         0, "total: 19999800000 vertices, 6666600000 triangles"},
        {"80,000 nodes drawing a mesh of 1,000,000 morph weights",
         [&](nlohmann::json& m) {
             m = MeshModel(folder_, 3, false);
             // A million morph weights on the one mesh, drawn by 80,000 nodes: 80,000 × 3 =
             // 240,000 vertices.
             m["meshes"][0]["weights"] = std::vector<int>(1000000, 0);
             m["nodes"] = nodes(80000, {{"mesh", 0}});
         },
         0, "total: 240000 vertices, 80000 triangles"},
        {"200,000 empty objects",
         [&](nlohmann::json& m) {
             m = MeshModel(folder_, 3, false);
             m["nodes"] = nodes(1, {{"mesh", 0}});
             // The 200,000 empty objects sit in extras, and only one node draws the mesh, so the
             // total stays at one triangle.
             m["extras"] = nodes(200000, nlohmann::json::object());
         },
         0, "total: 3 vertices, 1 triangles"},
        {"a chain of 200,000 nodes",
         [&](nlohmann::json& m) {
             m = MeshModel(folder_, 3, false);
             m["nodes"] = nlohmann::json::array();
             // Node n has node n + 1 as its only child, so the mesh sits on the last node, 199,999
             // levels below scene root 0.
             for (int n = 0; n + 1 < 200000; ++n) m["nodes"].push_back({{"children", {n + 1}}});
             m["nodes"].push_back({{"mesh", 0}});
             m["scenes"] = {{{"nodes", {0}}}};
         },
         0, "total: 3 vertices, 1 triangles"},
        {"100 buffers naming one file of 20 MB",
         [&](nlohmann::json& m) {
             m = MeshModel(folder_, 3, false);
             m["nodes"] = nodes(1, {{"mesh", 0}});
             // Twenty million zero bytes; with MeshModel's own buffer the model names 101 buffers,
             // 100 of them this one file, and the run is expected to fail with status 1 and its
             // message on standard error.
             std::ofstream(folder_ / "large.bin", std::ios::binary) << std::string(20000000, '\0');
             for (int b = 0; b < 100; ++b)
                 m["buffers"].push_back({{"uri", "large.bin"}, {"byteLength", 20000000}});
         },
         1, "large.bin: the model names it a second time; each file beside a model is read once"},
    };
    for (const Case& c : cases) {
        nlohmann::json model;
        // Each case builds its model from scratch and writes it to the same model.gltf, so no case
        // inherits another's JSON.
        c.build(model);
        const fs::path path = folder_ / "model.gltf";
        std::ofstream(path) << model.dump();
        // Each run is bounded to 20 seconds of CPU time and 1000 MB of memory; how the bounds are
        // enforced is up to RunProgram.
        testing_support::RunOptions bounded;
        bounded.cpuSeconds = 20;
        bounded.memoryMb = 1000;
        const auto result = RunProgram(JOBCORE_RUN, {"mesh", path.string()}, bounded);
        EXPECT_EQ(result.status, c.status) << c.model << ": " << result.err;
        // A case expected to succeed is checked on standard output, and one expected to fail on
        // standard error.
        EXPECT_NE((c.status == 0 ? result.out : result.err).find(c.says), std::string::npos)
            << c.model << ": " << result.out << result.err;
    }
}

TEST_F(Commands, SpringsReportFrameTimesAndWriteEveryTailPerFrame) {
    for (const char* model : {"1.0", "0.x"}) {
        std::vector<std::string> arguments = {
            "springs",  "--avatars", "2",
            "--frames", "5",         "--threads",
            "2",        "--csv",     (folder_ / "tails.csv").string()};
        // --vrm0 switches the same run to the VRM 0.x model.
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
    // The number after the first "max " in standard output must be below 1e-4; if nothing numeric
    // follows it, std::stod throws and the test fails.
    const size_t at = result.out.find("max ");
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_LT(std::stod(result.out.substr(at + 4)), 1e-4) << result.out;
}

TEST_F(Commands, BadInputsFailWithOneClearLine) {
    const fs::path truncated = folder_ / "truncated.glb";
    {
        // The block closes both streams before the cases run; the copy keeps only the first half
        // of the file's bytes.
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
    // A buffer of 4 MB of base64 that is not base64: the glTF reader quotes it whole.
    const fs::path badUri = folder_ / "bad-uri.gltf";
    // The 4,000,000 '!' characters are not valid base64, and the size limit on standard error
    // below means the error line must not carry them all.
    std::ofstream(badUri) << nlohmann::json{
        {"asset", {{"version", "2.0"}}},
        {"buffers",
         {{{"byteLength", 36},
           {"uri", "data:application/octet-stream;base64," + std::string(4000000, '!')}}}}};
    // Status 1 marks a model that cannot be read or converted, and status 2 a command-line
    // mistake.
    const Case cases[] = {
        {{"mesh", badUri.string()}, 1, "Failed to decode 'uri' : data:application/octet-stream"},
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
        // Exactly one newline on standard error, with nothing at all on standard output.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_LT(result.err.size(), 600u) << c.says;  // one short line
        EXPECT_EQ(result.out, "") << c.says;
    }
    // A refused model leaves no file behind.
    EXPECT_FALSE(fs::exists(folder_ / "box.obj"));
}

}  // namespace
