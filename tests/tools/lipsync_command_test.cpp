// jobcore-run lipsync end to end, on sound files the test writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/audio_file.h"
#include "tools/formant_synthesizer.h"
#include "tools/lipsync_analysis.h"
#include "tools/output_files.h"
#include "tools/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunProgram;

using testing_support::PngSize;

class LipSyncCommand : public testing_support::TemporaryFolderTest {
  protected:
    std::string WriteVowels(const std::string& name, std::vector<tools::VowelSegment> segments,
                            int rate = 48000) {
        const std::string path = (folder_ / name).string();
        tools::WriteWav(path, tools::SynthesizeVowels(segments, rate), rate);
        return path;
    }
};

size_t Lines(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

TEST_F(LipSyncCommand, PrintsOneLinePerHopAndPaintsBothPictures) {
    const std::string wav = WriteVowels("a.wav", {{'a', 0.5}});  // 24000 samples: 47 hops of 512
    const auto result =
        RunProgram(JOBCORE_RUN, {"lipsync", wav, "--png", (folder_ / "pictures").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Lines(result.out), 1u + 47u);  // header and one line per hop
    EXPECT_NE(result.out.find(" a  "), std::string::npos) << result.out;
    EXPECT_EQ(PngSize((folder_ / "pictures" / "coefficients.png").string()),
              std::make_pair(12, 47));
    EXPECT_EQ(PngSize((folder_ / "pictures" / "phonemes.png").string()), std::make_pair(47, 64));

    const auto csv = RunProgram(JOBCORE_RUN, {"lipsync", wav, "--csv", "--method", "l2"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "seconds,volume,phoneme,a,i,u,e,o");
}

TEST_F(LipSyncCommand, CalibratedProfilesAreReadBack) {
    const std::string profiles = (folder_ / "profiles.json").string();
    const auto calibrate =
        RunProgram(JOBCORE_RUN, {"lipsync", "calibrate", "--out", profiles,
                                 "open=" + WriteVowels("open.wav", {{'a', 0.4}}),
                                 "closed=" + WriteVowels("closed.wav", {{'u', 0.4}})});
    ASSERT_EQ(calibrate.status, 0) << calibrate.err;
    const tools::PhonemeProfiles read = tools::ReadProfiles(profiles);
    EXPECT_EQ(read.names, (std::vector<std::string>{"open", "closed"}));
    EXPECT_EQ(read.coefficientCount(), 12);

    const auto analysis = RunProgram(JOBCORE_RUN, {"lipsync", WriteVowels("u.wav", {{'u', 0.3}}),
                                                   "--csv", "--profiles", profiles});
    ASSERT_EQ(analysis.status, 0) << analysis.err;
    EXPECT_EQ(analysis.out.substr(0, analysis.out.find('\n')),
              "seconds,volume,phoneme,open,closed");
    EXPECT_NE(analysis.out.find(",closed,"), std::string::npos);
}

// The built-in profiles recognize synthesized vowels spoken at another pitch.
TEST(VowelRecognition, RecognizesAtLeastNinetyPercentOfVoicedHops) {
    const tools::RecognitionCheck check = tools::CheckVowelRecognition(tools::LipSyncSettings{});
    ASSERT_GT(check.voicedHops, 200);
    EXPECT_GE(check.recognized * 10, check.voicedHops * 9)
        << check.recognized << " of " << check.voicedHops;
}

TEST_F(LipSyncCommand, BadInputsFailWithOneClearLine) {
    const std::string text = (folder_ / "notes.wav").string();
    std::ofstream(text) << "these are not samples\n";
    const std::string badProfiles = (folder_ / "bad.json").string();
    std::ofstream(badProfiles) << "{\"coefficientMeans\": [1, 2]}";
    const std::string wav = WriteVowels("e.wav", {{'e', 0.1}});
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"lipsync", (folder_ / "missing.wav").string()}, 1, "cannot read audio from"},
        {{"lipsync", text}, 1, "cannot read audio from"},
        {{"lipsync", wav, "--profiles", badProfiles}, 1, "is not a profile file"},
        {{"lipsync", wav, "--ring", "-4"}, 2, "--ring expects a whole number"},
        {{"lipsync", wav, "--method", "l3"}, 2, "--method expects l1, l2 or cosine"},
        {{"lipsync", wav, "--loud"}, 2, "unknown option '--loud'"},
        {{"lipsync"}, 2, "lipsync takes one sound file"},
        {{"lipsync", "calibrate", "--out", badProfiles, "nameless.wav"}, 2, "PHONEME=FILE"},
    };
    for (const auto& c : cases) {
        const auto result = RunProgram(JOBCORE_RUN, c.arguments);
        EXPECT_EQ(result.status, c.status) << c.says << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err), 1u) << result.err;
    }
}

}  // namespace
