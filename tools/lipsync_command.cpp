// jobcore-run lipsync: analyses a sound file hop by hop, as the application does, and prints what
// the analysis finds; `lipsync calibrate` builds phoneme profiles from labelled sound files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/lipsync_analyzer.h"
#include "app/lipsync_calibration.h"
#include "app/lipsync_pictures.h"
#include "app/voice_analysis.h"
#include "tools/commands.h"
#include "tools/lipsync_live.h"
#include "tools/lipsync_output.h"
#include "tools/progress.h"

namespace tools {

namespace {

std::optional<int32_t> IntegerIfGiven(const CommandLine& commandLine, const std::string& name,
                                      int64_t minimum, int64_t maximum) {
    if (!commandLine.Has(name)) return std::nullopt;
    return static_cast<int32_t>(commandLine.Integer(name, minimum, maximum));
}

app::RequestedSettings SettingsFrom(const CommandLine& commandLine) {
    app::RequestedSettings settings;
    settings.ringLength = IntegerIfGiven(commandLine, "ring", 1, 1 << 20);
    settings.hopLength = IntegerIfGiven(commandLine, "hop", 1, 1 << 20);
    settings.analysisSampleRate = IntegerIfGiven(commandLine, "rate", 1000, 768000);
    settings.melChannelCount = IntegerIfGiven(commandLine, "mel", 2, 256);
    settings.coefficientCount = IntegerIfGiven(commandLine, "coefficients", 1, 255);
    settings.gateDb = commandLine.Number("gate", -200, 0);
    const std::string method = commandLine.Text("method");
    if (method == "l1")
        settings.scoreMethod = 0;
    else if (method == "l2")
        settings.scoreMethod = 1;
    else if (method == "cosine")
        settings.scoreMethod = 2;
    else
        throw UsageError("--method expects l1, l2 or cosine, got '" + method + "'");
    return settings;
}

int Calibrate(const CommandLine& commandLine, const app::RequestedSettings& requested) {
    const std::string output = commandLine.Text("out");
    if (output.empty()) throw UsageError("calibrate needs --out PROFILES.json");
    std::vector<std::pair<std::string, std::string>> labelled;
    for (size_t i = 1; i < commandLine.positional().size(); ++i) {
        const std::string& argument = commandLine.positional()[i];
        const size_t equals = argument.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size())
            throw UsageError("calibrate takes PHONEME=FILE arguments, got '" + argument + "'");
        labelled.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
    }
    if (labelled.empty()) throw UsageError("calibrate needs at least one PHONEME=FILE");
    const app::PhonemeProfiles profiles = app::CalibrateFiles(labelled, requested);
    app::WriteProfiles(output, profiles);
    std::printf("wrote %zu phoneme profiles of %d coefficients to %s\n", profiles.names.size(),
                profiles.coefficientCount(), output.c_str());
    return 0;
}

void PaintPictures(const std::filesystem::path& folder, const std::vector<app::HopResult>& hops,
                   size_t phonemeCount) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw WorkError("cannot create " + folder.string() + ": " + error.message());
    const auto coefficients = app::PaintCoefficients((folder / "coefficients.png").string(), hops);
    const auto history =
        app::PaintPhonemeHistory((folder / "phonemes.png").string(), hops, phonemeCount);
    std::fprintf(stderr, "wrote %s (%dx%d) and %s (%dx%d)\n", (folder / "coefficients.png").c_str(),
                 coefficients.first, coefficients.second, (folder / "phonemes.png").c_str(),
                 history.first, history.second);
}

int RunLipSync(const CommandLine& commandLine) {
    const app::RequestedSettings requested = SettingsFrom(commandLine);
    const auto& positional = commandLine.positional();
    if (!positional.empty() && positional[0] == "calibrate")
        return Calibrate(commandLine, requested);
    const bool live = commandLine.Has("live");
    for (const char* option : {"device", "seconds"})
        if (!live && commandLine.Has(option))
            throw UsageError(std::string("--") + option + " belongs to --live");
    for (const char* option : {"png", "coefficients-out"})
        if (live && commandLine.Has(option))
            throw UsageError(std::string("--") + option + " is for sound files, not --live");
    if (live && !positional.empty()) throw UsageError("--live takes no sound file");
    if (!live && positional.size() != 1) throw UsageError("lipsync takes one sound file");

    std::optional<app::PhonemeProfiles> read;
    if (commandLine.Has("profiles")) read = app::ReadProfiles(commandLine.Text("profiles"));
    if (live) {
        LiveOptions options;
        options.device = commandLine.Text("device");
        if (commandLine.Has("seconds")) options.seconds = commandLine.Number("seconds", 0.01, 1e7);
        options.csv = commandLine.Has("csv");
        return RunLiveLipSync(requested, read ? &*read : nullptr, options);
    }

    app::AudioReader reader(positional[0]);
    const int rate = reader.sampleRate();
    const std::unique_ptr<app::LipSyncAnalyzer> made =
        app::AnalyzerFor(requested, rate, read ? &*read : nullptr);
    app::LipSyncAnalyzer& analyzer = *made;
    const app::LipSyncSettings& settings = analyzer.settings();

    std::unique_ptr<CoefficientFile> coefficientFile;
    if (commandLine.Has("coefficients-out"))
        coefficientFile =
            std::make_unique<CoefficientFile>(commandLine.Text("coefficients-out"), settings, rate);
    const bool picture = commandLine.Has("png");
    std::vector<app::HopResult> kept;  // only for the pictures, which show every hop
    const HopPrinter printer(analyzer.phonemes(), commandLine.Has("csv"));
    printer.PrintHeader();
    {
        // An unknown length is announced as the largest count.
        const int64_t claimed =
            reader.claimedFrames() < INT64_MAX ? reader.claimedFrames() : int64_t{0};
        Progress progress("analysing", claimed > 0 ? static_cast<long>(claimed) : 0);
        app::AnalyzeFile(
            reader, analyzer,
            [&](const app::HopResult& hop) {
                printer.Print(hop);
                if (coefficientFile) coefficientFile->Write(hop);
                if (picture) kept.push_back(hop);
            },
            [&](uint64_t done) {
                if (claimed > 0)
                    progress.Update(static_cast<long>(std::min<uint64_t>(done, claimed)));
            });
    }
    if (coefficientFile) coefficientFile->Commit();
    if (picture) PaintPictures(commandLine.Text("png"), kept, analyzer.phonemes().size());
    return 0;
}

}  // namespace

Command LipSyncCommand() {
    return {
        "lipsync",
        "FILE | --live [--device NAME] [--seconds N] | calibrate --out PROFILES.json "
        "PHONEME=FILE...",
        "analyse a sound file hop by hop (volume, best phoneme, scores per hop), or what a "
        "microphone hears now (--live), or build phoneme profiles from labelled sound files. FILE "
        "is any format libsndfile reads (WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF, AU, ...), or - "
        "for "
        "standard input.",
        {{"profiles", "FILE",
          "phoneme profiles (JSON from 'lipsync calibrate'); their recorded analysis settings are "
          "adopted, and files without them are used with the settings below; default: built-in "
          "vowels a i u e o",
          ""},
         {"live", "",
          "analyse the sound server's input as it arrives (PulseAudio, or PipeWire's PulseAudio "
          "service); a one-line meter on a terminal, lines otherwise; Ctrl-C ends it and prints "
          "the latency on standard error",
          ""},
         {"device", "NAME", "--live: the input to record (a source name; default: the server's)",
          ""},
         {"seconds", "N", "--live: stop after N seconds (default: at Ctrl-C)", ""},
         {"csv", "", "print comma-separated values", ""},
         {"coefficients-out", "FILE",
          "write every hop's coefficients to FILE: CSV, or JSON when FILE ends in .json", ""},
         {"png", "DIR",
          "paint the coefficients and the phoneme history into DIR as PNG (keeps every hop in "
          "memory)",
          ""},
         {"out", "FILE", "calibrate: where to write the profiles", ""},
         {"gate", "DB",
          "hops quieter than this (RMS, dB relative to full scale) are silence: '-', no scores",
          "-50"},
         {"ring", "N",
          "samples in the ring buffer (default: the ring whose frame at the analysis rate is the "
          "power of two nearest 32 ms, 512 samples at 16000 Hz: 1536 at 48000 Hz, 705 at 22050 "
          "Hz; longer when the mel channels need it)",
          ""},
         {"hop", "N", "samples between two analyses (default: 10.7 ms, 512 at 48000 Hz)", ""},
         {"rate", "HZ",
          "analysis sample rate, at most the file's (default: 16000, or the file's when lower)",
          ""},
         {"mel", "N", "mel filter-bank channels (default 30)", ""},
         {"coefficients", "N", "cepstral coefficients, fewer than the mel channels (default 16)",
          ""},
         {"method", "NAME", "score method: l1, l2 or cosine", "l2"}},
        RunLipSync};
}

}  // namespace tools
