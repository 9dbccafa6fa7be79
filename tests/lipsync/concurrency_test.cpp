// The analysis job and the FFT keep no state of their own: several threads running them at once
// on their own records get what a single run gets, and all scratch memory comes back.
#include <memory>
#include <thread>

#include "analysis_job_fixture.h"

namespace {

using engine::Engine;
using lipsync_test::AnalysisJob;
using lipsync_test::AnalysisSettings;

TEST(LipsyncConcurrency, AnalysisJobsOnSeveralThreadsMatchASingleRun) {
    AnalysisSettings settings;
    AnalysisJob single(settings);
    single.Run(lipsync_test::Target{});  // the reference form

    // The variants are called straight through their exported names: the host's per-call scratch
    // check counts every thread's blocks, so the balance is checked once all threads are done.
    const auto body = reinterpret_cast<Engine::SingleJobFunction>(Engine::Get().EntryPointAddress(
        lipsync_test::id::kLipSyncJob[0], engine::Variant::Dispatcher));
    constexpr int kThreads = 4, kRuns = 20;
    std::vector<std::unique_ptr<AnalysisJob>> jobs;
    for (int i = 0; i < kThreads; ++i) jobs.push_back(std::make_unique<AnalysisJob>(settings));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int run = 0; run < kRuns; ++run) body(&jobs[i]->job, nullptr, nullptr, nullptr, 0);
        });
    for (auto& thread : threads) thread.join();

    for (const auto& job : jobs) EXPECT_EQ(job->Outputs(), single.Outputs());
    EXPECT_EQ(Engine::Get().memory().OutstandingBlocks(jobcore::kAllocatorTemp), 0u);
}

}  // namespace
