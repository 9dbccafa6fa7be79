// jobcore-run lipsync --live against a real PulseAudio server that each test starts in a folder of
// its own: a null sink named "mic" whose monitor is the input, fed by paplay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/audio_file.h"
#include "app/formant_synthesizer.h"
#include "tools/output_files.h"
#include "tools/run_program.h"

namespace {

using testing_support::SplitLines;

namespace fs = std::filesystem;
using testing_support::RunningProgram;
using testing_support::RunOptions;
using testing_support::RunProgram;

// A PulseAudio server of the test's own: its sockets, state and configuration in the test's
// folder, the clients pointed at it through the environment. Root needs no --system for a
// private server (it only warns); the clients must not start a server of their own.
class PulseServer {
  public:
    // Points the environment at the test's folder before forking, so the server child and every
    // later client (pactl, paplay, the program under test) inherit the same socket and
    // configuration; client.conf turns off autospawn so a client never starts a server of its own.
    explicit PulseServer(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder / "run");
        // The runtime folder is made owner-only, as a private runtime directory is expected to be.
        fs::permissions(folder / "run", fs::perms::owner_all);
        fs::create_directories(folder / "home");
        std::ofstream(folder / "client.conf") << "autospawn = no\n";
        socket_ = (folder / "run" / "native").string();
        const std::pair<const char*, std::string> environment[] = {
            {"HOME", (folder / "home").string()},
            {"XDG_RUNTIME_DIR", (folder / "run").string()},
            {"PULSE_RUNTIME_PATH", (folder / "run" / "pulse").string()},
            {"PULSE_STATE_PATH", (folder / "state").string()},
            {"PULSE_CLIENTCONFIG", (folder / "client.conf").string()},
            {"PULSE_SERVER", "unix:" + socket_},
        };
        // Keeps each variable's previous value, or that it was unset, so the destructor can put it
        // back; setenv's last argument 1 overwrites any value already there.
        for (const auto& [name, value] : environment) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name,
                                old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, value.c_str(), 1);
        }
        pid_ = fork();
        // In the child, stdout is truncated into the log and stderr appended to the same file, so
        // both streams end up in one readable log.
        if (pid_ == 0) {
            const std::string log = (folder / "pulseaudio.log").string();
            freopen(log.c_str(), "w", stdout);
            freopen(log.c_str(), "a", stderr);
            const std::string protocol =
                "module-native-protocol-unix auth-anonymous=1 socket=" + socket_;
            // "-n" skips the default configuration, so only the two "-L" modules load: the native
            // protocol on the test's own socket, and a null sink "mic" whose monitor "mic.monitor"
            // is the capture input.
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--log-target=stderr", "-L", protocol.c_str(), "-L",
                   "module-null-sink sink_name=mic", static_cast<char*>(nullptr));
            // Reached only if exec fails; _exit keeps the child from running the test process's
            // exit handlers, and 127 is the usual status for a command that could not be run.
            _exit(127);
        }
        // Ready once a client gets an answer; bounded.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Polls every 100 ms for up to 15 s, so at most about 150 attempts; a successful "pactl
        // info" means the socket answers.
        while (std::chrono::steady_clock::now() < deadline) {
            if (RunProgram("/usr/bin/pactl", {"info"}).status == 0) {
                ready_ = true;
                break;
            }
            int status = 0;
            // If the child has already exited, WNOHANG reaps it here and pid_ becomes -1, so Kill
            // will not signal a reaped pid; ready_ stays false and SetUp prints the log.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Kills the server first and then restores every saved variable, unsetting those that had no
    // value before.
    ~PulseServer() {
        Kill();
        for (const auto& [name, value] : saved_)
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
    }

    bool ready() const { return ready_; }
    std::string Log() const {
        std::ifstream in(folder_ / "pulseaudio.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Ends the server at once, as a crash would.
    void Kill() {
        // Returns early when no server is running, so a test may call Kill and the destructor may
        // still call it afterwards; waitpid reaps the child so no zombie is left.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    fs::path folder_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
    // The names point at string literals from the constructor's table, which have static storage,
    // so they stay valid until the destructor uses them.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The phonemes of CSV lines, with every run shorter than three hops and every '-' left out: what
// stays when the hops at the edges of each sound are not counted.
std::vector<std::string> PhonemeSequence(const std::string& csv) {
    // Groups consecutive lines by their third field, skipping the header at index 0; for example
    // a,a,a,-,-,i,i,i,i,o gives runs (a,3),(-,2),(i,4),(o,1).
    std::vector<std::pair<std::string, int>> runs;
    const auto lines = SplitLines(csv);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        std::string seconds, volume, phoneme;
        std::getline(fields, seconds, ',');
        std::getline(fields, volume, ',');
        std::getline(fields, phoneme, ',');
        if (!runs.empty() && runs.back().first == phoneme)
            ++runs.back().second;
        else
            runs.emplace_back(phoneme, 1);
    }
    std::vector<std::string> sequence;
    // Keeps runs of at least three hops that are not '-', and merges a repeat of the previous kept
    // phoneme: (a,3),(x,1),(a,4) gives just [a], because x is dropped and the second a matches the
    // first.
    for (const auto& [phoneme, hops] : runs)
        if (phoneme != "-" && hops >= 3 && (sequence.empty() || sequence.back() != phoneme))
            sequence.push_back(phoneme);
    return sequence;
}

class LiveLipSync : public testing_support::TemporaryFolderTest {
  protected:
    // An ASSERT failure in SetUp stops the test body from running, so no test proceeds without a
    // server.
    void SetUp() override {
        TemporaryFolderTest::SetUp();
        server_ = std::make_unique<PulseServer>(folder_ / "pulse");
        ASSERT_TRUE(server_->ready()) << "the PulseAudio server did not start:\n" << server_->Log();
    }
    void TearDown() override {
        // Ends the server and restores the environment before the base class's TearDown runs.
        server_.reset();
        TemporaryFolderTest::TearDown();
    }

    // Five vowels of 0.5 s with 0.3 s of silence after each, in the voice of the self-check.
    std::string WriteVowelSequence() {
        // Five 0.5 s vowels, each followed by 0.3 s of silence, come to 4.0 s at 48000 Hz, so the
        // live run's 5.5 s covers all of it.
        std::vector<app::VowelSegment> segments;
        for (char vowel : {'a', 'i', 'u', 'e', 'o'}) {
            segments.push_back({vowel, 0.5});
            segments.push_back({' ', 0.3});
        }
        const std::string path = (folder_ / "vowels.wav").string();
        app::WriteWav(path, app::SynthesizeVowels(segments, 48000, {135.0, 1.12, 250.0}), 48000);
        return path;
    }

    std::unique_ptr<PulseServer> server_;
};

constexpr double kStartSeconds = 30;  // for the built-in profiles, also under the sanitizers

TEST_F(LiveLipSync, FollowsAVowelSequenceAsFileAnalysisDoes) {
    const std::string vowels = WriteVowelSequence();
    // File analysis of the same audio first establishes the expected sequence, so a live mismatch
    // points at capture and not at the analysis.
    const auto file = RunProgram(JOBCORE_RUN, {"lipsync", vowels, "--csv"});
    ASSERT_EQ(file.status, 0) << file.err;
    const std::vector<std::string> expected = {"a", "i", "u", "e", "o"};
    ASSERT_EQ(PhonemeSequence(file.out), expected) << file.out;

    RunningProgram live(
        JOBCORE_RUN, {"lipsync", "--live", "--device", "mic.monitor", "--csv", "--seconds", "5.5"});
    // Waiting for the header ensures capture has started before paplay feeds the sink; otherwise
    // the first vowel could be missed. The header has eight fields, matching the seven commas
    // checked per line below.
    ASSERT_TRUE(live.WaitForOutput("seconds,volume,phoneme,a,i,u,e,o\n", kStartSeconds))
        << live.Finish(1).err;
    const auto play = RunProgram("/usr/bin/paplay", {"-d", "mic", vowels});
    EXPECT_EQ(play.status, 0) << play.err;
    const auto result = live.Finish(30);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PhonemeSequence(result.out), expected) << result.out;
    EXPECT_EQ(result.err.rfind("live: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("fragment requested: "), std::string::npos) << result.err;
    std::printf("%s", result.err.c_str());  // the latency figures of this run
}

TEST_F(LiveLipSync, InterruptEndsWithExitZeroAndCompleteOutput) {
    // No --device here, so the capture uses the server's default input.
    RunningProgram live(JOBCORE_RUN, {"lipsync", "--live", "--csv"});
    ASSERT_TRUE(live.WaitForOutput("seconds,volume,phoneme", kStartSeconds)) << live.Finish(1).err;
    // Interrupting only after hops arrive tests an interrupt in the middle of output; every line,
    // the header included, must still be whole, with seven commas and a final newline.
    ASSERT_TRUE(live.WaitForOutput("\n0.2", 10));  // hops are arriving
    live.Signal(SIGINT);
    const auto result = live.Finish(10);
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');
    const auto lines = SplitLines(result.out);
    EXPECT_GE(lines.size(), 20u);
    for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), ','), 7) << line;
    EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("live: ", 0), 0u) << result.err;
}

// Starts a capture, makes its input go away once hops arrive, and checks the one line and exit 1.
void ExpectOneLineWhenTheInputGoes(const std::function<void()>& makeItGo, const char* says) {
    // Without --csv the header contains "scores" and times are padded, hence the leading spaces
    // before 0.2; the input is made to go only once hops are flowing, so the failure happens
    // mid-run.
    RunningProgram live(JOBCORE_RUN, {"lipsync", "--live", "--device", "mic.monitor"});
    ASSERT_TRUE(live.WaitForOutput("scores", kStartSeconds)) << live.Finish(1).err;
    ASSERT_TRUE(live.WaitForOutput("\n   0.2", 10));
    makeItGo();
    const auto result = live.Finish(10);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(
                  std::string("jobcore-run lipsync: the input 'mic.monitor' stopped: ") + says),
              std::string::npos)
        << result.err;
    // Even on failure, the output that was printed ends with a newline.
    EXPECT_EQ(result.out.back(), '\n');
}

TEST_F(LiveLipSync, ServerGoneMidRunIsExitOneWithOneLine) {
    ExpectOneLineWhenTheInputGoes([&] { server_->Kill(); }, "Connection terminated");
}

TEST_F(LiveLipSync, InputRemovedMidRunIsExitOneWithOneLine) {
    ExpectOneLineWhenTheInputGoes(
        [] {
            const auto unload = RunProgram("/usr/bin/pactl", {"unload-module", "module-null-sink"});
            EXPECT_EQ(unload.status, 0) << unload.err;
        },
        "Entity killed");
}

// On a terminal the hops redraw one line in place; the lines end when the capture does.
TEST_F(LiveLipSync, TerminalShowsOneMeterLine) {
    // Nothing is played here, so each redraw shows the silent reading; at least 40 carriage
    // returns in 0.5 s show the line is redrawn in place, and a single line in total shows it is
    // ended only once.
    RunOptions terminal;
    terminal.output = RunOptions::Output::Terminal;
    const auto result =
        RunningProgram(JOBCORE_RUN, {"lipsync", "--live", "--seconds", "0.5"}, terminal)
            .Finish(kStartSeconds);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("scores"), std::string::npos) << result.out;
    EXPECT_GE(std::count(result.out.begin(), result.out.end(), '\r'), 40) << result.out;
    EXPECT_NE(result.out.find("] -120.0 dB  -"), std::string::npos) << result.out;
    EXPECT_EQ(SplitLines(result.out).size(), 1u);  // the meter's line, ended once
}

TEST_F(LiveLipSync, NoServerOrNoInputIsExitOneWithOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    // Status 1 is expected when the device or server fails, and 2 when the arguments are refused.
    const Case cases[] = {
        {{"--device", "nothing"}, 1, "no input device named 'nothing'"},
        {{"--device", "mic.monitor", "--rate", "96000"}, 2, "is above the audio's"},
        {{"--png", "pictures"}, 2, "--png is for sound files, not --live"},
        {{"vowels.wav"}, 2, "--live takes no sound file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"lipsync", "--live"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = RunProgram(JOBCORE_RUN, arguments);
        EXPECT_EQ(result.status, c.status) << c.says << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
    }
    const auto seconds = RunProgram(JOBCORE_RUN, {"lipsync", "--seconds", "2", "x.wav"});
    EXPECT_EQ(seconds.status, 2);
    EXPECT_NE(seconds.err.find("--seconds belongs to --live"), std::string::npos) << seconds.err;

    // Killing the server before the last run checks that a failure to connect is also one line
    // with status 1.
    server_->Kill();
    const auto refused = RunProgram(JOBCORE_RUN, {"lipsync", "--live"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("cannot connect to the sound server: "), std::string::npos)
        << refused.err;
    EXPECT_EQ(SplitLines(refused.err).size(), 1u) << refused.err;
}

}  // namespace
