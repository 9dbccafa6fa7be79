// Every parallel job of the library on 1 to 8 worker threads, handed out in random batch sizes or
// as fixed ranges, writes exactly the bytes that a single worker running one range writes: the
// VRM 1.0 update, pull and push jobs and the four assembly copies, the VRM 0.x pull, update and
// push jobs, and the 62 mesh-import parallel jobs. It runs on real threads, so it also runs under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "meshimport/meshimport_trials.h"
#include "stress/spring_runs.h"

namespace {

using engine::Engine;
using engine::ParallelOptions;
using Bytes = std::vector<uint8_t>;

// A parallel job, or a chain of them, as the stress test runs it: run(options) performs it on a
// fresh copy of its input and returns every byte it wrote.
struct StressJob {
    std::string name;
    int entryPoints;  // how many parallel EntryPoints the run covers
    std::function<Bytes(ParallelOptions)> run;
};

std::vector<StressJob> Jobs() {
    std::vector<StressJob> jobs = {
        {"VRM 1.0 copy, pull, update and push", 7,
         [](ParallelOptions options) { return spring_runs::RunSpringBones10(options); }},
        {"VRM 0.x pull, update and push", 3,
         [](ParallelOptions options) { return spring_runs::RunSpringBones0(options); }},
    };
    std::mt19937 random(20261101);
    for (const meshimport_test::Row& row : meshimport_test::Rows()) {
        using meshimport_test::Shape;
        if (row.shape == Shape::BlockCopy || row.shape == Shape::Reader ||
            row.shape == Shape::Converter)
            continue;  // single jobs and plain functions
        const meshimport_test::Trial trial = meshimport_test::MakeTrial(row, random);
        jobs.push_back(
            {"mesh import " + std::string(row.name), 1, [trial](ParallelOptions options) {
                 return trial.run(engine::Variant::Dispatcher, options);
             }});
    }
    return jobs;
}

struct Configuration {
    int32_t workers;
    ParallelOptions options;
    std::string Describe() const {
        return std::to_string(workers) + " workers, " + std::to_string(options.jobs) +
               " job indices, " +
               (options.fixedRanges ? std::string("fixed ranges")
                                    : "batches of " + std::to_string(options.batchSize));
    }
};

// For 1 to 8 workers: three times random batches over a random number of job indices (from one to
// two per worker), and one fixed range per job index.
std::vector<Configuration> Configurations() {
    std::mt19937 random(7);
    const auto uniform = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    std::vector<Configuration> configurations;
    for (int32_t workers = 1; workers <= 8; ++workers) {
        for (int k = 0; k < 3; ++k)
            configurations.push_back(
                {workers, {uniform(1, 48), uniform(workers, 2 * workers), false}});
        configurations.push_back({workers, {0, uniform(workers, 2 * workers), true}});
    }
    return configurations;
}

class ParallelJobsStress : public ::testing::Test {
  protected:
    void TearDown() override {
        Engine::Get().SetWorkerCount(
            static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())));
    }
};

TEST_F(ParallelJobsStress, EveryParallelJobWritesTheBytesOfASingleWorker) {
    Engine& host = Engine::Get();
    const std::vector<StressJob> jobs = Jobs();
    int entryPoints = 0;
    for (const StressJob& job : jobs) entryPoints += job.entryPoints;
    EXPECT_EQ(entryPoints, 72);  // 7 + 3 spring-bone jobs, 62 mesh-import jobs

    host.SetWorkerCount(1);
    std::vector<Bytes> single;
    for (const StressJob& job : jobs) single.push_back(job.run(ParallelOptions{0, 1, true}));

    int runs = 0;
    for (const Configuration& configuration : Configurations()) {
        host.SetWorkerCount(configuration.workers);
        for (size_t j = 0; j < jobs.size(); ++j, ++runs)
            EXPECT_TRUE(jobs[j].run(configuration.options) == single[j])
                << jobs[j].name << " with " << configuration.Describe();
    }
    EXPECT_EQ(runs, 32 * 64);
    RecordProperty("runs", runs);
}

}  // namespace
