// The kernels that need a transform reach the FFT through its exported dispatcher, as the engine
// would: this program defines the function the library declares for the dispatcher of ForwardFftA
// (frame/dispatchers.h, so under the dispatcher's exported name), which the dynamic linker binds
// the library's calls to; it counts the calls and passes each on to the library's own dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_job_fixture.h"
#include "frame/dispatchers.h"

namespace {

std::vector<int32_t>& Calls() {
    static std::vector<int32_t> sizes;
    return sizes;
}

}  // namespace

void jobcore::dispatchers::ForwardFftA(float* re, float* im, int32_t n) {
    Calls().push_back(n);
    static const auto dispatcher = engine::Engine::Get().FunctionAddress(
        engine::ids::ForwardFftA, engine::Variant::Dispatcher);
    dispatcher(re, im, n);
}

namespace {

using lipsync_test::AnalysisJob;
using lipsync_test::AnalysisSettings;

TEST(EntryPointCalls, TheAnalysisJobTransformsItsFrameThroughTheFftDispatcher) {
    for (const auto& target : lipsync_test::LibraryTargets(lipsync_test::id::kLipSyncJob)) {
        AnalysisJob job(AnalysisSettings{});  // 1024 samples at 48000 Hz: a frame of 341
        Calls().clear();
        job.Run(target);
        EXPECT_EQ(Calls(), std::vector<int32_t>{341}) << target.Name();
    }
}

TEST(EntryPointCalls, AnEmptyFrameSkipsTheTransform) {
    AnalysisSettings settings;
    settings.ringLength = 2;  // 48000 Hz to 16000 Hz keeps every third sample: none
    AnalysisJob job(settings);
    Calls().clear();
    job.Run(lipsync_test::LibraryTargets(lipsync_test::id::kLipSyncJob)[0]);
    EXPECT_TRUE(Calls().empty());
}

TEST(EntryPointCalls, TheMagnitudeSpectrumTransformsThroughTheFftDispatcher) {
    for (const auto& target : lipsync_test::LibraryTargets(lipsync_test::id::kMagnitudeSpectrum)) {
        std::vector<float> input(24, 0.5f), spectrum(24);
        Calls().clear();
        lipsync_test::Invoke(target, &lipsync_reference::ComputeMagnitudeSpectrum, input.data(),
                             spectrum.data(), 24);
        EXPECT_EQ(Calls(), std::vector<int32_t>{24}) << target.Name();
    }
}

}  // namespace
