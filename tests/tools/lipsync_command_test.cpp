// jobcore-run lipsync end to end, on sound files the test writes, and the settings and profiles
// behind it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/audio_file.h"
#include "app/formant_synthesizer.h"
#include "app/lipsync_analyzer.h"
#include "app/lipsync_calibration.h"
#include "tools/output_files.h"
#include "tools/run_program.h"

namespace {

using testing_support::Contents;
using testing_support::Lines;
using testing_support::SplitLines;

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunProgram;

using testing_support::PngSize;

// Writes test audio as WAV files in the temporary folder and returns their paths, ready to pass as
// program arguments.
class LipSyncCommand : public testing_support::TemporaryFolderTest {
  protected:
    std::string WriteVowels(const std::string& name, std::vector<app::VowelSegment> segments,
                            int rate = 48000) {
        // The samples are synthesized and written at the same rate, so the file's rate is the one
        // the analysis defaults follow.
        return Write(name, app::SynthesizeVowels(segments, rate), rate);
    }
    std::string Write(const std::string& name, const std::vector<float>& samples, int rate) {
        const std::string path = (folder_ / name).string();
        app::WriteWav(path, samples, rate);
        return path;
    }
};

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST_F(LipSyncCommand, PrintsOneLinePerHopAndDrawsTheFigure) {
    const std::string wav = WriteVowels("a.wav", {{'a', 0.5}});  // 24000 samples: 47 hops of 512
    const auto result =
        RunProgram(JOBCORE_RUN, {"lipsync", wav, "--png", (folder_ / "pictures").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Lines(result.out), 1u + 47u);  // header and one line per hop
    EXPECT_NE(result.out.find(" a  "), std::string::npos) << result.out;
    EXPECT_EQ(PngSize(folder_ / "pictures" / "lipsync.png"), std::make_pair(1000, 820));
    EXPECT_NE(
        Contents(folder_ / "pictures" / "lipsync.svg").find(">Lip-sync analysis of a.wav: 47 hops"),
        std::string::npos);
    // --svg puts the SVG elsewhere; the PNG goes with it when --png is not given.
    const auto svg = RunProgram(JOBCORE_RUN, {"lipsync", wav, "--svg", (folder_ / "svg").string()});
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_EQ(Contents(folder_ / "svg" / "lipsync.svg"),
              Contents(folder_ / "pictures" / "lipsync.svg"));
    EXPECT_EQ(PngSize(folder_ / "svg" / "lipsync.png"), std::make_pair(1000, 820));

    // The header lists the five built-in phoneme columns after seconds, volume and phoneme, even
    // though only 'a' is in the file.
    const auto csv = RunProgram(JOBCORE_RUN, {"lipsync", wav, "--csv", "--method", "l1"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(FirstLine(csv.out), "seconds,volume,phoneme,a,i,u,e,o");

    const auto help = RunProgram(JOBCORE_RUN, {"lipsync", "--help"});
    EXPECT_NE(help.out.find("FLAC"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("- for standard input"), std::string::npos) << help.out;
}

// What a user gets without options: the analysis rate never above the file's, a frame of a
// power-of-two length near 32 ms at the analysis rate, a hop of 10.7 ms.
TEST(LipSyncSettings, DefaultsFollowTheFileRate) {
    struct Case {
        int rate;
        int32_t analysisRate, ring, hop, frame;
    };
    // At 48000 Hz a ring of 1536 samples is 32 ms, and at the 16000 Hz analysis rate it becomes a
    // 512-sample frame, while the hop of 512 samples lasts 10.7 ms; at 22050 Hz the 705-sample
    // ring is 31.97 ms, which is 511.6 samples at 16000 Hz, giving a frame of 512.
    const Case cases[] = {
        {8000, 8000, 256, 85, 256},      {11025, 11025, 256, 118, 256},
        {16000, 16000, 512, 171, 512},   {22050, 16000, 705, 235, 512},
        {44100, 16000, 1410, 470, 512},  {48000, 16000, 1536, 512, 512},
        {96000, 16000, 3072, 1024, 512}, {192000, 16000, 6144, 2048, 512},
    };
    for (const auto& c : cases) {
        const app::LipSyncSettings settings = app::ResolveSettings({}, c.rate);
        EXPECT_EQ(settings.analysisSampleRate, c.analysisRate) << c.rate;
        EXPECT_EQ(settings.ringLength, c.ring) << c.rate;
        EXPECT_EQ(settings.hopLength, c.hop) << c.rate;
        EXPECT_EQ(app::FrameLength(settings.ringLength, c.rate, settings.analysisSampleRate),
                  c.frame)
            << c.rate;
    }
    // More mel channels than a 512-sample frame can feed: the default ring grows.
    app::RequestedSettings many;
    // At 48000 Hz the default 512-sample frame leaves some of 120 mel channels without a bin, so
    // the ring must grow; the check after it confirms that the grown frame feeds every channel.
    many.melChannelCount = 120;
    const app::LipSyncSettings grown = app::ResolveSettings(many, 48000);
    EXPECT_GT(grown.ringLength, 1536);
    EXPECT_TRUE(
        app::ChannelsWithoutBins(app::FrameLength(grown.ringLength, 48000, 16000), 16000, 120)
            .empty());
}

// The check that refuses settings before analysis agrees with the job itself: a frame that
// leaves a mel channel without a bin gives coefficients that are not finite, any other frame
// gives finite ones (on broadband noise).
TEST(LipSyncSettings, BinCheckAgreesWithTheJob) {
    int refused = 0, accepted = 0;
    for (int rate : {8000, 44100, 96000})
        for (int32_t analysisRate : {8000, 16000})
            for (int32_t mel : {20, 60}) {
                // An analysis rate above the file's rate is refused, so those pairs are skipped.
                if (analysisRate > rate) continue;
                app::LipSyncSettings settings;
                settings.analysisSampleRate = analysisRate;
                settings.melChannelCount = mel;
                settings.coefficientCount = 12;
                // A gate of -200 dBFS keeps each hop of noise ungated, so its coefficients are
                // computed and not left out.
                settings.gateDb = -200;
                // Integer division gives the decimation step, for example 44100 / 16000 = 2, so
                // the frame the analyzer really makes is asked of FrameLength and not assumed to
                // equal frame.
                const int step = rate / analysisRate;
                for (int32_t frame = 40; frame <= 400; frame += 9) {
                    settings.ringLength = frame * step;
                    // The hop equals the ring and the noise is exactly one ring long, so the
                    // single push fills one ring to analyse.
                    settings.hopLength = settings.ringLength;
                    const int32_t made = app::FrameLength(settings.ringLength, rate, analysisRate);
                    const bool expectFinite =
                        app::ChannelsWithoutBins(made, analysisRate, mel).empty();
                    std::vector<float> noise(settings.ringLength);
                    uint32_t state = 1;
                    for (float& sample : noise) {
                        state = state * 1103515245u + 12345u;
                        // state >> 9 keeps 23 bits (0 to 8388607), and dividing by 4194304 maps
                        // them to 0 up to just under 2, so after subtracting 1 the samples span -1
                        // to 1.
                        sample = static_cast<float>(state >> 9) / 4194304.0f - 1.0f;
                    }
                    app::LipSyncAnalyzer analyzer(settings, rate, {});
                    // It starts false, so a push that delivers no hop counts as not finite.
                    bool finite = false;
                    analyzer.Push(noise.data(), noise.size(), [&](const app::HopResult& hop) {
                        finite = std::all_of(hop.coefficients.begin(), hop.coefficients.end(),
                                             [](float c) { return std::isfinite(c); });
                    });
                    EXPECT_EQ(finite, expectFinite)
                        << "rate " << rate << ", analysis " << analysisRate << ", mel " << mel
                        << ", frame " << made;
                    (expectFinite ? accepted : refused)++;
                }
            }
    // Both counts must be large, so the sweep has to test the agreement on both sides of the
    // check.
    EXPECT_GT(refused, 20);
    EXPECT_GT(accepted, 20);
}

TEST_F(LipSyncCommand, SettingsThatCannotGiveFiniteCoefficientsAreRefusedWithTheReason) {
    const std::string wav48 = WriteVowels("a48.wav", {{'a', 0.2}});
    const std::string wav8 = WriteVowels("a8.wav", {{'a', 0.2}}, 8000);
    const std::string wav96 = WriteVowels("a96.wav", {{'a', 0.2}}, 96000);
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    // At 96000 Hz the analysis rate defaults to 16000, a step of 6, so a 1024-sample ring becomes
    // 1024 / 6 ≈ 170 samples.
    const Case cases[] = {
        {{wav48, "--ring", "16"}, "channels 1-30 get no spectrum bin"},
        {{wav96, "--ring", "1024"}, "a ring of 1024 samples at 96000 Hz makes a frame of 170"},
        {{wav48, "--mel", "256", "--coefficients", "255", "--ring", "1024"}, "no spectrum bin"},
        {{wav48, "--rate", "1000"}, "leaves the anti-aliasing filter no pass band"},
        {{wav8, "--rate", "16000"}, "is above the audio's 8000 Hz"},
        {{wav48, "--coefficients", "30"}, "30 coefficients need at least 31 mel channels"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"lipsync"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = RunProgram(JOBCORE_RUN, arguments);
        // Status 2, one line on standard error and an empty standard output show that each setting
        // was refused while the arguments were checked.
        EXPECT_EQ(result.status, 2) << c.says << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("phoneme"), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err), 1u) << result.err;
        EXPECT_EQ(result.out, "");  // refused before any analysis
    }
}

// The built-in profiles do not belong to one voice: low and high voices, longer and shorter vocal
// tracts, off the templates' grid, at rates from 8 kHz to 192 kHz. (A source much darker than the
// templates' falls to about 86% at 44.1 kHz and above.)
TEST(VowelRecognition, RecognizesVoicesOffTheTemplatesAtEveryRate) {
    struct Case {
        int rate;
        app::Voice voice;
    };
    const Case cases[] = {
        {8000, {115, 0.98, 500}},   {11025, {210, 1.18, 600}}, {22050, {135, 1.12, 250}},
        {22050, {300, 1.28, 370}},  {44100, {115, 0.98, 500}}, {96000, {210, 1.18, 600}},
        {192000, {135, 1.12, 250}},
    };
    for (const auto& c : cases) {
        const app::RecognitionCheck check = app::CheckVowelRecognition(c.rate, c.voice);
        ASSERT_GT(check.voicedHops, 100) << c.rate;
        // This keeps the 90 % threshold in integers: 95 recognized of 105 voiced hops passes,
        // because 950 ≥ 945.
        EXPECT_GE(check.recognized * 10, check.voicedHops * 9)
            << c.rate << " Hz, pitch " << c.voice.pitchHz << ": " << check.recognized << " of "
            << check.voicedHops;
    }
}

// Silence is no vowel: digital silence and 16-bit dither print "-" and no scores.
TEST_F(LipSyncCommand, HopsBelowTheGatePrintNoPhoneme) {
    std::vector<float> samples(4800, 0.0f);  // 0.1 s of digital silence
    uint32_t state = 7;
    // Each dither sample is the difference of two uniform values in [0, 1), which is triangular
    // over (-1, 1), scaled to one 16-bit step of 1/32768.
    for (int i = 0; i < 9600; ++i) {  // 0.2 s of triangular dither of one 16-bit step
        state = state * 1664525u + 1013904223u;
        // state >> 8 keeps 24 bits, and dividing by 16777216 (2^24) gives a value in [0, 1).
        const float a = static_cast<float>(state >> 8) / 16777216.0f;
        state = state * 1664525u + 1013904223u;
        const float b = static_cast<float>(state >> 8) / 16777216.0f;
        samples.push_back((a - b) / 32768.0f);
    }
    const auto vowel = app::SynthesizeVowels({{'o', 0.3}}, 48000);
    samples.insert(samples.end(), vowel.begin(), vowel.end());
    const std::string wav = Write("silence.wav", samples, 48000);

    const auto csv = RunProgram(JOBCORE_RUN, {"lipsync", wav, "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto lines = SplitLines(csv.out);
    ASSERT_EQ(lines.size(), 1u + 57u);        // 28800 samples in hops of 512
    // Hop 28 ends at sample 14336 (28 × 512), before the vowel begins at 4800 + 9600 = 14400, so
    // its ring holds no vowel.
    for (size_t hop = 1; hop <= 28; ++hop) {  // rings holding only silence or dither
        const std::string& line = lines[hop];
        // From the second comma on the line must be the phoneme "-" followed by five empty score
        // fields.
        EXPECT_EQ(line.substr(line.find(",", line.find(",") + 1)), ",-,,,,,") << line;
    }
    // Hop 32 ends at 16384, and its 1536-sample ring starts at 14848, after the vowel begins; hops
    // 29 to 31 mix dither and vowel and are not checked.
    for (size_t hop = 32; hop < lines.size(); ++hop) {  // rings holding only the vowel
        EXPECT_EQ(lines[hop].find(",-,"), std::string::npos) << lines[hop];
        EXPECT_EQ(lines[hop].find(",,"), std::string::npos) << lines[hop];
    }

    const auto text = RunProgram(JOBCORE_RUN, {"lipsync", wav});
    // The first hop ends at 512 / 48000 = 0.0107 s and lies in the digital silence, so its volume
    // is zero and no phoneme is named.
    EXPECT_EQ(SplitLines(text.out)[1], "   0.011   0.0000  -       ");

    // Without the gate the dither is analysed like sound.
    const auto ungated = RunProgram(JOBCORE_RUN, {"lipsync", wav, "--csv", "--gate", "-120"});
    ASSERT_EQ(ungated.status, 0) << ungated.err;
    EXPECT_EQ(SplitLines(ungated.out)[15].find(",-,"), std::string::npos) << ungated.out;
}

TEST_F(LipSyncCommand, ProfilesRecordTheirSettings) {
    const std::string profiles = (folder_ / "profiles.json").string();
    const std::string a = WriteVowels("a.wav", {{'a', 0.4}}, 22050);
    const std::string u = WriteVowels("u.wav", {{'u', 0.4}}, 22050);
    const auto calibrate =
        RunProgram(JOBCORE_RUN, {"lipsync", "calibrate", "--out", profiles, "--mel", "40", "--rate",
                                 "11025", "open=" + a, "closed=" + u});
    ASSERT_EQ(calibrate.status, 0) << calibrate.err;
    const app::PhonemeProfiles read = app::ReadProfiles(profiles);
    EXPECT_EQ(read.names, (std::vector<std::string>{"open", "closed"}));
    EXPECT_EQ(read.coefficientCount(), 16);
    ASSERT_TRUE(read.analysis.has_value());
    EXPECT_EQ(read.analysis->analysisSampleRate, 11025);
    EXPECT_EQ(read.analysis->melChannelCount, 40);
    // The recorded frame length of 256 is what later runs must match, as the --ring refusal below
    // shows.
    EXPECT_EQ(read.analysis->frameLength, 256);

    // The recorded settings are adopted: the same result as naming them.
    const std::string both = WriteVowels("au.wav", {{'a', 0.3}, {'u', 0.3}}, 44100);
    const auto adopted =
        RunProgram(JOBCORE_RUN, {"lipsync", both, "--csv", "--profiles", profiles});
    // At the 44100 Hz file rate a ring of 1024 samples is 1024 × 11025 / 44100 = 256 samples, the
    // recorded frame, so these options name exactly what the profiles hold.
    const auto named =
        RunProgram(JOBCORE_RUN, {"lipsync", both, "--csv", "--profiles", profiles, "--mel", "40",
                                 "--rate", "11025", "--ring", "1024"});
    ASSERT_EQ(adopted.status, 0) << adopted.err;
    EXPECT_EQ(adopted.out, named.out);
    EXPECT_EQ(FirstLine(adopted.out), "seconds,volume,phoneme,open,closed");
    EXPECT_NE(adopted.out.find(",open,"), std::string::npos);
    EXPECT_NE(adopted.out.find(",closed,"), std::string::npos);

    struct Refusal {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    const std::string a8 = WriteVowels("a8.wav", {{'a', 0.2}}, 8000);
    // At 44100 Hz --ring 2048 would make 512-sample frames against the recorded 256; the two files
    // at 8000 Hz fail with status 1 because the audio, not an option, is below the profiles' rate.
    const Refusal refusals[] = {
        {{both, "--mel", "30"}, 2, "made with 40 mel channels, --mel asks for 30"},
        {{both, "--rate", "16000"}, 2, "made at an analysis rate of 11025 Hz, --rate asks for"},
        {{both, "--ring", "2048"}, 2, "frames of 256 samples at 11025 Hz"},
        {{a8}, 1, "above the audio's 8000 Hz: calibrate profiles with --rate 8000 or lower"},
        // The profiles' own rate asked for: the advice is the same, not a --rate they refuse.
        {{a8, "--rate", "11025"}, 1, "calibrate profiles with --rate 8000 or lower"},
    };
    for (const auto& c : refusals) {
        std::vector<std::string> arguments = {"lipsync", "--profiles", profiles};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = RunProgram(JOBCORE_RUN, arguments);
        EXPECT_EQ(result.status, c.status) << c.says << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err), 1u) << result.err;
    }

    // A file written before the settings were recorded is used with the command line's settings,
    // as it always was.
    nlohmann::json document = nlohmann::json::parse(Contents(profiles));
    // Removing the analysis object gives a profile file without recorded settings.
    document.erase("analysis");
    const std::string legacy = (folder_ / "legacy.json").string();
    std::ofstream(legacy) << document.dump();
    const auto legacyRun =
        RunProgram(JOBCORE_RUN, {"lipsync", both, "--csv", "--profiles", legacy, "--mel", "40",
                                 "--rate", "11025", "--ring", "1024"});
    ASSERT_EQ(legacyRun.status, 0) << legacyRun.err;
    EXPECT_EQ(legacyRun.out, named.out);
    // Without recorded settings and without options, the defaults are used and the run still
    // succeeds.
    EXPECT_EQ(RunProgram(JOBCORE_RUN, {"lipsync", both, "--profiles", legacy}).status, 0);
}

TEST_F(LipSyncCommand, CsvFieldsAreQuotedAndCoefficientsAreWritten) {
    const std::string profiles = (folder_ / "profiles.json").string();
    const auto calibrate =
        RunProgram(JOBCORE_RUN, {"lipsync", "calibrate", "--out", profiles,
                                 "o,pen=" + WriteVowels("a.wav", {{'a', 0.3}}),
                                 "say \"u\"=" + WriteVowels("u.wav", {{'u', 0.3}})});
    ASSERT_EQ(calibrate.status, 0) << calibrate.err;
    // 0.3 s at 48000 Hz is 14400 samples, which is 28.1 hops of 512, hence the 29 rows below.
    const std::string wav = WriteVowels("gap.wav", {{' ', 0.1}, {'a', 0.2}});  // 14400 samples
    const std::string csvFile = (folder_ / "c.csv").string(),
                      jsonFile = (folder_ / "c.json").string();
    const auto csv = RunProgram(JOBCORE_RUN, {"lipsync", wav, "--csv", "--profiles", profiles,
                                              "--coefficients-out", csvFile});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // A field holding a comma or a quote is wrapped in quotes, and each inner quote is doubled:
    // say "u" becomes "say ""u""".
    EXPECT_EQ(FirstLine(csv.out), "seconds,volume,phoneme,\"o,pen\",\"say \"\"u\"\"\"");
    EXPECT_NE(csv.out.find(",\"o,pen\","), std::string::npos) << csv.out;

    // One row per hop (29), the time, the volume and 16 coefficients; digital silence has none.
    const auto rows = SplitLines(Contents(csvFile));
    ASSERT_EQ(rows.size(), 1u + 29u);
    EXPECT_EQ(rows[0].substr(0, 26), "seconds,volume,c1,c2,c3,c4");
    // 17 commas make 18 columns: seconds, volume and c1 to c16.
    EXPECT_EQ(std::count(rows[0].begin(), rows[0].end(), ','), 17);
    // The first hop ends at 512 / 48000 = 0.010667 s, in the gap, so its volume is 0 and all 16
    // coefficient fields are empty.
    EXPECT_EQ(rows[1], "0.010667,0" + std::string(16, ','));
    EXPECT_EQ(std::count(rows[29].begin(), rows[29].end(), ','), 17);
    EXPECT_EQ(rows[29].find(",,"), std::string::npos) << rows[29];

    ASSERT_EQ(RunProgram(JOBCORE_RUN, {"lipsync", wav, "--coefficients-out", jsonFile}).status, 0);
    const nlohmann::json document = nlohmann::json::parse(Contents(jsonFile));
    // A 48000 Hz file gets the defaults from the table above: an analysis rate of 16000 and a
    // frame of 512.
    EXPECT_EQ(document["analysis"]["analysisSampleRate"], 16000);
    EXPECT_EQ(document["analysis"]["frameLength"], 512);
    ASSERT_EQ(document["hops"].size(), 29u);
    // A hop in the silent gap has null coefficients instead of numbers.
    EXPECT_TRUE(document["hops"][0]["coefficients"][0].is_null());
    EXPECT_EQ(document["hops"][28]["coefficients"].size(), 16u);
    EXPECT_TRUE(document["hops"][28]["coefficients"][15].is_number());
}

// Patches a FLAC file's stream header to announce 2^36 - 1 frames.
void ClaimEndlessFrames(const std::string& path) {
    // The file is opened for reading and writing without truncation, so only the bytes written
    // back change.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // "fLaC", the block header, then STREAMINFO: the 36-bit frame count ends at byte 25.
    char bytes[26];
    file.read(bytes, sizeof bytes);
    // STREAMINFO starts at byte 8, and after the block sizes, frame sizes and the 28 bits of rate,
    // channels and sample size, the frame count fills the low nibble of byte 21 and bytes 22 to
    // 25; setting all of them gives 2^36 - 1 = 68719476735.
    bytes[21] = static_cast<char>(bytes[21] | 0x0f);
    for (int i = 22; i < 26; ++i) bytes[i] = static_cast<char>(0xff);
    // The patched first 26 bytes are written back over the originals.
    file.seekp(0);
    file.write(bytes, sizeof bytes);
}

TEST_F(LipSyncCommand, ReadsInBlocksWhateverTheHeaderClaims) {
    const std::string flac = (folder_ / "claims.flac").string();
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(flac.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        const auto samples = app::SynthesizeVowels({{'e', 0.5}}, 48000);
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(file);
    }
    ClaimEndlessFrames(flac);
    const auto claims = RunProgram(JOBCORE_RUN, {"lipsync", flac, "--csv"});
    // The short stream is an error with status 1, yet the hops already analysed are still printed.
    EXPECT_EQ(claims.status, 1) << claims.err;
    EXPECT_NE(claims.err.find("ended after 24000 of the 68719476735 frames its header announces"),
              std::string::npos)
        << claims.err;
    EXPECT_EQ(Lines(claims.out), 1u + 46u);  // every hop that arrived was analysed

    // Standard input gives what the file gives.
    const std::string wav = WriteVowels("e.wav", {{'e', 0.5}});
    RunOptions piped;
    // The WAV file is fed to the program's standard input, which the "-" argument selects.
    piped.inputFile = wav;
    const auto fromFile = RunProgram(JOBCORE_RUN, {"lipsync", wav});
    const auto fromPipe = RunProgram(JOBCORE_RUN, {"lipsync", "-"}, piped);
    ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
    EXPECT_EQ(fromPipe.out, fromFile.out);
}

// Memory does not grow with the length of the audio: 3 minutes need what 5 seconds need.
TEST_F(LipSyncCommand, MemoryDoesNotGrowWithTheFile) {
#ifdef JOBCORE_SANITIZED
    GTEST_SKIP() << "the sanitizers keep freed memory in quarantine";
#endif
    const auto second = app::SynthesizeVowels({{'a', 0.5}, {'i', 0.5}}, 16000);
    std::vector<float> longer;
    for (int i = 0; i < 180; ++i) longer.insert(longer.end(), second.begin(), second.end());
    const std::string shortFile = Write("short.wav", {second.begin(), second.end()}, 16000);
    const std::string longFile = Write("long.wav", longer, 16000);  // 11 MB of floats decoded
    const auto small = RunProgram(JOBCORE_RUN, {"lipsync", shortFile, "--csv"});
    const auto large = RunProgram(JOBCORE_RUN, {"lipsync", longFile, "--csv"});
    ASSERT_EQ(large.status, 0) << large.err;
    // 180 s at 16000 Hz is 2880000 samples; with the 171-sample hop from the defaults table,
    // integer division gives 16842 hops, then one more and the header line.
    EXPECT_EQ(Lines(large.out), 1u + 180u * 16000u / 171u + 1u);
    // The limit of 3000 KB is far below the 11 MB of decoded samples, so the long file must be
    // read in blocks and not held whole.
    EXPECT_LT(large.maxRssKb - small.maxRssKb, 3000) << small.maxRssKb << " KB for 1 s";
}

TEST_F(LipSyncCommand, BadInputsFailWithOneClearLine) {
    const std::string text = (folder_ / "notes.wav").string();
    std::ofstream(text) << "these are not samples\n";
    const std::string badProfiles = (folder_ / "bad.json").string();
    // Valid JSON that lacks the rest of a profile file is refused with status 1, like unreadable
    // audio.
    std::ofstream(badProfiles) << "{\"coefficientMeans\": [1, 2]}";
    const std::string wav = WriteVowels("e.wav", {{'e', 0.1}});
    // Digital silence never rises above the default -50 dBFS gate, so calibrate finds nothing to
    // learn from.
    const std::string silent = Write("silent.wav", std::vector<float>(9600, 0.0f), 48000);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"lipsync", (folder_ / "missing.wav").string()}, 1, "cannot read audio from"},
        {{"lipsync", text}, 1, "cannot read audio from"},
        {{"lipsync", wav, "--profiles", badProfiles}, 1, "is not a profile file"},
        {{"lipsync", "calibrate", "--out", badProfiles, "a=" + silent},
         1,
         "has no sound above the gate (-50 dBFS) for phoneme 'a'"},
        {{"lipsync", wav, "--ring", "-4"}, 2, "--ring expects a whole number"},
        {{"lipsync", wav, "--gate", "loud"}, 2, "--gate expects a number"},
        {{"lipsync", wav, "--method", "l3"}, 2, "--method expects l1, l2 or cosine"},
        {{"lipsync", wav, "--loud"}, 2, "unknown option '--loud'"},
        {{"lipsync"}, 2, "lipsync takes one sound file"},
        {{"lipsync", "calibrate", "--out", badProfiles, "nameless.wav"}, 2, "PHONEME=FILE"},
        {{"lipsync", "calibrate", "--speakers", "--out", badProfiles, "a=" + wav},
         2,
         "calibrate takes SPEAKER/PHONEME=FILE arguments, got 'a="},
        {{"lipsync", wav, "--smooth", "2000"}, 2, "--smooth"},
        {{"lipsync", "calibrate", "--out", badProfiles, "--no-adapt", "a=" + wav},
         2,
         "--no-adapt does not apply to calibrate"},
    };
    for (const auto& c : cases) {
        const auto result = RunProgram(JOBCORE_RUN, c.arguments);
        EXPECT_EQ(result.status, c.status) << c.says << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // Whatever the cause, whether usage (2) or input (1), the error must fit on one line.
        EXPECT_EQ(Lines(result.err), 1u) << result.err;
    }
}

}  // namespace
