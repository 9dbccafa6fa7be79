#include "app/audio_capture.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <vector>

#include "app/errors.h"

namespace app {

namespace {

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
class PulseConnection {
  public:
    // Connects and finds the source (the server's default when device is empty) and its rate.
    explicit PulseConnection(const std::string& device) : loop_(pa_threaded_mainloop_new()) {
        try {
            Connect(device);
        } catch (...) {
            Release();
            throw;
        }
    }
    ~PulseConnection() { Release(); }

    const std::string& name() const { return source_.name; }
    int rate() const { return source_.rate; }

    // Starts recording one channel of floats at the source's rate, asking the server for
    // fragments of fragmentBytes; returns the fragment size the server granted.
    uint32_t Start(uint32_t fragmentBytes) {
        Lock lock(loop_);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(source_.rate), 1};
        stream_ = pa_stream_new(context_, "lip-sync analysis", &spec, nullptr);
        if (stream_ == nullptr) Fail("cannot record from '" + source_.name + "'");
        pa_stream_set_state_callback(stream_, &PulseConnection::WakeStream, this);
        pa_stream_set_read_callback(
            stream_,
            [](pa_stream*, size_t, void* data) { static_cast<PulseConnection*>(data)->Signal(); },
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
        pa_context_set_state_callback(context_, &PulseConnection::Wake, this);
        if (pa_threaded_mainloop_start(loop_) < 0) throw WorkError("cannot start the audio thread");
        Lock lock(loop_);
        timer_ = pa_context_rttime_new(context_, PA_USEC_INVALID, &PulseConnection::TimeOut, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            Fail("cannot connect to the sound server");
        WaitUntil("cannot connect to the sound server",
                  [&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
        std::string name = device;
        if (name.empty()) {
            Ask(pa_context_get_server_info(
                context_,
                [](pa_context*, const pa_server_info* info, void* data) {
                    auto* self = static_cast<PulseConnection*>(data);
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
                auto* self = static_cast<PulseConnection*>(data);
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

    static void Wake(pa_context*, void* data) { static_cast<PulseConnection*>(data)->Signal(); }
    static void WakeStream(pa_stream*, void* data) {
        static_cast<PulseConnection*>(data)->Signal();
    }
    static void TimeOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* self = static_cast<PulseConnection*>(data);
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

}  // namespace

class AudioCapture::Connection : public PulseConnection {
    using PulseConnection::PulseConnection;
};

AudioCapture::AudioCapture(const std::string& device)
    : connection_(std::make_unique<Connection>(device)) {}
AudioCapture::~AudioCapture() = default;
const std::string& AudioCapture::name() const {
    return connection_->name();
}
int AudioCapture::rate() const {
    return connection_->rate();
}
uint32_t AudioCapture::Start(uint32_t fragmentBytes) {
    return connection_->Start(fragmentBytes);
}
void AudioCapture::Read(float* samples, size_t count) {
    connection_->Read(samples, count);
}

}  // namespace app
