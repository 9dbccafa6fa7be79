// Phoneme profiles made from audio: calibrated from labelled recordings, or built in from the
// formant synthesizer; and the self-check of the analysis on synthesized vowels.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/formant_synthesizer.h"
#include "app/lipsync_analyzer.h"

namespace app {

// A recording of one phoneme, by one speaker ("" when it names none).
struct LabelledRecording {
    std::string phoneme, speaker, path;
};

// Profiles from labelled recordings: of each recording, the hops above the gate and within 6 dB
// of its loudest hop count. A profile is the mean of its hops; the statistics are the mean of all
// hops and, per coefficient, the spread of the hops around their own phoneme's mean. Recordings of
// one phoneme make one profile, or with options.profilePerFile one each (several templates of a
// phoneme, for example one per speaker). Recordings of several speakers are each taken relative to
// their speaker's mean, and the profiles then follow the voice they analyse (speakerMean). The
// analysis settings are resolved for the lowest sample rate among the files and recorded with the
// profiles.
struct CalibrationOptions {
    bool profilePerFile = false;
    // Adds the formant synthesizer's vowels a i u e o, in the voices of SynthesizedVowelProfiles,
    // each voice a speaker of its own (with several speakers) or a template per vowel and voice.
    bool synthesizedVoices = false;
};
PhonemeProfiles CalibrateFiles(const std::vector<LabelledRecording>& labelled,
                               const RequestedSettings& requested,
                               const CalibrationOptions& options = {});

// The built-in profiles for audio at sampleRate: the vowels a, i, u, e, o learned from recordings
// of people (RecordedVowelProfiles) where a set was made for these settings, which the defaults
// give at every sample rate; otherwise the formant synthesizer's (SynthesizedVowelProfiles).
PhonemeProfiles BuiltInProfiles(const LipSyncSettings& settings, int sampleRate);

// Vowels a, i, u, e, o from the formant synthesizer, several templates per vowel across pitch and
// vocal-tract length, so that they do not depend on one speaker; made for any settings.
PhonemeProfiles SynthesizedVowelProfiles(const LipSyncSettings& settings, int sampleRate);

// The self-check of the analysis: a sequence of the five vowels from the formant synthesizer, by
// default in a voice between the built-in templates, analysed with the default settings and the
// built-in profiles. Counts the voiced hops whose ring lies inside one vowel and how many of them
// name that vowel.
struct RecognitionCheck {
    int voicedHops = 0;
    int recognized = 0;
    std::vector<HopResult> hops;  // every hop of the sequence
};
RecognitionCheck CheckVowelRecognition(int sampleRate = 44100,
                                       const Voice& voice = {135.0, 1.12, 250.0});
}  // namespace app
