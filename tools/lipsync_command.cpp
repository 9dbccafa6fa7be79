// jobcore-run lipsync: analyses a sound file hop by hop, as the application does, and prints what
// the analysis finds; `lipsync calibrate` builds phoneme profiles from labelled sound files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "app/lipsync_analyzer.h"
#include "app/lipsync_calibration.h"
#include "app/lipsync_figure.h"
#include "app/output_file.h"
#include "app/voice_analysis.h"
#include "tools/commands.h"
#include "tools/lipsync_live.h"
#include "tools/lipsync_output.h"
#include "tools/progress.h"

namespace tools {

namespace {

// The three things lipsync does, and which of its options each takes: an option given to a mode
// that does not use it is refused rather than ignored.
enum Mode : unsigned { kFile = 1, kLive = 2, kCalibrate = 4 };
// kAnalysing marks the options of the two modes that score hops; an option tagged kEveryMode is
// never refused, since its mask holds all three mode bits.
constexpr unsigned kAnalysing = kFile | kLive, kEveryMode = kFile | kLive | kCalibrate;
// Each entry pairs an option name, without its dashes, with the mask of modes that accept it; an
// option absent from this table is never checked. Example: "csv" carries kFile|kLive, so `lipsync
// calibrate --csv` is refused while `lipsync FILE --csv` passes.
constexpr std::pair<const char*, unsigned> kOptionModes[] = {
    {"svg", kFile},  // the figure's other folder, beside --png
    {"profiles", kAnalysing}, {"live", kLive},
    {"device", kLive},        {"seconds", kLive},
    {"csv", kAnalysing},      {"coefficients-out", kFile},
    {"png", kFile},           {"out", kCalibrate},
    {"gate", kEveryMode},     {"ring", kEveryMode},
    {"hop", kEveryMode},      {"rate", kEveryMode},
    {"mel", kEveryMode},      {"coefficients", kEveryMode},
    {"method", kAnalysing},  // calibration scores nothing
    {"smooth", kAnalysing},   {"each-file", kCalibrate},
    {"speakers", kCalibrate}, {"synthesized-vowels", kCalibrate},
    {"no-adapt", kAnalysing},
};

// Throws for the first entry, in table order, that was given but whose mask lacks the current
// mode. The message depends first on the current mode, then on the option's mask.
void RefuseOptionsOutsideMode(const CommandLine& commandLine, Mode mode) {
    for (const auto& [option, modes] : kOptionModes) {
        // Both tests are needed: an option is refused only when it was given and its mask lacks
        // this mode.
        if ((modes & mode) != 0 || !commandLine.Has(option)) continue;
        const std::string name = std::string("--") + option;
        // In calibrate mode every refusal reads the same, whichever modes the option does take.
        if (mode == kCalibrate) throw UsageError(name + " does not apply to calibrate");
        if (modes == kLive) throw UsageError(name + " belongs to --live");
        if (modes == kCalibrate) throw UsageError(name + " belongs to calibrate");
        // With the masks in the table, only live mode with a file-only option gets here: in file
        // mode the refused masks are kLive or kCalibrate, which the lines above catch. Example:
        // `--live --png` ends here.
        throw UsageError(name + " is for sound files, not --live");
    }
}

// An absent option stays nullopt, so the setting is left open to be derived; a given one is
// checked against the range's minimum and maximum, then narrowed to int32_t.
std::optional<int32_t> IntegerIfGiven(const CommandLine& commandLine, const std::string& name,
                                      const app::SettingRange& range) {
    if (!commandLine.Has(name)) return std::nullopt;
    return static_cast<int32_t>(commandLine.Integer(name, range.minimum, range.maximum));
}

// Runs for every mode, calibrate included. Ring, hop, rate, mel and coefficient counts are set
// only when given, while the gate, smoothing, adaptation and score method are always assigned.
app::RequestedSettings SettingsFrom(const CommandLine& commandLine) {
    app::RequestedSettings settings;
    settings.ringLength = IntegerIfGiven(commandLine, "ring", app::kRingRange);
    settings.hopLength = IntegerIfGiven(commandLine, "hop", app::kHopRange);
    settings.analysisSampleRate = IntegerIfGiven(commandLine, "rate", app::kRateRange);
    settings.melChannelCount = IntegerIfGiven(commandLine, "mel", app::kMelChannelRange);
    settings.coefficientCount = IntegerIfGiven(commandLine, "coefficients", app::kCoefficientRange);
    // The gate is taken in dB between -200 and 0.
    settings.gateDb = commandLine.Number("gate", -200, 0);
    // --smooth is read in milliseconds, so its upper bound is scaled by 1000 too; dividing by 1000
    // gives seconds: 30 ms becomes 0.03.
    settings.smoothingSeconds =
        commandLine.Number("smooth", 0, 1000 * app::kLongestSmoothingSeconds) / 1000;
    // --no-adapt is a flag: its presence alone turns adaptation off.
    settings.followVoice = !commandLine.Has("no-adapt");
    // The names map to scoreMethod codes 0, 1 and 2; any other text, an empty one included, is a
    // usage error.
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

// positional()[0] is the word "calibrate" itself, so the arguments are read from index 1.
int Calibrate(const CommandLine& commandLine, const app::RequestedSettings& requested) {
    const std::string output = commandLine.Text("out");
    if (output.empty()) throw UsageError("calibrate needs --out PROFILES.json");
    const bool speakers = commandLine.Has("speakers");
    // form is used only in the error messages below.
    const std::string form = speakers ? "SPEAKER/PHONEME=FILE" : "PHONEME=FILE";
    std::vector<app::LabelledRecording> labelled;
    bool standardInput = false;
    for (size_t i = 1; i < commandLine.positional().size(); ++i) {
        const std::string& argument = commandLine.positional()[i];
        const size_t equals = argument.find('=');
        // Without --speakers, slash is npos, and the speaker checks below are skipped.
        const size_t slash = speakers ? argument.find('/') : std::string::npos;
        // Rejects a missing '=', an empty phoneme or an empty file. With --speakers it also
        // rejects an empty speaker or phoneme. A missing slash gives npos, whose +1 wraps to 0,
        // which is >= equals, so it is rejected. A first slash after '=' fails the same test:
        // under --speakers, "a=dir/x.wav" has slash 5 and equals 1.
        if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size() ||
            (speakers && (slash == 0 || slash + 1 >= equals)))
            throw UsageError("calibrate takes " + form + " arguments, got '" + argument + "'");
        // The phoneme starts after the slash with --speakers: "anna/a=x.wav" gives phoneme "a",
        // speaker "anna" and path "x.wav". Without the flag the speaker is empty.
        const size_t phoneme = speakers ? slash + 1 : 0;
        labelled.push_back({argument.substr(phoneme, equals - phoneme),
                            speakers ? argument.substr(0, slash) : "",
                            argument.substr(equals + 1)});
        // std::exchange sets the flag and returns its old value, so the first "-" passes and a
        // second one throws.
        if (labelled.back().path == "-" && std::exchange(standardInput, true))
            throw UsageError("standard input (-) can be read for one PHONEME only");
    }
    // Reached when "calibrate" came with no labelled argument at all.
    if (labelled.empty()) throw UsageError("calibrate needs at least one " + form);
    app::GiveStandardOutputToData({output});
    const app::PhonemeProfiles profiles = app::CalibrateFiles(
        labelled, requested, {commandLine.Has("each-file"), commandLine.Has("synthesized-vowels")});
    app::WriteProfiles(output, profiles);
    // names.size() is the number of profiles written.
    std::printf("wrote %zu phoneme profiles of %d coefficients to %s\n", profiles.names.size(),
                profiles.coefficientCount(), app::OutputName(output).c_str());
    return 0;
}

// The figure of the analysis: --png DIR and --svg DIR, each folder also the other's when only one
// is given, so both files are always written.
struct FigureFolders {
    std::string png, svg;
};

// Without --png or --svg there is no figure and no trace is collected. Both folders are checked
// before any audio is read. A single folder serves both files: `--png out` gives png = svg =
// "out".
std::optional<FigureFolders> FigureFoldersOf(const CommandLine& commandLine) {
    if (!commandLine.Has("png") && !commandLine.Has("svg")) return std::nullopt;
    if (commandLine.Has("png")) app::CheckOutputFolder(commandLine.Text("png"), "--png");
    if (commandLine.Has("svg")) app::CheckOutputFolder(commandLine.Text("svg"), "--svg");
    FigureFolders folders{commandLine.Text("png"), commandLine.Text("svg")};
    if (folders.png.empty()) folders.png = folders.svg;
    if (folders.svg.empty()) folders.svg = folders.png;
    return folders;
}

// The figure is titled with the source's file name without its directory. The written paths go to
// standard error, leaving standard output to the hop lines.
void DrawFigure(const FigureFolders& folders, const app::LipSyncTrace& trace,
                const std::string& source) {
    app::CreateOutputFolder(folders.png, "--png");
    app::CreateOutputFolder(folders.svg, "--svg");
    const std::vector<std::string> written = app::WriteFigureFiles(
        app::LipSyncFigure(trace, std::filesystem::path(source).filename().string()), folders.png,
        folders.svg, "lipsync");
    std::fprintf(stderr, "wrote %s and %s\n", written[0].c_str(), written[1].c_str());
}

// The mode is calibrate only when the first positional is "calibrate"; --live given with it is
// refused by the table check, not taken as a mode.
int RunLipSync(const CommandLine& commandLine) {
    const auto& positional = commandLine.positional();
    const bool calibrate = !positional.empty() && positional[0] == "calibrate";
    const bool live = !calibrate && commandLine.Has("live");
    // Misplaced options are refused before any option value is parsed.
    RefuseOptionsOutsideMode(commandLine, calibrate ? kCalibrate : live ? kLive : kFile);
    const app::RequestedSettings requested = SettingsFrom(commandLine);
    if (calibrate) return Calibrate(commandLine, requested);
    if (live && !positional.empty()) throw UsageError("--live takes no sound file");
    if (!live && positional.size() != 1) throw UsageError("lipsync takes one sound file");

    // The figure folders are checked before the profiles are read or the sound file is opened.
    const std::optional<FigureFolders> figure = FigureFoldersOf(commandLine);

    // Without --profiles the analyzer and the live run get nullptr; the --profiles help says the
    // built-in vowels are then used.
    std::optional<app::PhonemeProfiles> read;
    if (commandLine.Has("profiles")) read = app::ReadProfiles(commandLine.Text("profiles"));
    if (live) {
        LiveOptions options;
        options.device = commandLine.Text("device");
        // Without --seconds the field is left unset, and per the help the live run stops at
        // Ctrl-C.
        if (commandLine.Has("seconds")) options.seconds = commandLine.Number("seconds", 0.01, 1e7);
        options.csv = commandLine.Has("csv");
        return RunLiveLipSync(requested, read ? &*read : nullptr, options);
    }

    // The settings are resolved against this file's sample rate, so the analyzer is made only
    // after the file is opened.
    app::AudioReader reader(positional[0]);
    const int rate = reader.sampleRate();
    const std::unique_ptr<app::LipSyncAnalyzer> made =
        app::AnalyzerFor(requested, rate, read ? &*read : nullptr);
    app::LipSyncAnalyzer& analyzer = *made;
    const app::LipSyncSettings& settings = analyzer.settings();

    // Called before anything is printed so that, per the option's help, "-" sends CSV to standard
    // output and moves the printed lines to standard error.
    app::GiveStandardOutputToData({commandLine.Text("coefficients-out")});
    std::unique_ptr<CoefficientFile> coefficientFile;
    if (commandLine.Has("coefficients-out"))
        coefficientFile =
            std::make_unique<CoefficientFile>(commandLine.Text("coefficients-out"), settings, rate);
    // The trace's step is the hop in seconds: 512 samples at 48000 Hz give about 0.0107 s.
    std::optional<app::LipSyncTrace> trace;
    if (figure)
        trace.emplace(analyzer.phonemes(), static_cast<double>(settings.hopLength) / rate,
                      settings.gateDb);
    const HopPrinter printer(analyzer.phonemes(), commandLine.Has("csv"));
    printer.PrintHeader();
    {
        // An unknown length is announced as the largest count.
        const int64_t claimed =
            reader.claimedFrames() < INT64_MAX ? reader.claimedFrames() : int64_t{0};
        // A total of 0 stands for an unknown length; the callback below then never updates
        // progress.
        Progress progress("analysing", claimed > 0 ? static_cast<long>(claimed) : 0);
        // Each hop goes to the printer, the coefficient file and the trace, in that order. The
        // enclosing block ends progress's lifetime before the file is committed and the figure is
        // drawn.
        app::AnalyzeFile(
            reader, analyzer,
            [&](const app::HopResult& hop) {
                printer.Print(hop);
                if (coefficientFile) coefficientFile->Write(hop);
                if (trace) trace->Add(hop);
            },
            [&](uint64_t done) {
                // done is capped at the claimed count, since a file may yield more frames than it
                // claimed.
                if (claimed > 0)
                    progress.Update(static_cast<long>(std::min<uint64_t>(done, claimed)));
            });
    }
    // Commit is reached only after every hop was written; an exception during analysis skips it.
    if (coefficientFile) coefficientFile->Commit();
    if (figure) DrawFigure(*figure, *trace, positional[0]);
    return 0;
}

}  // namespace

// Registers the subcommand with its name, usage line, description, option table and handler. Each
// option row holds a name, a value placeholder, its help and a default text, which is given only
// for --gate, --method and --smooth.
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
         {"csv", "", "print comma-separated values (a value that is not finite is an empty field)",
          ""},
         {"coefficients-out", "FILE",
          "write every hop's time, volume and coefficients to FILE: CSV, or JSON when FILE ends "
          "in .json; a value that is not finite (the coefficients of digital silence) is empty in "
          "CSV and null in JSON; - writes CSV to "
          "standard output, and what is printed otherwise goes to standard error",
          ""},
         {"png", "DIR",
          "draw the analysis into DIR as lipsync.png and lipsync.svg: the volume per hop with the "
          "gate, the coefficients as a heat map with its colour bar, the phoneme timeline; a long "
          "file is drawn at a coarser step (at most 800 columns, each the mean of its hops)",
          ""},
         {"svg", "DIR", "write lipsync.svg into DIR instead (and lipsync.png too, without --png)",
          ""},
         {"out", "FILE",
          "calibrate: where to write the profiles (- for standard output; the summary then goes "
          "to standard error)",
          ""},
         {"each-file", "",
          "calibrate: every FILE makes a profile of its own (several templates of one phoneme, "
          "for example one per speaker or per word); by default the files of one PHONEME make one",
          ""},
         {"speakers", "",
          "calibrate: the arguments are SPEAKER/PHONEME=FILE; recordings of several speakers are "
          "each taken relative to their speaker's mean, and the profiles then follow the mean of "
          "the voice they analyse (as the built-in profiles do)",
          ""},
         {"synthesized-vowels", "",
          "calibrate: add the formant synthesizer's vowels a i u e o in 20 voices (pitches 100 to "
          "250 Hz, four vocal-tract lengths), each voice a speaker of its own with --speakers",
          ""},
         {"no-adapt", "",
          "use profiles made from several speakers (the built-in ones, calibrate --speakers) as "
          "they are: by default they move to the voice heard, learning its mean over the first "
          "seconds of sound (a file or a session of one vowel only then drifts towards the "
          "others)",
          ""},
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
         {"method", "NAME", "score method: l1, l2 or cosine", "l2"},
         {"smooth", "MS",
          "time constant of the smoothing of the scores across hops, in milliseconds: each hop's "
          "phoneme is the best of its scores mixed with those of the hops before it (an "
          "exponential moving average, restarted after every silent hop), so that a mouth does "
          "not switch vowels on every hop; 0 gives each hop's own scores",
          "30"}},
        RunLipSync};
}

}  // namespace tools
