// jobcore-run lipsync on damaged and hostile inputs: audio too loud or not finite, files cut short,
// profile files that ask for what the options may not, many phonemes, and options given where
// they do not apply. Runs that would exhaust the machine on a regression are bounded in CPU time
// and memory, so that they fail fast instead.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/audio_file.h"
#include "app/formant_synthesizer.h"
#include "support/temporary_folder.h"
#include "tools/output_files.h"
#include "tools/run_program.h"

namespace {

using testing_support::Lines;
using testing_support::SplitLines;

namespace fs = std::filesystem;
using testing_support::ProgramResult;
using testing_support::RunOptions;
using testing_support::RunProgram;

// Generous for the sanitized build; the unfixed code needs many times more.
RunOptions Bounded(int cpuSeconds = 20) {
    RunOptions options;
    options.cpuSeconds = cpuSeconds;
    options.memoryMb = 1500;
    return options;
}

class LipSyncInputs : public testing_support::TemporaryFolderTest {
  protected:
    // Writes samples (interleaved when channels > 1) in a libsndfile format.
    std::string WriteAudio(const std::string& name, int format, const std::vector<float>& samples,
                           int channels = 1, int rate = 16000) {
        const std::string path = (folder_ / name).string();
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
        sf_close(file);
        return path;
    }
    std::string Vowel(const std::string& name, char vowel = 'a', double seconds = 0.3) {
        const std::string path = (folder_ / name).string();
        app::WriteWav(path, app::SynthesizeVowels({{vowel, seconds}}, 16000), 16000);
        return path;
    }
    std::string WriteText(const std::string& name, const std::string& text) {
        std::ofstream((folder_ / name).string(), std::ios::binary) << text;
        return (folder_ / name).string();
    }
};

void ExpectOneLineError(const ProgramResult& result, int status, const std::string& says,
                        const std::string& what) {
    EXPECT_EQ(result.status, status) << what << ": " << result.err;
    EXPECT_NE(result.err.find(says), std::string::npos) << what << ": " << result.err;
    EXPECT_EQ(Lines(result.err), 1u) << what << ": " << result.err;
}

// ---- audio ------------------------------------------------------------------------------------

// Samples whose RMS overflows single precision, or that are not numbers at all, are an error of
// one line; no hop is printed as data and no profile is written from them.
TEST_F(LipSyncInputs, AudioThatIsNotFiniteInSinglePrecisionIsAnError) {
    std::vector<float> loud(8000), stereo(2 * 8000), nan(8000);
    for (size_t i = 0; i < loud.size(); ++i) {
        loud[i] = 1e20f * std::sin(0.17f * static_cast<float>(i));
        nan[i] = 0.3f * std::sin(0.17f * static_cast<float>(i));
        stereo[2 * i] = stereo[2 * i + 1] = 3e38f;  // finite, but not their sum
    }
    nan[5000] = NAN;
    const int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const std::string loudFile = WriteAudio("loud.wav", floatWav, loud);
    const std::string nanFile = WriteAudio("nan.wav", floatWav, nan);
    const std::string stereoFile = WriteAudio("stereo.wav", floatWav, stereo, 2);
    const std::string profiles = (folder_ / "profiles.json").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Case cases[] = {
        {{loudFile}, "cannot analyse " + loudFile + ": the hop ending at 0.011 s is too loud"},
        {{loudFile, "--csv", "--gate", "-200"}, "is too loud"},
        {{"calibrate", "--out", profiles, "a=" + loudFile}, "is too loud"},
        {{"calibrate", "--out", profiles, "a=" + Vowel("a.wav"), "b=" + loudFile}, "is too loud"},
        {{nanFile}, nanFile + ": the sample of frame 5000 is not a finite number"},
        {{stereoFile}, "the sample of frame 0 (the mean of its channels) is not a finite number"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"lipsync"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProgramResult result = RunProgram(JOBCORE_RUN, arguments, Bounded());
        ExpectOneLineError(result, 1, c.says, c.arguments[0]);
        EXPECT_EQ(result.out.find("inf"), std::string::npos) << result.out;
        EXPECT_LE(Lines(result.out), 1u) << result.out;  // the header at most
        EXPECT_FALSE(fs::exists(profiles));
    }
}

// A header that announces more audio data than arrives is an error whether the file is named, is
// standard input or comes through a pipe; whole files of the same formats are read as before.
TEST_F(LipSyncInputs, AudioCutShortIsRefusedFromAPathAsFromAPipe) {
    const std::vector<float> samples = app::SynthesizeVowels({{'o', 0.5}}, 16000);
    const std::pair<const char*, int> formats[] = {
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"cut.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"cut.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"cut.wavfloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    };
    for (const auto& [name, format] : formats) {
        const std::string whole = WriteAudio(std::string("whole-") + name, format, samples);
        const std::string cut = WriteAudio(name, format, samples);
        fs::resize_file(cut, fs::file_size(cut) * 6 / 10);

        const ProgramResult complete = RunProgram(JOBCORE_RUN, {"lipsync", whole});
        EXPECT_EQ(complete.status, 0) << name << ": " << complete.err;

        ExpectOneLineError(RunProgram(JOBCORE_RUN, {"lipsync", cut}), 1,
                           cut + " is cut short: its header announces", name);
        RunOptions redirected;
        redirected.inputFile = cut;
        ExpectOneLineError(RunProgram(JOBCORE_RUN, {"lipsync", "-"}, redirected), 1,
                           "standard input is cut short", name);
        RunOptions piped = redirected;
        piped.inputThroughPipe = true;
        ExpectOneLineError(RunProgram(JOBCORE_RUN, {"lipsync", "-"}, piped), 1, "cut short", name);
    }
    // Data followed by more chunks, or by stray bytes, is complete.
    const std::string padded = WriteAudio("padded.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples);
    std::ofstream(padded, std::ios::binary | std::ios::app) << "LIST\x04\0\0\0INFOjunk";
    EXPECT_EQ(RunProgram(JOBCORE_RUN, {"lipsync", padded}).status, 0);
}

// ---- profile files ----------------------------------------------------------------------------

// A usable profile file of 16 coefficients recorded at the default settings.
nlohmann::json ProfileDocument() {
    nlohmann::json document;
    document["analysis"] = {
        {"analysisSampleRate", 16000}, {"melChannelCount", 30}, {"frameLength", 512}};
    document["coefficientMeans"] = std::vector<double>(16, 0.0);
    document["coefficientStdDevs"] = std::vector<double>(16, 10.0);
    document["phonemes"] = {{{"name", "open"}, {"profile", std::vector<double>(16, 1.0)}},
                            {{"name", "closed"}, {"profile", std::vector<double>(16, -1.0)}}};
    return document;
}

// Every field of a profile file is checked as the command line's options are, with the same
// ranges and rules, before any of it is used: a 300-byte file asked for 2^31 mel channels or
// frames of 10^8 samples, and wrapped 4294983296 to 16000.
TEST_F(LipSyncInputs, ProfileFilesAreCheckedAsTheOptionsAre) {
    const std::string wav = Vowel("a.wav");
    using Change = std::function<void(nlohmann::json&)>;
    const auto analysis = [](const char* field, nlohmann::json value) -> Change {
        return [=](nlohmann::json& d) { d["analysis"][field] = value; };
    };
    struct Case {
        Change change;
        std::string says;
    };
    const Case cases[] = {
        {analysis("melChannelCount", 2147483647),
         "the mel channel count 2147483647 is outside 2 to 256 (the range of --mel)"},
        {analysis("frameLength", 1e8), "the frame length 100000000 is outside 1 to 1048576"},
        {analysis("frameLength", 2147483647), "the frame length 2147483647 is outside"},
        {analysis("analysisSampleRate", 4294983296ull),
         "analysis.analysisSampleRate is 4294983296, not a whole number of 32 bits"},
        {analysis("analysisSampleRate", -4294951296ll), "not a whole number of 32 bits"},
        {analysis("analysisSampleRate", 16000.5), "is 16000.5, not a whole number"},
        {analysis("analysisSampleRate", "16000"), "analysis.analysisSampleRate is not a number"},
        {analysis("analysisSampleRate", 1000), "leaves the anti-aliasing filter no pass band"},
        {analysis("frameLength", 16), "frames of 16 samples at 16000 Hz give mel channels"},
        {analysis("melChannelCount", 16), "16 coefficients need more than 16 mel channels"},
        {[](nlohmann::json& d) { d["coefficientMeans"][3] = 1e39; },
         "coefficientMeans[3] is 1e+39, beyond single precision"},
        {[](nlohmann::json& d) { d["phonemes"][1]["profile"][0] = -1e300; },
         "phonemes[1].profile[0] is -1e+300, beyond single precision"},
        {[](nlohmann::json& d) { d["coefficientStdDevs"][0] = 1e-45; },
         "coefficientStdDevs[0] is 1e-45; a standard deviation must be at least 1e-06"},
        {[](nlohmann::json& d) { d["coefficientStdDevs"][15] = 0; },
         "coefficientStdDevs[15] is 0; a standard deviation must be at least"},
        {[](nlohmann::json& d) {
             d["coefficientStdDevs"] = std::vector<double>(16, 1e-6);
             d["phonemes"][0]["profile"][2] = 3e38;
         },
         "the profile of 'open' is not a finite number of standard deviations from the means"},
        {[](nlohmann::json& d) {
             d["coefficientStdDevs"] = std::vector<double>(16, 1.0);
             d["phonemes"][0]["profile"] = std::vector<double>(16, 50.0);
             d["phonemes"][1]["profile"] = std::vector<double>(16, -50.0);
         },
         "no hop could score on any of them"},
        {[](nlohmann::json& d) {
             d["coefficientMeans"] = std::vector<double>(300, 0.0);
             d["coefficientStdDevs"] = std::vector<double>(300, 1.0);
         },
         "it holds 300 coefficients; the analysis makes at most 255"},
        {[](nlohmann::json& d) { d["speakerMean"] = std::vector<double>(15, 0.0); },
         "speakerMean must have one value per coefficient"},
        {[](nlohmann::json& d) {
             d["speakerMean"] = std::vector<double>(16, 0.0);
             d["speakerMean"][3] = 1e39;
         },
         "speakerMean[3] is 1e+39, beyond single precision"},
    };
    const std::string usable = WriteText("usable.json", ProfileDocument().dump());
    const ProgramResult accepted =
        RunProgram(JOBCORE_RUN, {"lipsync", wav, "--csv", "--profiles", usable}, Bounded());
    ASSERT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_NE(accepted.out.find(",open,"), std::string::npos) << accepted.out;
    for (const Case& c : cases) {
        nlohmann::json document = ProfileDocument();
        c.change(document);
        const std::string profiles = WriteText("changed.json", document.dump());
        const ProgramResult result =
            RunProgram(JOBCORE_RUN, {"lipsync", wav, "--profiles", profiles}, Bounded());
        ExpectOneLineError(result, 1, c.says, c.says);
        EXPECT_EQ(result.err.rfind("jobcore-run lipsync: " + profiles + ": ", 0), 0u) << result.err;
        EXPECT_EQ(result.out, "") << c.says;  // refused before any hop
    }
    fs::create_directory(folder_ / "folder.json");
    ExpectOneLineError(
        RunProgram(JOBCORE_RUN, {"lipsync", wav, "--profiles", (folder_ / "folder.json").string()}),
        1, "cannot read " + (folder_ / "folder.json").string() + ": it is a directory",
        "a directory");
}

// A hop that no profile scores on (every score 0, here from statistics far finer than the hop's
// distance from them) names no phoneme, rather than the first one.
TEST_F(LipSyncInputs, AHopNoProfileScoresOnNamesNoPhoneme) {
    nlohmann::json document = ProfileDocument();
    document["coefficientStdDevs"] = std::vector<double>(16, 1e-6);
    document["phonemes"][0]["profile"] = std::vector<double>(16, 0.0);
    document["phonemes"][1]["profile"] = std::vector<double>(16, 0.0);
    const std::string profiles = WriteText("fine.json", document.dump());
    const ProgramResult result =
        RunProgram(JOBCORE_RUN, {"lipsync", Vowel("a.wav"), "--csv", "--profiles", profiles});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = SplitLines(result.out);
    ASSERT_EQ(lines.size(), 1u + 29u);                 // 4800 samples in hops of 171
    for (size_t hop = 4; hop < lines.size(); ++hop) {  // rings holding only the vowel: loud
        const std::string fields = lines[hop].substr(lines[hop].find(',') + 1);
        EXPECT_GT(std::stod(fields), 0.01) << lines[hop];
        EXPECT_EQ(fields.substr(fields.find(',')), ",-,,") << lines[hop];
    }
}

// Profiles of many phonemes are indexed in time linear in their number: two hundred thousand
// profiles (a hundred thousand names, each twice) took minutes before the first hop.
TEST_F(LipSyncInputs, ManyPhonemesAreIndexedInLinearTime) {
    constexpr int kNames = 100000;
    nlohmann::json document;
    document["coefficientMeans"] = {0.0};
    document["coefficientStdDevs"] = {10.0};
    nlohmann::json& phonemes = document["phonemes"];
    for (int i = 0; i < 2 * kNames; ++i)
        phonemes.push_back({{"name", "p" + std::to_string(i % kNames)}, {"profile", {i % 7}}});
    const std::string profiles = WriteText("many.json", document.dump());
    const std::string silence =
        WriteAudio("silence.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(1600));
    const ProgramResult result =
        RunProgram(JOBCORE_RUN, {"lipsync", silence, "--csv", "--profiles", profiles}, Bounded(10));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = SplitLines(result.out);
    ASSERT_EQ(lines.size(), 1u + 10u);
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 2 + kNames);
    EXPECT_TRUE(lines[0].ends_with(",p99998,p99999")) << lines[0].substr(lines[0].size() - 40);
}

// ---- what the command takes -------------------------------------------------------------------

// calibrate reads each input once, so that standard input can be one of them, whether it is a
// file or a pipe; the profiles are those the named file gives.
TEST_F(LipSyncInputs, CalibrateReadsEachInputOnce) {
    const std::string a = Vowel("a.wav", 'a'), u = Vowel("u.wav", 'u');
    const std::string expected = (folder_ / "expected.json").string();
    ASSERT_EQ(RunProgram(JOBCORE_RUN,
                         {"lipsync", "calibrate", "--out", expected, "open=" + a, "closed=" + u})
                  .status,
              0);
    for (bool pipe : {false, true}) {
        RunOptions input;
        input.inputFile = u;
        input.inputThroughPipe = pipe;
        const std::string out = (folder_ / "from-input.json").string();
        const ProgramResult result = RunProgram(
            JOBCORE_RUN, {"lipsync", "calibrate", "--out", out, "open=" + a, "closed=-"}, input);
        ASSERT_EQ(result.status, 0) << (pipe ? "pipe: " : "file: ") << result.err;
        EXPECT_EQ(nlohmann::json::parse(std::ifstream(out)),
                  nlohmann::json::parse(std::ifstream(expected)));
    }
}

// An option that the mode given does not use is refused naming it, rather than ignored; so is
// every option given twice. "--" ends the options, so that a file named "-x.wav" can be analysed.
TEST_F(LipSyncInputs, OptionsAreTakenOnceAndOnlyWhereTheyApply) {
    const std::string wav = Vowel("a.wav");
    const std::string out = (folder_ / "p.json").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Case cases[] = {
        {{"calibrate", "--out", out, "--csv", "a=" + wav}, "--csv does not apply to calibrate"},
        {{"calibrate", "--out", out, "--method", "l1", "a=" + wav},
         "--method does not apply to calibrate"},
        {{"calibrate", "--out", out, "--profiles", out, "a=" + wav},
         "--profiles does not apply to calibrate"},
        {{"calibrate", "--out", out, "--png", "pictures", "a=" + wav},
         "--png does not apply to calibrate"},
        {{"calibrate", "--out", out, "--coefficients-out", "c.csv", "a=" + wav},
         "--coefficients-out does not apply to calibrate"},
        {{"calibrate", "--out", out, "--live", "a=" + wav}, "--live does not apply to calibrate"},
        {{"calibrate", "--out", out, "a=-", "b=-"}, "standard input (-) can be read for one"},
        {{wav, "--out", out}, "--out belongs to calibrate"},
        {{wav, "--gate", "-40", "--gate=-30"}, "--gate is given twice"},
        {{wav, "--csv", "--csv"}, "--csv is given twice"},
        {{"-x.wav"}, "unknown option '-x.wav'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"lipsync"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProgramResult result = RunProgram(JOBCORE_RUN, arguments);
        ExpectOneLineError(result, 2, c.says, c.says);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(fs::exists(out));

    // Run from the file's folder, so that its name starts with "-".
    fs::copy_file(wav, folder_ / "-x.wav");
    const ProgramResult dashed = RunProgram(
        "/bin/sh",
        {"-c", "cd \"$0\" && exec \"$1\" lipsync --csv -- -x.wav", folder_.string(), JOBCORE_RUN});
    ASSERT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(dashed.out, RunProgram(JOBCORE_RUN, {"lipsync", "--csv", wav}).out);
}

}  // namespace
