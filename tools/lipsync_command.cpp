// jobcore-run lipsync: analyses a sound file hop by hop, as the application does, and prints what
// the analysis finds; `lipsync calibrate` builds phoneme profiles from labelled sound files.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/commands.h"
#include "tools/lipsync_analysis.h"
#include "tools/lipsync_pictures.h"
#include "tools/progress.h"

namespace tools {

namespace {

LipSyncSettings SettingsFrom(const CommandLine& commandLine) {
    LipSyncSettings settings;
    settings.ringLength = static_cast<int32_t>(commandLine.Integer("ring", 16, 1 << 20));
    settings.hopLength = static_cast<int32_t>(commandLine.Integer("hop", 1, 1 << 20));
    settings.analysisSampleRate = static_cast<int32_t>(commandLine.Integer("rate", 1000, 192000));
    settings.melChannelCount = static_cast<int32_t>(commandLine.Integer("mel", 2, 256));
    settings.coefficientCount = static_cast<int32_t>(commandLine.Integer("coefficients", 1, 255));
    const std::string method = commandLine.Text("method");
    if (method == "l1")
        settings.scoreMethod = 0;
    else if (method == "l2")
        settings.scoreMethod = 1;
    else if (method == "cosine")
        settings.scoreMethod = 2;
    else
        throw UsageError("--method expects l1, l2 or cosine, got '" + method + "'");
    if (settings.coefficientCount >= settings.melChannelCount)
        throw UsageError("--coefficients must be below --mel");
    return settings;
}

int Calibrate(const CommandLine& commandLine, const LipSyncSettings& settings) {
    const std::string output = commandLine.Text("out");
    if (output.empty()) throw UsageError("calibrate needs --out PROFILES.json");
    std::vector<std::pair<std::string, MonoAudio>> labelled;
    for (size_t i = 1; i < commandLine.positional().size(); ++i) {
        const std::string& argument = commandLine.positional()[i];
        const size_t equals = argument.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size())
            throw UsageError("calibrate takes PHONEME=FILE arguments, got '" + argument + "'");
        labelled.emplace_back(argument.substr(0, equals),
                              ReadMonoAudio(argument.substr(equals + 1)));
    }
    if (labelled.empty()) throw UsageError("calibrate needs at least one PHONEME=FILE");
    const PhonemeProfiles profiles = Calibrate(labelled, settings);
    WriteProfiles(output, profiles);
    std::printf("wrote %zu phoneme profiles of %d coefficients to %s\n", profiles.names.size(),
                profiles.coefficientCount(), output.c_str());
    return 0;
}

int RunLipSync(const CommandLine& commandLine) {
    const LipSyncSettings settings = SettingsFrom(commandLine);
    const auto& positional = commandLine.positional();
    if (!positional.empty() && positional[0] == "calibrate")
        return Calibrate(commandLine, settings);
    if (positional.size() != 1) throw UsageError("lipsync takes one sound file");

    const MonoAudio audio = ReadMonoAudio(positional[0]);
    const PhonemeProfiles profiles = commandLine.Has("profiles")
                                         ? ReadProfiles(commandLine.Text("profiles"))
                                         : BuiltInProfiles(settings);
    std::vector<HopResult> hops;
    {
        Progress progress("analysing", static_cast<long>(audio.samples.size()));
        hops = AnalyzeAudio(audio, settings, profiles,
                            [&](size_t done) { progress.Update(static_cast<long>(done)); });
    }
    const bool csv = commandLine.Has("csv");
    std::printf(csv ? "seconds,volume,phoneme" : "%8s %8s  %-8s scores (", "seconds", "volume",
                "phoneme");
    for (const auto& name : profiles.names) std::printf(csv ? ",%s" : " %s", name.c_str());
    std::printf(csv ? "\n" : " )\n");
    for (const auto& hop : hops) {
        const char* best = hop.phonemeIndex >= 0 ? profiles.names[hop.phonemeIndex].c_str() : "-";
        std::printf(csv ? "%.4f,%.6f,%s" : "%8.3f %8.4f  %-8s", hop.seconds, hop.volume, best);
        for (float score : hop.scores) std::printf(csv ? ",%.6f" : " %.3f", score);
        std::printf("\n");
    }
    if (commandLine.Has("png")) {
        const std::filesystem::path folder = commandLine.Text("png");
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) throw WorkError("cannot create " + folder.string() + ": " + error.message());
        const auto coefficients = PaintCoefficients((folder / "coefficients.png").string(), hops);
        const auto history = PaintPhonemeHistory((folder / "phonemes.png").string(), hops);
        std::fprintf(stderr, "wrote %s (%dx%d) and %s (%dx%d)\n",
                     (folder / "coefficients.png").c_str(), coefficients.first, coefficients.second,
                     (folder / "phonemes.png").c_str(), history.first, history.second);
    }
    return 0;
}

}  // namespace

Command LipSyncCommand() {
    return {
        "lipsync",
        "FILE.wav | calibrate --out PROFILES.json PHONEME=FILE...",
        "analyse a sound file hop by hop (volume, best phoneme, scores per hop), or build phoneme "
        "profiles from labelled sound files",
        {{"profiles", "FILE",
          "phoneme profiles (JSON from 'lipsync calibrate'); default: built-in vowels", ""},
         {"csv", "", "print comma-separated values", ""},
         {"png", "DIR", "paint the coefficients and the phoneme history into DIR as PNG", ""},
         {"out", "FILE", "calibrate: where to write the profiles", ""},
         {"ring", "N", "samples in the ring buffer", "1024"},
         {"hop", "N", "samples between two analyses", "512"},
         {"rate", "HZ", "analysis sample rate", "16000"},
         {"mel", "N", "mel filter-bank channels", "30"},
         {"coefficients", "N", "cepstral coefficients", "12"},
         {"method", "NAME", "score method: l1, l2 or cosine", "l1"}},
        RunLipSync};
}

}  // namespace tools
