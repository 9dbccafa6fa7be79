// jobcore-run avatar --out, --audio and --png end to end on the real avatars: the written model
// keeps everything the file had, its animation puts every joint where the simulation had it and
// the mouth on the voice's vowels, and the Khronos glTF validator finds no error in it.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "app/audio_file.h"
#include "app/formant_synthesizer.h"
#include "avatar/written_glb.h"
#include "tools/output_files.h"
#include "tools/run_program.h"

namespace {

using namespace avatar_files;
using nlohmann::json;
using testing_support::PngPixels;
using testing_support::RunProgram;

const fs::path kBrowserTools = BROWSER_TOOLS;

// A spring joint's world position in the CSV, by frame and node.
using CsvPositions = std::map<std::pair<int, int>, std::array<double, 3>>;

CsvPositions ReadCsv(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    CsvPositions positions;
    while (std::getline(in, line)) {
        // frame,seconds,node,name,x,y,z: the name (which may be quoted) sits between the node
        // and the last three fields.
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        const size_t n = fields.size();
        positions[{std::stoi(fields[0]), std::stoi(fields[2])}] = {
            std::stod(fields[n - 3]), std::stod(fields[n - 2]), std::stod(fields[n - 1])};
    }
    return positions;
}

// Column-major 4 × 4 matrices in double, for walking the written node tree.
using Matrix = std::array<double, 16>;

Matrix Compose(const std::vector<double>& t, const std::vector<double>& q,
               const std::vector<double>& s) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    Matrix m{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) m[c * 4 + k] = r[c * 3 + k] * s[c];
    m[12] = t[0], m[13] = t[1], m[14] = t[2], m[15] = 1;
    return m;
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) m[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
    return m;
}

// The written model's animation: per channel its node, path and values, and the key times.
struct WrittenAnimation {
    std::vector<float> times;
    std::map<std::pair<int, std::string>, std::vector<float>> values;
};

WrittenAnimation AnimationOf(const Glb& glb) {
    const json& animation = glb.json["animations"].back();
    WrittenAnimation out;
    for (const json& channel : animation["channels"]) {
        const json& sampler = animation["samplers"][channel["sampler"].get<size_t>()];
        EXPECT_EQ(sampler["interpolation"], "LINEAR");
        const std::vector<float> times = Floats(glb, sampler["input"].get<size_t>());
        if (out.times.empty()) out.times = times;
        EXPECT_EQ(times, out.times);
        out.values[{channel["target"]["node"].get<int>(),
                    channel["target"]["path"].get<std::string>()}] =
            Floats(glb, sampler["output"].get<size_t>());
    }
    return out;
}

// World positions of every node at key `key`: the file's poses with the animated ones in place.
std::vector<std::array<double, 3>> PosedPositions(const Glb& glb, const WrittenAnimation& written,
                                                  size_t key) {
    const json& nodes = glb.json["nodes"];
    std::vector<int> parent(nodes.size(), -1);
    for (size_t n = 0; n < nodes.size(); ++n)
        for (int child : nodes[n].value("children", std::vector<int>{})) parent[child] = int(n);
    auto local = [&](int n) {
        EXPECT_FALSE(nodes[n].contains("matrix"));
        std::vector<double> t = nodes[n].value("translation", std::vector<double>{0, 0, 0});
        std::vector<double> q = nodes[n].value("rotation", std::vector<double>{0, 0, 0, 1});
        const std::vector<double> s = nodes[n].value("scale", std::vector<double>{1, 1, 1});
        if (const auto moved = written.values.find({n, "translation"});
            moved != written.values.end())
            t.assign(moved->second.begin() + 3 * key, moved->second.begin() + 3 * key + 3);
        if (const auto turned = written.values.find({n, "rotation"});
            turned != written.values.end())
            q.assign(turned->second.begin() + 4 * key, turned->second.begin() + 4 * key + 4);
        return Compose(t, q, s);
    };
    std::vector<std::array<double, 3>> positions(nodes.size());
    for (size_t n = 0; n < nodes.size(); ++n) {
        Matrix world = local(int(n));
        for (int p = parent[n]; p >= 0; p = parent[p]) world = Multiply(local(p), world);
        positions[n] = {world[12], world[13], world[14]};
    }
    return positions;
}

class AvatarOutput : public testing_support::TemporaryFolderTest {
  protected:
    // Runs jobcore-run avatar on the model with --out (and --csv) in the folder; returns what it
    // printed.
    std::string Write(const fs::path& model, const std::string& name,
                      std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"avatar", model.string(),
                                           "--out",  (folder_ / (name + ".glb")).string(),
                                           "--csv",  (folder_ / (name + ".csv")).string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto result = RunProgram(JOBCORE_RUN, arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    // Vowels a, (silence), i, (silence), o of the formant synthesizer, 2.6 s at 16000 Hz, in the
    // voice of the lip-sync self-check (between the built-in profiles' templates).
    std::string WriteVoice() {
        const std::string path = (folder_ / "voice.wav").string();
        app::WriteWav(
            path,
            app::SynthesizeVowels({{'a', 0.6}, {' ', 0.4}, {'i', 0.6}, {' ', 0.4}, {'o', 0.6}},
                                  16000, app::Voice{135.0, 1.12, 250.0}),
            16000);
        return path;
    }
};

const fs::path kAllAvatars[] = {kVrm0, kSphere, kPlane, kInside};

class AvatarOutputOfChangedFiles : public AvatarOutput {
  protected:
    // The sphere-collider avatar with two of its spring joints given by matrices: a turn of 30
    // degrees about z, and a scale of 1.5. glTF animates no matrix, so the written file gives
    // them by translation, rotation and scale.
    fs::path WithMatrices() {
        json document = JsonOf(kSphere);
        const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
        const json matrices[2] = {{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, -2, 0, 1},
                                  {1.5, 0, 0, 0, 0, 1.5, 0, 0, 0, 0, 1.5, 0, 0, -2, 0, 1}};
        for (int node : {1, 2}) {
            json& n = document["nodes"][node];
            n.erase("translation"), n.erase("rotation"), n.erase("scale");
            n["matrix"] = matrices[node - 1];
        }
        fs::create_directories(folder_ / "matrices");
        return WriteChanged(kSphere, document, folder_ / "matrices");
    }
};

TEST_F(AvatarOutput, KeepsEverythingTheModelHadAndAddsOneAnimation) {
    for (const fs::path& model : kAllAvatars) {
        SCOPED_TRACE(model.filename().string());
        Write(model, "out", {"--seconds", "1", "--fps", "30"});
        const json source = JsonOf(model);
        const Glb written = ReadGlb(folder_ / "out.glb");
        ASSERT_FALSE(written.json.is_null());

        for (const auto& [key, value] : source.items())
            if (key != "buffers" && key != "bufferViews" && key != "accessors")
                EXPECT_EQ(written.json[key], value) << key;
        ASSERT_EQ(written.json["buffers"].size(), 1u);
        EXPECT_FALSE(written.json["buffers"][0].contains("uri"));
        EXPECT_EQ(written.json["buffers"][0]["byteLength"].get<size_t>(), written.bin.size());
        // The file's accessors as they were, its views moved into the one buffer with the same
        // bytes.
        for (size_t a = 0; a < source["accessors"].size(); ++a)
            EXPECT_EQ(written.json["accessors"][a], source["accessors"][a]) << a;
        const std::vector<std::vector<char>> sourceBuffers = SourceBuffers(model);
        for (size_t v = 0; v < source["bufferViews"].size(); ++v) {
            json expected = source["bufferViews"][v];
            json moved = written.json["bufferViews"][v];
            for (json* view : {&expected, &moved}) view->erase("buffer"), view->erase("byteOffset");
            EXPECT_EQ(moved, expected) << v;
            EXPECT_EQ(ViewBytes(written.json, {written.bin}, v),
                      ViewBytes(source, sourceBuffers, v))
                << v;
        }

        // One animation more, a key per frame.
        ASSERT_EQ(written.json["animations"].size(),
                  source.value("animations", json::array()).size() + 1);
        const WrittenAnimation animation = AnimationOf(written);
        ASSERT_EQ(animation.times.size(), 30u);
        for (size_t k = 0; k < animation.times.size(); ++k)
            EXPECT_FLOAT_EQ(animation.times[k], static_cast<float>(k / 30.0));
    }
}

TEST_F(AvatarOutputOfChangedFiles, ItsAnimationPutsEveryJointWhereTheSimulationHadIt) {
    // The written rotations, composed down the node tree in the file's axes, give the joints'
    // positions of the CSV (which the simulation converts back from the engine's axes itself).
    const struct {
        fs::path model;
        const char* motion;
        size_t animatedRotations;  // spring joints and the moved body bone
        bool translated;
    } kCases[] = {{kVrm0, "sway", 17, true},
                  {kVrm0, "nod", 17, false},
                  {kPlane, "sway", 5, true},
                  {kInside, "sway", 5, true},
                  {WithMatrices(), "sway", 5, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.model.filename().string() + " " + c.motion);
        Write(c.model, "out", {"--motion", c.motion, "--seconds", "2", "--fps", "30"});
        const Glb glb = ReadGlb(folder_ / "out.glb");
        const WrittenAnimation animation = AnimationOf(glb);
        size_t rotations = 0, translations = 0;
        for (const auto& [target, values] : animation.values) {
            rotations += target.second == "rotation";
            translations += target.second == "translation";
        }
        EXPECT_EQ(rotations, c.animatedRotations);
        EXPECT_EQ(translations, c.translated ? 1u : 0u);

        const CsvPositions csv = ReadCsv(folder_ / "out.csv");
        double farthest = 0;  // how far the joints travel, so that the match means something
        for (size_t key = 0; key < animation.times.size(); key += 7) {
            const auto posed = PosedPositions(glb, animation, key);
            for (const auto& [frameNode, position] : csv) {
                if (frameNode.first != int(key)) continue;
                const auto& at = posed[frameNode.second];
                const auto& start = csv.at({0, frameNode.second});
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(at[k], position[k], 2e-5)
                        << "frame " << key << " node " << frameNode.second;
                    farthest = std::max(farthest, std::fabs(position[k] - start[k]));
                }
            }
        }
        EXPECT_GT(farthest, 0.01);
    }
    // The matrices' translation, rotation and scale (the rotation is animated).
    const json nodes = ReadGlb(folder_ / "out.glb").json["nodes"];
    EXPECT_EQ(nodes[1]["translation"], json({0.0, -2.0, 0.0}));
    EXPECT_EQ(nodes[2]["scale"], json({1.5, 1.5, 1.5}));
}

TEST_F(AvatarOutputOfChangedFiles, TakesTheImagesBesideTheModelIntoTheFile) {
    json document = JsonOf(kSphere);
    document["images"] = {{{"uri", "dots%20one.png"}}};
    document["textures"] = {{{"source", 0}}};
    document["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", 0}};
    const fs::path model = WriteChanged(kSphere, document, folder_);
    std::vector<uint32_t> pixels(16 * 16);
    for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = k % 3 == 0 ? 0xff0000ffu : 0xffffffffu;
    png_image texture{};
    texture.version = PNG_IMAGE_VERSION;
    texture.width = texture.height = 16;
    texture.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&texture, (folder_ / "dots one.png").c_str(), 0,
                                        pixels.data(), 0, nullptr));

    Write(model, "out", {"--seconds", "0.5"});
    const Glb glb = ReadGlb(folder_ / "out.glb");
    const json& image = glb.json["images"][0];
    EXPECT_FALSE(image.contains("uri"));
    EXPECT_EQ(image["mimeType"], "image/png");
    ASSERT_TRUE(image.contains("bufferView"));
    EXPECT_EQ(ViewBytes(glb.json, {glb.bin}, image["bufferView"].get<size_t>()),
              Bytes(folder_ / "dots one.png"));
    const auto validated = RunProgram(
        NODE, {(kBrowserTools / "validate.mjs").string(), (folder_ / "out.glb").string()});
    EXPECT_EQ(validated.status, 0) << validated.out;
    EXPECT_NE(validated.out.find(": 0 errors, 0 warnings"), std::string::npos) << validated.out;

    // An image the program cannot find is refused, naming it.
    fs::remove(folder_ / "dots one.png");
    const auto missing = RunProgram(
        JOBCORE_RUN, {"avatar", model.string(), "--out", (folder_ / "missing.glb").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("dots one.png"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(folder_ / "missing.glb"));
}

TEST_F(AvatarOutput, TheMouthFollowsTheVowelsOfAVoiceAndClosesInSilence) {
    const std::string printed =
        Write(kVrm0, "voice",
              {"--audio", WriteVoice(), "--seconds", "3.5", "--fps", "30", "--motion", "still"});
    EXPECT_NE(printed.find("mouth        frames closed"), std::string::npos) << printed;
    const Glb glb = ReadGlb(folder_ / "voice.glb");
    const WrittenAnimation animation = AnimationOf(glb);
    // Godette's face (node 68, mesh 0 of 15 morph targets) opens A I U E O with targets 5 to 9.
    const auto face = animation.values.find({68, "weights"});
    ASSERT_NE(face, animation.values.end());
    ASSERT_EQ(face->second.size(), 15 * animation.times.size());

    const struct {
        double from, to;
        int vowel;  // 0..4 for a i u e o; -1 closed
    } kStretches[] = {{0.1, 0.5, 0},   {0.75, 0.9, -1}, {1.1, 1.5, 1},
                      {1.75, 1.9, -1}, {2.1, 2.5, 4},   {2.7, 3.5, -1}};
    for (const auto& stretch : kStretches) {
        int frames = 0, right = 0;
        for (size_t key = 0; key < animation.times.size(); ++key) {
            const double t = animation.times[key];
            if (t < stretch.from || t > stretch.to) continue;
            ++frames;
            const float* weights = face->second.data() + 15 * key;
            int open = -1, shapes = 0;
            for (int vowel = 0; vowel < 5; ++vowel)
                if (weights[5 + vowel] != 0.0f) open = vowel, ++shapes;
            EXPECT_LE(shapes, 1) << "t " << t;
            for (int target : {0, 1, 2, 3, 4, 10, 11, 12, 13, 14})
                EXPECT_EQ(weights[target], 0.0f) << "t " << t << " target " << target;
            if (open >= 0) EXPECT_EQ(weights[5 + open], 1.0f);  // the groups bind at 100
            right += open == stretch.vowel;
        }
        ASSERT_GT(frames, 3);
        // Silence closes the mouth in every frame; a vowel holds in nearly all of its frames.
        if (stretch.vowel < 0)
            EXPECT_EQ(right, frames) << stretch.from;
        else
            EXPECT_GE(right, frames * 8 / 10) << stretch.from;
    }
}

TEST_F(AvatarOutput, TheKhronosValidatorFindsNoError) {
    ASSERT_TRUE(fs::exists(kBrowserTools / "node_modules" / "gltf-validator"))
        << "the glTF validator is not installed: run scripts/install-deps.sh";
    const std::string voice = WriteVoice();
    std::vector<std::string> arguments{(kBrowserTools / "validate.mjs").string()};
    for (const fs::path& model : kAllAvatars) {
        const std::string name = model.stem().string();
        std::vector<std::string> extra{"--seconds", "2"};
        if (model == kVrm0) extra.insert(extra.end(), {"--audio", voice});
        Write(model, name, extra);
        arguments.push_back((folder_ / (name + ".glb")).string());
    }
    const auto result = RunProgram(NODE, arguments);
    std::cout << result.out << result.err;
    EXPECT_EQ(result.status, 0);
    std::istringstream lines(result.out);
    int files = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find(".glb: ") != std::string::npos) {
            ++files;
            EXPECT_NE(line.find(": 0 errors, "), std::string::npos) << line;
            EXPECT_NE(line.find(" 1 animations"), std::string::npos) << line;
        }
    EXPECT_EQ(files, 4);
}

TEST_F(AvatarOutput, DrawsTheChainTipsOverTime) {
    const auto result =
        RunProgram(JOBCORE_RUN, {"avatar", kVrm0.string(), "--png", (folder_ / "tips").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = PngPixels(folder_ / "tips" / "springs.png", width, height);
    ASSERT_EQ(width, 1000);
    // Lines in many colours: one per chain, and the body's.
    std::set<uint32_t> colours;
    for (size_t p = 0; p < pixels.size(); p += 4)
        colours.insert(uint32_t(pixels[p]) | uint32_t(pixels[p + 1]) << 8 |
                       uint32_t(pixels[p + 2]) << 16);
    EXPECT_GE(colours.size(), 8u + 1u);
    // Every chain named in the legend, after its first joint.
    const std::vector<char> bytes = Bytes(folder_ / "tips" / "springs.svg");
    const std::string svg(bytes.begin(), bytes.end());
    for (const char* name : {"FrontHair_Center_L", "HairBall_Center", "(the body)", "time (s)"})
        EXPECT_NE(svg.find(name), std::string::npos) << name;
}

}  // namespace
