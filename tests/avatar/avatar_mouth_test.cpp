// The mouth of a VRM avatar: its vowel expressions read from the real VRM 0.x avatar and from a
// copy given VRM 1.0 expressions, every broken reference refused with one line, and the vowel each
// frame takes from a voice's hops.
#include <gtest/gtest.h>

#include <functional>

#include "app/errors.h"
#include "app/gltf_file.h"
#include "app/vrm_mouth.h"
#include "avatar/avatar_files.h"

namespace {

using namespace avatar_files;
using nlohmann::json;

class VrmMouth : public testing_support::TemporaryFolderTest {
  protected:
    tinygltf::Model Changed(const std::function<void(json&)>& change) {
        json document = JsonOf(kVrm0);
        change(document);
        return app::LoadGltf(WriteChanged(kVrm0, document, folder_).string());
    }
    // The reader's error for a changed copy of the VRM 0.x avatar; empty when it read the copy.
    std::string ErrorOf(const std::function<void(json&)>& change) {
        try {
            app::ReadMouth(Changed(change));
        } catch (const app::WorkError& error) {
            return error.what();
        }
        return {};
    }
};

// VRM 1.0 expressions on the avatar's face (node 68, whose mesh has 15 morph targets).
void AddVrm1Expressions(json& document, json preset) {
    document["extensions"]["VRMC_vrm"] = {{"specVersion", "1.0"},
                                          {"expressions", {{"preset", preset}}}};
}

TEST_F(VrmMouth, ReadsTheVowelsOfBothGenerations) {
    const tinygltf::Model vrm0 = app::LoadGltf(kVrm0.string());
    const app::Mouth mouth = app::ReadMouth(vrm0);
    EXPECT_EQ(mouth.nodes, std::vector<int>{68});
    const char* const names[] = {"A", "I", "U", "E", "O"};
    for (int vowel = 0; vowel < 5; ++vowel) {
        ASSERT_TRUE(mouth.vowels[vowel]) << vowel;
        EXPECT_EQ(mouth.vowels[vowel]->name, names[vowel]);
        ASSERT_EQ(mouth.vowels[vowel]->binds.size(), 1u);
        EXPECT_EQ(mouth.vowels[vowel]->binds[0].morph, 5 + vowel);
        EXPECT_EQ(mouth.vowels[vowel]->binds[0].weight, 1.0f);  // 100 in the file
    }
    // Closed: every mouth target at 0, the others as the mesh has them (no weights: 0).
    EXPECT_EQ(app::MouthWeights(vrm0, mouth, 68, -1), std::vector<float>(15, 0.0f));
    std::vector<float> o(15, 0.0f);
    o[9] = 1.0f;
    EXPECT_EQ(app::MouthWeights(vrm0, mouth, 68, 4), o);

    // VRM 1.0 expressions win over the VRM 0.x groups; binds add up to at most 1, and the mesh's
    // own weights stay on the targets the mouth does not move.
    const tinygltf::Model vrm1 = Changed([](json& document) {
        AddVrm1Expressions(document, {{"aa",
                                       {{"morphTargetBinds",
                                         {{{"node", 68}, {"index", 5}, {"weight", 0.5}},
                                          {{"node", 68}, {"index", 12}, {"weight", 0.25}}}}}},
                                      {"oh",
                                       {{"morphTargetBinds",
                                         {{{"node", 68}, {"index", 9}, {"weight", 0.75}},
                                          {{"node", 68}, {"index", 9}, {"weight", 0.5}}}}}}});
        document["meshes"][0]["weights"] = json::array();
        for (int k = 0; k < 15; ++k) document["meshes"][0]["weights"].push_back(k == 2 ? 0.5 : 0.0);
    });
    const app::Mouth mouth1 = app::ReadMouth(vrm1);
    EXPECT_EQ(mouth1.nodes, std::vector<int>{68});
    ASSERT_TRUE(mouth1.vowels[0]);
    EXPECT_EQ(mouth1.vowels[0]->name, "aa");
    EXPECT_FALSE(mouth1.vowels[1]);
    std::vector<float> aa(15, 0.0f);
    aa[2] = 0.5f, aa[5] = 0.5f, aa[12] = 0.25f;
    EXPECT_EQ(app::MouthWeights(vrm1, mouth1, 68, 0), aa);
    std::vector<float> oh(15, 0.0f);
    oh[2] = 0.5f, oh[9] = 1.0f;
    EXPECT_EQ(app::MouthWeights(vrm1, mouth1, 68, 4), oh);
    EXPECT_EQ(app::MouthWeights(vrm1, mouth1, 68, 1)[5], 0.0f);  // ih: not in the file, closed
}

TEST_F(VrmMouth, RefusesBrokenBindsNamingWhere) {
    const auto vrm0Bind = [](json value) {
        return [value](json& document) {
            document["extensions"]["VRM"]["blendShapeMaster"]["blendShapeGroups"][1]["binds"][0] =
                value;
        };
    };
    const auto vrm1Bind = [](json value) {
        return [value](json& document) {
            AddVrm1Expressions(document, {{"ee", {{"morphTargetBinds", {value}}}}});
        };
    };
    const struct {
        std::function<void(json&)> change;
        const char* message;
    } kCases[] = {
        {vrm0Bind({{"mesh", 7}, {"index", 5}, {"weight", 100}}),
         "VRM blend-shape group 1 'A': bind 0: mesh 7 does not exist (there are 2)"},
        {vrm0Bind({{"mesh", 0}, {"index", 15}, {"weight", 100}}),
         "VRM blend-shape group 1 'A': bind 0: morph target 15 does not exist (there are 15)"},
        {vrm0Bind({{"mesh", 1}, {"index", 0}, {"weight", 100}}),
         "VRM blend-shape group 1 'A': bind 0: mesh 1 'BodyMesh' has no morph targets"},
        {vrm0Bind({{"mesh", 0}, {"index", 5}, {"weight", 150}}),
         "VRM blend-shape group 1 'A': bind 0: weight must lie in 0 to 100 (is 150)"},
        {vrm0Bind({{"mesh", 0}, {"index", -1}, {"weight", 100}}),
         "VRM blend-shape group 1 'A': bind 0: morph target -1 does not exist (there are 15)"},
        {vrm1Bind({{"node", 99}, {"index", 5}, {"weight", 1}}),
         "VRMC_vrm expression ee: morphTargetBind 0: node 99 does not exist (there are 71)"},
        {vrm1Bind({{"index", 5}, {"weight", 1}}),
         "VRMC_vrm expression ee: morphTargetBind 0: has no node"},
        {vrm1Bind({{"node", 0}, {"index", 5}, {"weight", 1}}),
         "VRMC_vrm expression ee: morphTargetBind 0: node 0 'Armature_rootJoint' shows no mesh"},
        {vrm1Bind({{"node", 68}, {"index", 20}, {"weight", 1}}),
         "VRMC_vrm expression ee: morphTargetBind 0: morph target 20 does not exist (there are "
         "15)"},
        {vrm1Bind({{"node", 68}, {"index", 5}, {"weight", 2}}),
         "VRMC_vrm expression ee: morphTargetBind 0: weight must lie in 0 to 1 (is 2)"},
        {vrm1Bind({{"node", 68}, {"index", 5}, {"weight", -0.5}}),
         "VRMC_vrm expression ee: morphTargetBind 0: weight must not be below 0 (is -0.5)"},
    };
    for (const auto& c : kCases) EXPECT_EQ(ErrorOf(c.change), c.message);
}

TEST(MouthVowels, EachFrameTakesTheNearestHopAndClosesInSilence) {
    // Hops every 10 ms from 12.5 ms: a, a, (gated), i, n (no vowel), o, o, U, ee.
    app::VoiceAnalysis voice;
    voice.sampleRate = 16000;
    voice.settings.hopLength = 160;
    voice.phonemes = {"a", "i", "n", "o", "U", "ee"};
    const int phonemeOfHop[] = {0, 0, -1, 1, 2, 3, 3, 4, 5};
    for (int k = 0; k < 9; ++k) {
        app::HopResult hop;
        hop.seconds = 0.0125 + 0.01 * k;
        hop.gated = phonemeOfHop[k] < 0;
        hop.phonemeIndex = phonemeOfHop[k];
        voice.hops.push_back(hop);
    }
    // Frames every 5 ms: the first lies more than a hop before the first hop, and from 105 ms on
    // the sound is over.
    const std::vector<int> vowels = app::MouthVowels(voice, 24, 200);
    const std::vector<int> expected = {-1, 0, 0, 0, 0, 0, -1, -1, 1, 1,  -1, -1,
                                       4,  4, 4, 4, 2, 2, 3,  3,  3, -1, -1, -1};
    EXPECT_EQ(vowels, expected);
}

}  // namespace
