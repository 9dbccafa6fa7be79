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

TEST_F(Commands, MeshConvertsAModelFileIntoAnObjOfTheSameCounts) {
    const std::string model =
        "/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
    const auto result =
        RunProgram(JOBCORE_RUN, {"mesh", model, "--obj", (folder_ / "box.obj").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("total: 24 vertices, 12 triangles"), std::string::npos) << result.out;
    EXPECT_EQ(CountLines(folder_ / "box.obj", "v "), 24);
    EXPECT_EQ(CountLines(folder_ / "box.obj", "vt "), 24);
    EXPECT_EQ(CountLines(folder_ / "box.obj", "vn "), 24);
    EXPECT_EQ(CountLines(folder_ / "box.obj", "f "), 12);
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
    const Case cases[] = {
        {{"mesh", truncated.string()}, 1, "cannot read the model"},
        {{"mesh", (folder_ / "missing.gltf").string()}, 1, "cannot read the model"},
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
    }
}

}  // namespace
