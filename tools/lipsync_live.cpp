#include "tools/lipsync_live.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

#include "tools/command_line.h"
#include "tools/lipsync_output.h"

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
}

// SIGINT ends the capture after the block being read; a second one ends the program as usual.
class InterruptHandler {
  public:
    InterruptHandler() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptHandler() { sigaction(SIGINT, &previous_, nullptr); }

  private:
    struct sigaction previous_ {};
};

// The input to capture: its name and its own rate.
struct Source {
    std::string name;
    int rate = 0;
};

// Records one source of a PulseAudio server (or of PipeWire's PulseAudio service) through the
// asynchronous client API on its own thread. The simple API would do, but it keeps part of the
// last block it received between reads; when the server dies at that moment, its thread waits
// for that block while the reader waits for the thread, and the program hangs instead of
// failing. Here every block is copied and released before the lock is let go.
class PulseCapture {
  public:
    // Connects and finds the source (the server's default when device is empty) and its rate.
    explicit PulseCapture(const std::string& device) : loop_(pa_threaded_mainloop_new()) {
        try {
            Connect(device);
        } catch (...) {
            Release();
            throw;
        }
    }
    ~PulseCapture() { Release(); }

    const std::string& name() const { return source_.name; }
    int rate() const { return source_.rate; }

    // Starts recording one channel of floats at the source's rate, asking the server for
    // fragments of fragmentBytes; returns the fragment size the server granted.
    uint32_t Start(uint32_t fragmentBytes) {
        Lock lock(loop_);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(source_.rate), 1};
        stream_ = pa_stream_new(context_, "lip-sync analysis", &spec, nullptr);
        if (stream_ == nullptr) Fail("cannot record from '" + source_.name + "'");
        pa_stream_set_state_callback(stream_, &PulseCapture::WakeStream, this);
        pa_stream_set_read_callback(
            stream_,
            [](pa_stream*, size_t, void* data) { static_cast<PulseCapture*>(data)->Signal(); },
            this);
        pa_buffer_attr attributes{};
        attributes.maxlength = attributes.tlength = attributes.prebuf = attributes.minreq =
            static_cast<uint32_t>(-1);
        attributes.fragsize = fragmentBytes;
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, source_.name.c_str(), &attributes, flags) < 0)
            Fail("cannot record from '" + source_.name + "'");
        WaitUntil("cannot record from '" + source_.name + "'",
                  [&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
        return pa_stream_get_buffer_attr(stream_)->fragsize;
    }

    // Fills samples with the next count samples. Throws WorkError when the server or the source
    // goes away.
    void Read(float* samples, size_t count) {
        Lock lock(loop_);
        while (count > 0) {
            if (!pending_.empty()) {
                const size_t take = std::min(count, pending_.size());
                std::copy(pending_.begin(), pending_.begin() + take, samples);
                pending_.erase(pending_.begin(), pending_.begin() + take);
                samples += take;
                count -= take;
                continue;
            }
            CheckAlive("the input '" + source_.name + "' stopped");
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0)
                Fail("the input '" + source_.name + "' stopped");
            if (bytes == 0) {
                pa_threaded_mainloop_wait(loop_);
                continue;
            }
            // A hole (samples the server lost) is silence here, so that time keeps running.
            const float* floats = static_cast<const float*>(data);
            if (floats != nullptr)
                pending_.assign(floats, floats + bytes / sizeof(float));
            else
                pending_.assign(bytes / sizeof(float), 0.0f);
            pa_stream_drop(stream_);
        }
    }

  private:
    void Connect(const std::string& device) {
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "jobcore-run");
        pa_context_set_state_callback(context_, &PulseCapture::Wake, this);
        if (pa_threaded_mainloop_start(loop_) < 0) throw WorkError("cannot start the audio thread");
        Lock lock(loop_);
        timer_ = pa_context_rttime_new(context_, PA_USEC_INVALID, &PulseCapture::TimeOut, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            Fail("cannot connect to the sound server");
        WaitUntil("cannot connect to the sound server",
                  [&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
        std::string name = device;
        if (name.empty()) {
            Ask(pa_context_get_server_info(
                context_,
                [](pa_context*, const pa_server_info* info, void* data) {
                    auto* self = static_cast<PulseCapture*>(data);
                    if (info != nullptr && info->default_source_name != nullptr)
                        self->source_.name = info->default_source_name;
                    self->Answered();
                },
                this));
            name = source_.name;
            if (name.empty()) throw WorkError("the sound server has no input device");
        }
        source_ = {};
        Ask(pa_context_get_source_info_by_name(
            context_, name.c_str(),
            [](pa_context*, const pa_source_info* info, int last, void* data) {
                auto* self = static_cast<PulseCapture*>(data);
                if (last == 0 && info != nullptr)
                    self->source_ = {info->name, static_cast<int>(info->sample_spec.rate)};
                if (last != 0) self->Answered();
            },
            this));
        if (source_.rate == 0)
            throw WorkError(device.empty()
                                ? "the sound server's default input '" + name + "' does not exist"
                                : "no input device named '" + device + "'");
    }

    void Release() {
        {
            Lock lock(loop_);
            if (timer_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
            if (stream_ != nullptr) {
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
            }
            if (context_ != nullptr) {
                pa_context_disconnect(context_);
                pa_context_unref(context_);
            }
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    class Lock {
      public:
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }

      private:
        pa_threaded_mainloop* loop_;
    };

    static void Wake(pa_context*, void* data) { static_cast<PulseCapture*>(data)->Signal(); }
    static void WakeStream(pa_stream*, void* data) { static_cast<PulseCapture*>(data)->Signal(); }
    static void TimeOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* self = static_cast<PulseCapture*>(data);
        self->timedOut_ = true;
        self->Signal();
    }
    void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
    void Answered() {
        answered_ = true;
        Signal();
    }

    // With the lock held: waits until ready() while the connection is good, for a few seconds
    // at most: a server that does not answer by then is taken as gone.
    template <class Ready>
    void WaitUntil(const std::string& what, Ready ready) {
        timedOut_ = false;
        pa_context_rttime_restart(context_, timer_, pa_rtclock_now() + 5 * PA_USEC_PER_SEC);
        while (!ready()) {
            CheckAlive(what);
            if (timedOut_) throw WorkError(what + ": the server does not answer");
            pa_threaded_mainloop_wait(loop_);
        }
    }
    void Ask(pa_operation* operation) {
        if (operation == nullptr) Fail("the sound server refused a question");
        answered_ = false;
        WaitUntil("lost the sound server", [&] { return answered_; });
        pa_operation_unref(operation);
    }
    void CheckAlive(const std::string& what) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) Fail(what);
        if (stream_ != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) Fail(what);
    }
    [[noreturn]] void Fail(const std::string& what) {
        throw WorkError(what + ": " + pa_strerror(pa_context_errno(context_)));
    }

    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* timer_ = nullptr;
    bool timedOut_ = false;
    bool answered_ = false;
    Source source_;
    std::vector<float> pending_;  // received, not yet read
};

// Durations in milliseconds, counted in bins 1/100 of a decade wide from 1 µs to 100 s, so that
// a capture of any length keeps the same memory; percentiles are exact to about 2%.
class LatencyHistogram {
  public:
    void Add(double milliseconds) {
        const double position = (std::log10(std::max(milliseconds, 1e-3)) + 3) * 100;
        ++bins_[std::min(bins_.size() - 1, static_cast<size_t>(position))];
        ++count_;
    }
    long count() const { return count_; }
    // The upper edge of the bin holding the fraction q of the values.
    double Percentile(double q) const {
        long seen = 0;
        const long wanted = std::max(1L, static_cast<long>(std::ceil(q * count_)));
        for (size_t bin = 0; bin < bins_.size(); ++bin)
            if ((seen += bins_[bin]) >= wanted) return std::pow(10.0, (bin + 1) / 100.0 - 3);
        return 0;
    }

  private:
    std::array<long, 800> bins_{};
    long count_ = 0;
};

// One line redrawn in place: a volume bar from -60 to 0 dBFS, the phoneme and the scores.
void DrawMeter(const HopResult& hop, const std::vector<std::string>& phonemes) {
    const double db = hop.volume > 0 ? 20 * std::log10(hop.volume) : -120;
    const int filled = static_cast<int>(std::clamp((db + 60) / 3, 0.0, 20.0));
    std::string bar = std::string(filled, '#') + std::string(20 - filled, ' ');
    std::printf("\r[%s] %6.1f dB  %-4s", bar.c_str(), db,
                hop.phonemeIndex >= 0 ? phonemes[hop.phonemeIndex].c_str() : "-");
    for (size_t p = 0; p < hop.scores.size(); ++p)
        std::printf(" %s %.2f", phonemes[p].c_str(), hop.scores[p]);
    std::printf("\033[K");
    std::fflush(stdout);
}

}  // namespace

int RunLiveLipSync(const RequestedSettings& requested, const PhonemeProfiles* profiles,
                   const LiveOptions& options) {
    InterruptHandler interruptHandler;
    PulseCapture capture(options.device);
    const LipSyncSettings settings = ResolveSettings(requested, capture.rate(), profiles);
    const PhonemeProfiles builtIn =
        profiles != nullptr ? PhonemeProfiles{} : BuiltInProfiles(settings, capture.rate());
    LipSyncAnalyzer analyzer(settings, capture.rate(), profiles != nullptr ? *profiles : builtIn);
    // One fragment per hop: the server sends the samples of a hop as soon as it has them.
    const uint32_t requestedBytes = static_cast<uint32_t>(settings.hopLength * sizeof(float));
    const uint32_t grantedBytes = capture.Start(requestedBytes);

    const bool meter = !options.csv && isatty(STDOUT_FILENO) != 0;
    const HopPrinter printer(analyzer.phonemes(), options.csv);
    if (!meter) printer.PrintHeader();
    std::fflush(stdout);
    const uint64_t wanted =
        options.seconds > 0 ? static_cast<uint64_t>(std::llround(options.seconds * capture.rate()))
                            : UINT64_MAX;
    // From a block's arrival to its hop's line (the analysis and the printing), and between two
    // arrivals (whether the server keeps the pace of one fragment per hop).
    LatencyHistogram toLine, spacing;
    Clock::time_point arrival;
    const HopHandler onHop = [&](const HopResult& hop) {
        if (meter) {
            DrawMeter(hop, analyzer.phonemes());
        } else {
            printer.Print(hop);
            std::fflush(stdout);
        }
        toLine.Add(std::chrono::duration<double, std::milli>(Clock::now() - arrival).count());
    };

    std::vector<float> block(settings.hopLength);
    uint64_t captured = 0;
    while (!interrupted && captured < wanted) {
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>(block.size(), wanted - captured));
        try {
            capture.Read(block.data(), count);
        } catch (const WorkError&) {
            if (meter) std::printf("\n");
            throw;
        }
        const Clock::time_point previous = arrival;
        arrival = Clock::now();
        if (captured > 0)
            spacing.Add(std::chrono::duration<double, std::milli>(arrival - previous).count());
        analyzer.Push(block.data(), count, onHop);
        captured += count;
    }
    if (meter) std::printf("\n");
    std::fflush(stdout);
    std::fprintf(stderr,
                 "live: %ld hops of %d samples at %d Hz (%.1f ms) from '%s'; block to line: "
                 "median %.2f ms, 95th percentile %.2f ms; between blocks: median %.1f ms, "
                 "95th percentile %.1f ms; fragment requested: %u bytes, granted: %u bytes\n",
                 toLine.count(), settings.hopLength, capture.rate(),
                 1000.0 * settings.hopLength / capture.rate(), capture.name().c_str(),
                 toLine.Percentile(0.5), toLine.Percentile(0.95), spacing.Percentile(0.5),
                 spacing.Percentile(0.95), requestedBytes, grantedBytes);
    return 0;
}

}  // namespace tools
