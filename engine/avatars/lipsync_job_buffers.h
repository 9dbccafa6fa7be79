// The arrays a lip-sync analysis job reads and writes, owned together, and the job record over
// them: what an application keeps for each analysed audio stream.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/native_array.h"
#include "lipsync/records.h"

namespace engine {

struct LipSyncJobBuffers {
    std::vector<float> samples;             // the ring
    std::vector<float> coefficientMeans;    // C values
    std::vector<float> coefficientStdDevs;  // C values
    std::vector<float> phonemeProfiles;     // P × C values
    std::vector<float> coefficients;        // output: C values
    std::vector<float> phonemeScores;       // output: P values
    std::vector<jobcore::lipsync::LipSyncResult> result =
        std::vector<jobcore::lipsync::LipSyncResult>(1);

    jobcore::lipsync::LipSyncJob Record(int32_t ringStart, int32_t sampleRate,
                                        int32_t analysisSampleRate, int32_t melChannelCount,
                                        int32_t scoreMethod) {
        jobcore::lipsync::LipSyncJob job{};
        job.samples = ArrayOf(samples);
        job.ringStart = ringStart;
        job.sampleRate = sampleRate;
        job.analysisSampleRate = analysisSampleRate;
        job.melChannelCount = melChannelCount;
        job.scoreMethod = scoreMethod;
        job.coefficientMeans = ArrayOf(coefficientMeans);
        job.coefficientStdDevs = ArrayOf(coefficientStdDevs);
        job.phonemeProfiles = ArrayOf(phonemeProfiles);
        job.coefficients = ArrayOf(coefficients);
        job.phonemeScores = ArrayOf(phonemeScores);
        job.result = ArrayOf(result);
        return job;
    }
};

}  // namespace engine
