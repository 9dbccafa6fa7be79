#include "tools/lipsync_live.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

#include "app/audio_capture.h"
#include "app/lipsync_calibration.h"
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
void DrawMeter(const app::HopResult& hop, const std::vector<std::string>& phonemes) {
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

int RunLiveLipSync(const app::RequestedSettings& requested, const app::PhonemeProfiles* profiles,
                   const LiveOptions& options) {
    InterruptHandler interruptHandler;
    app::AudioCapture capture(options.device);
    const app::LipSyncSettings settings = app::ResolveSettings(requested, capture.rate(), profiles);
    const app::PhonemeProfiles builtIn = profiles != nullptr
                                             ? app::PhonemeProfiles{}
                                             : app::BuiltInProfiles(settings, capture.rate());
    app::LipSyncAnalyzer analyzer(settings, capture.rate(),
                                  profiles != nullptr ? *profiles : builtIn);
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
    const app::HopHandler onHop = [&](const app::HopResult& hop) {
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
