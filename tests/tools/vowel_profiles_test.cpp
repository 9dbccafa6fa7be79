// Vowel profiles as people's voices meet them: calibration on a speaker's vowels carried over to
// the same speaker's syllables, profiles of several speakers following the voice they hear, the
// built-in sets found at every rate, and smoothing across hops. The recordings are those of the
// klettres-data package (spoken letters and syllables), which scripts/packages installs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/audio_file.h"
#include "app/formant_synthesizer.h"
#include "app/lipsync_analyzer.h"
#include "app/lipsync_calibration.h"
#include "app/phoneme_profiles.h"
#include "app/voice_analysis.h"
#include "support/temporary_folder.h"
#include "tools/run_program.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSpanishRecordings = "/usr/share/klettres/es";

// The recording of a Spanish letter or syllable; fails the test naming the package when missing.
std::string Spanish(const std::string& kind, const std::string& name) {
    const fs::path path = kSpanishRecordings / kind / (name + ".ogg");
    EXPECT_TRUE(fs::exists(path)) << path << " is missing: install klettres-data "
                                  << "(scripts/install-deps.sh)";
    return path.string();
}

// The share of a syllable's vowel hops named as its vowel: the hops from the loudest on while
// they stay within 6 dB of it, where the consonant has given way to the vowel.
struct Tally {
    int right = 0, counted = 0;
    void Add(const app::VoiceAnalysis& analysis, const std::string& vowel) {
        const auto loudest = std::max_element(
            analysis.hops.begin(), analysis.hops.end(),
            [](const app::HopResult& a, const app::HopResult& b) { return a.volume < b.volume; });
        for (auto hop = loudest;
             hop != analysis.hops.end() && hop->volume >= 0.5f * loudest->volume; ++hop) {
            ++counted;
            right += hop->phonemeIndex >= 0 && analysis.phonemes[hop->phonemeIndex] == vowel;
        }
    }
    double Share() const { return counted == 0 ? 0 : static_cast<double>(right) / counted; }
};

app::RequestedSettings EachHopsOwn() {
    app::RequestedSettings requested;
    requested.smoothingSeconds = 0;
    return requested;
}

// Calibrated on one recording of each vowel letter, the speaker's syllables are named as well as
// the letters: the statistics scale each coefficient by its spread within a vowel, not by the
// spread between vowels, which made a vowel after a consonant as far from its own profile as from
// the next (72% of these hops with the spread of all hops; 87% now).
TEST(VowelProfiles, CalibrationOnLettersCarriesOverToSyllables) {
    std::vector<app::LabelledRecording> letters;
    for (const char* vowel : {"a", "e", "i", "o", "u"})
        letters.push_back({vowel, "", Spanish("alpha", vowel)});
    const app::PhonemeProfiles profiles = app::CalibrateFiles(letters, {});
    EXPECT_FALSE(profiles.speakerMean) << "one speaker's profiles are used as they are";

    Tally letterTally, syllableTally;
    for (const auto& letter : letters)
        letterTally.Add(app::AnalyzeVoiceFile(letter.path, EachHopsOwn(), &profiles),
                        letter.phoneme);
    for (const char* consonant : {"b", "d", "f", "l", "m", "n", "p", "s", "t"})
        for (const char* vowel : {"a", "e", "i", "o", "u"})
            syllableTally.Add(
                app::AnalyzeVoiceFile(Spanish("syllab", std::string(consonant) + vowel),
                                      EachHopsOwn(), &profiles),
                vowel);
    ASSERT_GT(syllableTally.counted, 300);
    EXPECT_GE(letterTally.Share(), 0.95);
    EXPECT_GE(syllableTally.Share(), 0.85)
        << syllableTally.right << " of " << syllableTally.counted;
}

// Profiles made from several speakers record the mean of their speakers' means and follow the
// mean of the voice they hear. Here the profiles of a and u stand where a voice would say them
// through a channel that moves every coefficient by the step from a to u: used as they are, they
// name this voice's u as a; followed, they name both right once the voice's mean is learned.
class VoiceFollowing : public testing_support::TemporaryFolderTest {};

TEST_F(VoiceFollowing, ProfilesFollowTheMeanOfTheVoiceTheyHear) {
    constexpr int kRate = 16000;
    constexpr double kVowelSeconds = 0.5;
    std::vector<app::VowelSegment> sentence;
    for (int round = 0; round < 6; ++round)
        for (char vowel : {'a', 'u'}) sentence.push_back({vowel, kVowelSeconds});
    const std::string path = (folder_ / "au.wav").string();
    app::WriteWav(path, app::SynthesizeVowels(sentence, kRate), kRate);

    const app::LipSyncSettings settings = app::ResolveSettings(EachHopsOwn(), kRate);
    const double ringSeconds = static_cast<double>(settings.ringLength) / kRate;
    // The vowel sounding over a hop's whole ring, or -1.
    const auto vowelOf = [&](const app::HopResult& hop) {
        const int segment = static_cast<int>((hop.seconds - ringSeconds) / kVowelSeconds);
        return hop.seconds - ringSeconds >= 0 && hop.seconds <= (segment + 1) * kVowelSeconds
                   ? segment
                   : -1;
    };
    std::vector<double> meanA(settings.coefficientCount), meanU(settings.coefficientCount);
    int hopsA = 0, hopsU = 0;
    app::LipSyncAnalyzer plain(settings, kRate, {});
    app::AudioReader reader(path);
    app::AnalyzeFile(reader, plain, [&](const app::HopResult& hop) {
        const int segment = vowelOf(hop);
        if (segment < 0 || hop.gated) return;
        const bool a = sentence[segment].vowel == 'a';
        for (int i = 0; i < settings.coefficientCount; ++i)
            (a ? meanA : meanU)[i] += hop.coefficients[i];
        ++(a ? hopsA : hopsU);
    });
    ASSERT_GT(hopsA, 100);
    ASSERT_GT(hopsU, 100);
    app::PhonemeProfiles profiles;
    profiles.names = {"a", "u"};
    profiles.speakerMean.emplace();
    std::vector<float> profileA, profileU;
    for (int i = 0; i < settings.coefficientCount; ++i) {
        meanA[i] /= hopsA;
        meanU[i] /= hopsU;
        const double step = meanU[i] - meanA[i];
        profiles.means.push_back(static_cast<float>((meanA[i] + meanU[i]) / 2));
        profiles.stdDevs.push_back(static_cast<float>(std::max(std::fabs(step), 1.0)));
        profileA.push_back(static_cast<float>(meanA[i] + step));
        profileU.push_back(static_cast<float>(meanU[i] + step));
        profiles.speakerMean->push_back(static_cast<float>((meanA[i] + meanU[i]) / 2 + step));
    }
    profiles.profiles = profileA;
    profiles.profiles.insert(profiles.profiles.end(), profileU.begin(), profileU.end());
    const std::string profilePath = (folder_ / "profiles.json").string();
    app::WriteProfiles(profilePath, profiles);
    const app::PhonemeProfiles read = app::ReadProfiles(profilePath);
    ASSERT_EQ(read.speakerMean, profiles.speakerMean);

    // The share of the vowel hops after the first two seconds that name their vowel.
    const auto share = [&](bool follow) {
        app::RequestedSettings requested = EachHopsOwn();
        requested.followVoice = follow;
        const app::VoiceAnalysis analysis = app::AnalyzeVoiceFile(path, requested, &read);
        int right = 0, counted = 0;
        for (const app::HopResult& hop : analysis.hops) {
            const int segment = vowelOf(hop);
            if (segment < 4) continue;
            ++counted;
            right += hop.phonemeIndex >= 0 &&
                     analysis.phonemes[hop.phonemeIndex] == std::string(1, sentence[segment].vowel);
        }
        EXPECT_GT(counted, 200);
        return static_cast<double>(right) / counted;
    };
    EXPECT_GE(share(true), 0.95);
    EXPECT_LE(share(false), 0.6);
}

// calibrate --speakers --each-file --synthesized-vowels, as the built-in sets are made: a template
// per file and per synthesizer voice and vowel, every speaker's templates moved so that they
// average to the recorded speakerMean (each speaker relative to its own mean).
TEST_F(VoiceFollowing, CalibrateMakesTemplatesOfSeveralSpeakersAroundOneMean) {
    constexpr int kRate = 16000;
    const std::vector<app::Voice> voices = {{110, 0.98, 370}, {220, 1.2, 500}};
    std::vector<std::string> arguments = {
        "lipsync", "calibrate", "--each-file", "--speakers", "--synthesized-vowels", "--out"};
    const std::string out = (folder_ / "speakers.json").string();
    arguments.push_back(out);
    for (size_t s = 0; s < voices.size(); ++s)
        for (char vowel : app::kVowels) {
            const std::string path =
                (folder_ / ("voice" + std::to_string(s) + vowel + ".wav")).string();
            app::WriteWav(path, app::SynthesizeVowels({{vowel, 0.5}}, kRate, voices[s]), kRate);
            arguments.push_back("voice" + std::to_string(s) + "/" + vowel + "=" + path);
        }
    const auto result = testing_support::RunProgram(JOBCORE_RUN, arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    const app::PhonemeProfiles profiles = app::ReadProfiles(out);
    ASSERT_EQ(profiles.names.size(), 10u + 100u);  // two speakers' files, 20 voices × 5 vowels
    ASSERT_TRUE(profiles.speakerMean);
    const size_t count = profiles.means.size();
    // Each speaker's five templates (files in order, then the synthesizer's voices vowel by vowel
    // across its 20 voices) average to speakerMean.
    const auto averageOf = [&](const std::vector<size_t>& templates, size_t i) {
        double sum = 0;
        for (size_t t : templates) sum += profiles.profiles[t * count + i];
        return sum / templates.size();
    };
    std::vector<std::vector<size_t>> speakers = {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}};
    for (size_t voice = 0; voice < 20; ++voice) {
        speakers.emplace_back();
        for (size_t vowel = 0; vowel < 5; ++vowel)
            speakers.back().push_back(10 + vowel * 20 + voice);
    }
    for (const auto& templates : speakers)
        for (size_t i = 0; i < count; ++i)
            EXPECT_NEAR(averageOf(templates, i), (*profiles.speakerMean)[i], 1e-3)
                << "coefficient " << i << " of the speaker whose first template is "
                << templates[0];
}

// The built-in profiles are the recorded ones at the settings every file gets by default,
// whatever its rate; other settings get the synthesizer's, made for them.
TEST(VowelProfiles, BuiltInSetsAreFoundForTheDefaultsAtEveryRate) {
    for (int rate : {8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 96000, 192000}) {
        const app::LipSyncSettings settings = app::ResolveSettings({}, rate);
        const app::PhonemeProfiles profiles = app::BuiltInProfiles(settings, rate);
        EXPECT_TRUE(profiles.speakerMean) << rate << " Hz: not the recorded set";
        EXPECT_EQ(profiles.Phonemes(), (std::vector<std::string>{"a", "i", "u", "e", "o"}));
    }
    app::RequestedSettings moreChannels;
    moreChannels.melChannelCount = 40;
    const app::LipSyncSettings settings = app::ResolveSettings(moreChannels, 48000);
    const app::PhonemeProfiles synthesized = app::BuiltInProfiles(settings, 48000);
    EXPECT_FALSE(synthesized.speakerMean);
    EXPECT_EQ(synthesized.coefficientCount(), settings.coefficientCount);
}

// Smoothing keeps a mouth from switching vowels on every hop of running syllables, and --smooth 0
// gives each hop's own result, which the smoothing only mixes: after silence both start alike.
TEST(VowelProfiles, SmoothingKeepsTheMouthFromSwitchingOnEveryHop) {
    const auto switches = [](const app::VoiceAnalysis& analysis) {
        int count = 0;
        for (size_t h = 1; h < analysis.hops.size(); ++h)
            count += analysis.hops[h].phonemeIndex >= 0 && analysis.hops[h - 1].phonemeIndex >= 0 &&
                     analysis.hops[h].phonemeIndex != analysis.hops[h - 1].phonemeIndex;
        return count;
    };
    int raw = 0, smoothed = 0;
    for (const char* syllable : {"ba", "de", "di", "fo", "gu", "la", "me", "ni", "po", "ru"}) {
        const std::string path = Spanish("syllab", syllable);
        const app::VoiceAnalysis each = app::AnalyzeVoiceFile(path, EachHopsOwn(), nullptr);
        const app::VoiceAnalysis mixed = app::AnalyzeVoiceFile(path, {}, nullptr);
        ASSERT_EQ(each.hops.size(), mixed.hops.size());
        for (size_t h = 0; h < each.hops.size(); ++h)
            if (each.hops[h].phonemeIndex >= 0 && (h == 0 || each.hops[h - 1].phonemeIndex < 0))
                EXPECT_EQ(each.hops[h].phonemeIndex, mixed.hops[h].phonemeIndex)
                    << syllable << ": the first hop after silence";
        raw += switches(each);
        smoothed += switches(mixed);
    }
    EXPECT_GT(raw, 0);
    EXPECT_LT(smoothed * 4, raw * 3)
        << raw << " switches between vowels hop by hop, " << smoothed << " smoothed";
}

}  // namespace
