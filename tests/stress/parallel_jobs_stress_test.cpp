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
#include "springbone0/point_state.h"
#include "springbone0/swaying_head.h"
#include "springbone10/spring_fixtures.h"

namespace {

using engine::Engine;
using engine::ParallelOptions;
using Bytes = std::vector<uint8_t>;

constexpr int kFrames = 30;

template <class T>
void Append(Bytes& bytes, const std::vector<T>& values) {
    const auto* first = reinterpret_cast<const uint8_t*>(values.data());
    bytes.insert(bytes.end(), first, first + values.size() * sizeof(T));
}

// A parallel job, or a chain of them, as the stress test runs it: run(options) performs it on a
// fresh copy of its input and returns every byte it wrote.
struct StressJob {
    std::string name;
    int entryPoints;  // how many parallel EntryPoints the run covers
    std::function<Bytes(ParallelOptions)> run;
};

// VRM 1.0: two swaying avatars (one with its tails in its root's space, one with a wind on a chain)
// appended into combined buffers by the four copy jobs, then frames of pull, update and push. The
// bytes: the combined buffers after the assembly and after every frame, and the scene's local
// rotations at the end.
Bytes RunSpringBones10(ParallelOptions options) {
    using namespace engine::springbone10;
    Engine& host = Engine::Get();
    engine::Scene& scene = host.scene();
    const springtest::SwayScene a = springtest::BuildSwayScene(scene, 5, 4, false);
    springtest::SwayScene b =
        springtest::BuildSwayScene(scene, 3, 3, true, {1.0f, 0.0f, 0.0f}, /*clear=*/false);
    b.avatar.chains[0].externalForce = {0.6f, 0.0f, 0.2f};
    const SpringBoneBuffers first = BuildAvatarBuffers(scene, a.avatar);
    const SpringBoneBuffers second = BuildAvatarBuffers(scene, b.avatar);
    SpringBoneBuffers combined = AssembleBuffers(host, {&first, &second}, options);

    Bytes bytes;
    // A spring's external data lies where its avatar keeps it: record whose it is, not where.
    Bytes springs;
    Append(springs, combined.springs);
    for (size_t s = 0; s < combined.springs.size(); ++s) {
        const SpringExternalData* data = combined.springs[s].externalData;
        int64_t owner = -1;
        for (const SpringBoneBuffers* avatar : {&first, &second})
            for (const auto& own : avatar->externalData)
                if (own.get() == data)
                    owner = (avatar == &first ? 0 : 1000) + (&own - avatar->externalData.data());
        std::memcpy(&springs[s * sizeof(BlittableSpringChain) +
                             offsetof(BlittableSpringChain, externalData)],
                    &owner, sizeof owner);
    }
    bytes.insert(bytes.end(), springs.begin(), springs.end());
    Append(bytes, combined.joints);
    Append(bytes, combined.logics);
    Append(bytes, combined.colliders);
    Append(bytes, combined.transforms);

    const engine::TransformAccessArray access = scene.CreateAccessArray(combined.sceneTransforms);
    for (int frame = 0; frame < kFrames; ++frame) {
        springtest::Sway(scene, a, frame);
        springtest::Sway(scene, b, frame, 1.0f);
        Step(host, combined, access, 1.0f / 60.0f, options);
        Append(bytes, combined.logics);
        Append(bytes, combined.transforms);
    }
    std::vector<jobcore::Quaternion> rotations;
    for (int32_t t : combined.sceneTransforms) rotations.push_back(scene.LocalRotation(t));
    Append(bytes, rotations);
    return bytes;
}

// VRM 0.x: a swaying head with hair chains (every second one with its tails in the root's space),
// frames of pull, update and push. The bytes: every point's state after every frame, and the
// joints' local poses at the end.
Bytes RunSpringBones0(ParallelOptions options) {
    using namespace springbone0_fixture;
    Engine& host = Engine::Get();
    engine::Scene& scene = host.scene();
    scene.Clear();
    const SwayingHead rig = BuildSwayingHead(scene, {6, 4, true, true});
    engine::springbone0::Avatar avatar(scene, rig.description);
    std::vector<float> state;
    for (int32_t frame = 1; frame <= kFrames; ++frame) {
        PoseSwayingHead(scene, rig, frame);
        avatar.Step(host, kFrameTime, engine::Variant::Dispatcher, options);
        for (int32_t s = 0; s < avatar.springCount(); ++s)
            for (const auto& point : avatar.points(s)) AppendState(state, point);
    }
    for (int32_t s = 0; s < avatar.springCount(); ++s)
        for (int32_t joint : avatar.joints(s)) {
            const jobcore::Quaternion q = scene.LocalRotation(joint);
            const jobcore::Vector3 p = scene.LocalPosition(joint);
            state.insert(state.end(), {q.x, q.y, q.z, q.w, p.x, p.y, p.z});
        }
    Bytes bytes;
    Append(bytes, state);
    return bytes;
}

std::vector<StressJob> Jobs() {
    std::vector<StressJob> jobs = {
        {"VRM 1.0 copy, pull, update and push", 7, &RunSpringBones10},
        {"VRM 0.x pull, update and push", 3, &RunSpringBones0},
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
