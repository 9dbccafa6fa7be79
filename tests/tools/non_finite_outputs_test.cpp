// Numbers that are not finite are never written as data with success: the coefficient files and
// the printed CSV leave them empty (CSV) or null (JSON), an OBJ whose vertices the scene would
// place at inf, NaN or (by weights of 0) the origin is refused naming the node or vertex.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/audio_file.h"
#include "app/errors.h"
#include "meshimport/gltf_fixtures.h"
#include "tools/output_files.h"
#include "tools/run_program.h"

namespace {

using testing_support::SplitLines;

namespace fs = std::filesystem;
using meshimport_test::GltfFixture;
using testing_support::RunProgram;

// A WAV file of 32-bit float samples, which hold values far beyond full scale.
void WriteFloatWav(const std::string& path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

class NonFiniteOutputs : public testing_support::TemporaryFolderTest {};

// Samples near 1e20 are finite floats, but the hop's RMS overflows: the volume has no number. That
// is an error of one line, and no output file is written (nor any temporary left beside it).
TEST_F(NonFiniteOutputs, AVolumeBeyondFloatWritesNoOutput) {
    std::vector<float> samples(4800);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 1e20f * std::sin(0.0864f * i);
    const std::string wav = (folder_ / "loud.wav").string();
    WriteFloatWav(wav, samples, 16000);
    for (const char* name : {"c.json", "c.csv"}) {
        const fs::path out = folder_ / name;
        const auto run =
            RunProgram(JOBCORE_RUN, {"lipsync", wav, "--csv", "--coefficients-out", out.string()});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(SplitLines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("too loud"), std::string::npos) << run.err;
        for (const char* word : {"inf", "nan", "INF", "NAN"})
            EXPECT_EQ(run.out.find(word), std::string::npos) << word;
    }
    for (const auto& entry : fs::directory_iterator(folder_))
        EXPECT_EQ(entry.path().filename(), "loud.wav") << entry.path();
}

// One triangle, drawn by the node `drawing`; with `weights`, skinned to one joint.
GltfFixture Triangle(const std::vector<float>& positions, const std::vector<float>& weights = {}) {
    GltfFixture fixture;
    std::map<std::string, int> attributes = {
        {"POSITION", fixture.Floats(positions, TINYGLTF_TYPE_VEC3)}};
    if (!weights.empty()) {
        attributes["JOINTS_0"] =
            fixture.Accessor(std::vector<uint16_t>(12, 0), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                             TINYGLTF_TYPE_VEC4);
        attributes["WEIGHTS_0"] = fixture.Floats(weights, TINYGLTF_TYPE_VEC4);
    }
    fixture.Mesh("Tri", {meshimport_test::Primitive(attributes)});
    return fixture;
}

TEST_F(NonFiniteOutputs, ObjVerticesWithoutAFinitePlaceAreRefusedNamingWhere) {
    const std::vector<float> unit = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    struct Case {
        const char* what;
        GltfFixture model;
        const char* says;
    };
    std::vector<Case> cases;
    {  // Two scales of 1e30, each finite, give a world transform beyond float.
        GltfFixture model = Triangle(unit);
        tinygltf::Node outer, inner = meshimport_test::MeshNode("Inner", 0);
        outer.name = "Outer";
        outer.scale = inner.scale = {1e30, 1e30, 1e30};
        outer.children = {model.Node(inner)};
        model.Scene({model.Node(outer)});
        cases.push_back(
            {"transform", model, "Inner/Tri: the node's world transform overflows float"});
    }
    {  // A finite transform that puts a vertex beyond float.
        GltfFixture model = Triangle({0, 0, 0, 100, 0, 0, 0, 100, 0});
        tinygltf::Node huge = meshimport_test::MeshNode("Huge", 0);
        huge.scale = {3e37, 3e37, 3e37};
        model.Scene({model.Node(huge)});
        cases.push_back({"vertex", model,
                         "Huge/Tri: vertex 1 of mesh 0, primitive 0: placed by the node's world "
                         "transform, it lies beyond the float range"});
    }
    for (const auto& [what, weights, says] :
         {std::tuple{"zero weights", std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                     "Skinned/Tri: vertex 2 of mesh 0, primitive 0: its skin weights are all 0"},
          std::tuple{"overflowing weights",
                     std::vector<float>{1, 0, 0, 0, 3e38f, 3e38f, 0, 0, 1, 0, 0, 0},
                     "(WEIGHTS_0): element 1: its weights sum beyond the float range"}}) {
        GltfFixture model = Triangle(unit, weights);
        tinygltf::Node bone;
        bone.name = "Bone";
        const int boneNode = model.Node(bone);
        tinygltf::Skin skin;
        skin.joints = {boneNode};
        model.model.skins.push_back(skin);
        tinygltf::Node skinned = meshimport_test::MeshNode("Skinned", 0);
        skinned.skin = 0;
        model.Scene({model.Node(skinned), boneNode});
        cases.push_back({what, model, says});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path gltf = folder_ / "model.gltf", obj = folder_ / "model.obj";
        meshimport_test::SaveGltf(c.model.model, gltf);
        for (const std::string& output : {obj.string(), std::string("-")}) {
            const auto result = RunProgram(JOBCORE_RUN, {"mesh", gltf.string(), "--obj", output});
            EXPECT_EQ(result.status, 1) << result.err;
            // One line; with "-" it follows the summary, which then goes to standard error.
            const size_t lineStart = result.err.rfind('\n', result.err.size() - 2);
            const std::string last = result.err.substr(lineStart + 1);
            EXPECT_EQ(last.rfind("jobcore-run mesh: cannot ", 0), 0u) << result.err;
            EXPECT_NE(last.find(c.says), std::string::npos) << result.err;
            if (output == "-")
                EXPECT_EQ(result.out, "");
            else
                EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(folder_)) left.push_back(entry.path());
        EXPECT_EQ(left, std::vector<fs::path>{gltf});
    }
}

}  // namespace
