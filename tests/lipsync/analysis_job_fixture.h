// A LipSyncJob record with the arrays it points to, built from a few settings; shared by the job
// tests and the benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/avatars/lipsync_job_buffers.h"
#include "lipsync_test_support.h"

namespace lipsync_test {

enum class Signal { Silence, Sine, Noise, Vowel };

struct AnalysisSettings {
    Signal signal = Signal::Vowel;
    int32_t ringLength = 1024;
    int32_t sampleRate = 48000;
    int32_t analysisSampleRate = 16000;
    int32_t ringStart = 0;
    int32_t melChannelCount = 30;
    int32_t coefficientCount = 12;
    int32_t phonemeCount = 5;
    int32_t scoreMethod = jobcore::lipsync::kL1Norm;
    uint32_t seed = 1;
};

// n samples of a signal at a rate: a 440 Hz sine, uniform noise, or a vowel-like sum of the
// harmonics of 140 Hz shaped by two formant peaks (700 Hz and 1200 Hz).
inline std::vector<float> MakeSignal(Signal signal, int32_t n, int32_t sampleRate, uint32_t seed) {
    std::vector<float> samples(static_cast<size_t>(n), 0.0f);
    Random random(seed);
    const double pi = 3.14159265358979323846;
    for (int32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        switch (signal) {
            case Signal::Silence:
                break;
            case Signal::Sine:
                samples[i] = static_cast<float>(0.5 * std::sin(2 * pi * 440.0 * t));
                break;
            case Signal::Noise:
                samples[i] = random.Uniform(-0.4f, 0.4f);
                break;
            case Signal::Vowel: {
                double sum = 0;
                for (int h = 1; h * 140.0 < 5000.0; ++h) {
                    const double f = h * 140.0;
                    const double envelope = 1.0 / (1.0 + std::pow((f - 700.0) / 150.0, 2)) +
                                            0.6 / (1.0 + std::pow((f - 1200.0) / 200.0, 2));
                    sum += envelope * std::sin(2 * pi * f * t + 0.3 * h);
                }
                samples[i] = static_cast<float>(0.2 * sum);
                break;
            }
        }
    }
    return samples;
}

// The job record and everything it points to. Outputs start as sentinels (NaN scores, a result of
// (NaN, 12345)) so that what the job leaves unwritten shows.
struct AnalysisJob : engine::LipSyncJobBuffers {
    jobcore::lipsync::LipSyncJob job{};

    explicit AnalysisJob(const AnalysisSettings& s) {
        samples = MakeSignal(s.signal, s.ringLength, s.sampleRate, s.seed);
        Random random(s.seed * 31u + 7u);
        const int32_t c = s.coefficientCount;
        coefficientMeans = random.Signal(c, 20.0f);
        for (int32_t i = 0; i < c; ++i) coefficientStdDevs.push_back(random.Uniform(5.0f, 30.0f));
        phonemeProfiles = random.Signal(c * s.phonemeCount, 60.0f);
        coefficients.assign(c, std::numeric_limits<float>::quiet_NaN());
        phonemeScores.assign(s.phonemeCount, std::numeric_limits<float>::quiet_NaN());
        result.assign(1, {std::numeric_limits<float>::quiet_NaN(), 12345});
        job = Record(s.ringStart, s.sampleRate, s.analysisSampleRate, s.melChannelCount,
                     s.scoreMethod);
    }
    AnalysisJob(const AnalysisJob&) = delete;
    AnalysisJob& operator=(const AnalysisJob&) = delete;

    void Run(const Target& target) { RunJob(target, &lipsync_reference::RunLipSyncJob, job); }
    std::vector<uint8_t> Outputs() const { return BytesOf(coefficients, phonemeScores, result); }
};

}  // namespace lipsync_test
