// VRM 1.0 spring bones: the update job over 10 000 springs of 8 joints with 4 colliders each (100
// avatars of 100 chains, assembled by the copy jobs), on 1 and 2 worker threads; the job against
// the engine calls it has to make, made alone in the same run; pull and push per transform.
//
//   build/bench/springbone10/springbone10_bench
//
// Counters: joints/s (items per second); UpdateScaling: speedup = wall time on 1 worker / wall
// time on 2, and cpu_per_joint_2_over_1 = process CPU time per joint on 2 workers / on 1 (above 1
// where the workers slow each other down); UpdateOverEngineCalls: ratio = job time on 1 worker /
// time of the same engine calls made alone, in wall time and in process CPU time (the CPU figure
// is the one to trust on a machine that other work shares: the waiting main thread uses none).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/avatars/springbone10_avatar.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/services.h"

namespace {

using namespace engine::springbone10;
using engine::Engine;
using engine::ParallelOptions;
using jobcore::Matrix4x4;
using jobcore::Quaternion;
using jobcore::Vector3;

constexpr int kAvatars = 100;
constexpr int kChainsPerAvatar = 100;
constexpr int kJointsPerChain = 8;
constexpr float kDeltaTime = 1.0f / 60.0f;

struct World {
    std::vector<SpringBoneBuffers> avatars;
    SpringBoneBuffers combined;
    std::unique_ptr<engine::TransformAccessArray> access;
    int32_t joints() const { return static_cast<int32_t>(combined.joints.size()); }
    int32_t springs() const { return static_cast<int32_t>(combined.springs.size()); }
};

// 100 avatars, each a root, a neck and a head with two sphere and two capsule colliders, and 100
// chains of 8 joints (9 transforms) hanging around the head.
World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        Engine& host = Engine::Get();
        engine::Scene& scene = host.scene();
        scene.Clear();
        for (int a = 0; a < kAvatars; ++a) {
            const int32_t root =
                scene.Create(engine::Scene::kNoParent, {1.5f * (a % 10), 0, 1.5f * (a / 10)});
            const int32_t neck = scene.Create(root, {0, 1.4f, 0});
            const int32_t head =
                scene.Create(neck, {0, 0.12f, 0}, engine::math::AngleAxis(10, {0, 0, 1}));
            AvatarDescription avatar;
            avatar.colliders = {
                {head, ColliderShape::Sphere, {0, 0.1f, 0}, 0.12f, {}},
                {head, ColliderShape::Sphere, {0, 0.05f, 0.06f}, 0.08f, {}},
                {neck, ColliderShape::Capsule, {0, -0.1f, 0}, 0.06f, {0, 0.1f, 0}},
                {root, ColliderShape::Capsule, {-0.2f, 1.3f, 0}, 0.07f, {0.2f, 1.3f, 0}}};
            for (int c = 0; c < kChainsPerAvatar; ++c) {
                const float angle = 6.2831853f * c / kChainsPerAvatar;
                ChainDescription chain;
                chain.transforms.push_back(
                    scene.Create(head, {0.13f * std::cos(angle), 0.16f, 0.13f * std::sin(angle)}));
                for (int j = 0; j < kJointsPerChain; ++j)
                    chain.transforms.push_back(
                        scene.Create(chain.transforms.back(),
                                     {0.02f * std::cos(angle), -0.04f, 0.02f * std::sin(angle)}));
                chain.settings = JointSettings{0.6f, 2.0f, {0, -1, 0}, 0.3f, 0.01f};
                chain.colliders = {0, 1, 2, 3};
                chain.center = root;
                avatar.chains.push_back(chain);
            }
            w->avatars.push_back(BuildAvatarBuffers(scene, avatar));
        }
        std::vector<const SpringBoneBuffers*> sources;
        for (const SpringBoneBuffers& avatar : w->avatars) sources.push_back(&avatar);
        w->combined = AssembleBuffers(host, sources);
        w->access = std::make_unique<engine::TransformAccessArray>(
            scene.CreateAccessArray(w->combined.sceneTransforms));
        // A few frames so that the tails move and touch the colliders.
        for (int frame = 0; frame < 10; ++frame) Step(host, w->combined, *w->access, kDeltaTime);
        return w;
    }();
    return *world;
}

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Wall and process CPU seconds of a piece of work.
struct Seconds {
    double wall = 0, cpu = 0;
    Seconds& operator+=(const Seconds& other) {
        wall += other.wall;
        cpu += other.cpu;
        return *this;
    }
};
template <class Work>
Seconds Measure(Work work) {
    const double cpu = ProcessCpuSeconds();
    const auto start = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - start).count(), ProcessCpuSeconds() - cpu};
}

Seconds SecondsOfUpdate(World& world, int32_t workers) {
    Engine& host = Engine::Get();
    host.SetWorkerCount(workers);
    UpdateSpringBoneJob job = UpdateJobOf(world.combined, kDeltaTime);
    return Measure([&] {
        host.RunParallelFor(engine::ids::UpdateSpringBones, job, world.springs(),
                            ParallelOptions{16, workers, false});
    });
}

// The engine calls one update of the world makes, with the same kinds of inputs, made alone on
// this thread: per joint a shortest-arc rotation, a quaternion inverse, a TRS and a matrix
// inverse, and a lossy-scale query per collider; a range request per 16 springs.
Seconds SecondsOfEngineCallsAlone(World& world) {
    SpringBoneBuffers& b = world.combined;
    engine::RangeState ranges(world.springs(), 1, 16, false);
    Vector3 scale;
    Quaternion rotation, inverse;
    Matrix4x4 matrix, inverted;
    const double cpu = ProcessCpuSeconds();
    const auto start = Clock::now();
    int32_t begin = 0, end = 0;
    while (engine::service::GetWorkStealingRange(ranges.record(), 0, &begin, &end) != 0) {
        for (int32_t s = begin; s < end; ++s) {
            const BlittableSpringChain& spring = b.springs[s];
            for (int32_t i = spring.jointStart; i < spring.jointStart + spring.jointCount; ++i) {
                const BlittableLogic& logic = b.logics[i];
                const BlittableTransform& head =
                    b.transforms[logic.headIndex + spring.transformOffset];
                const BlittableTransform& parent =
                    b.transforms[logic.parentIndex + spring.transformOffset];
                for (int32_t k = 0; k < spring.colliderCount; ++k) {
                    const BlittableCollider& collider = b.colliders[spring.colliderStart + k];
                    engine::service::Matrix4x4_GetLossyScale(
                        &b.transforms[collider.transformIndex + spring.transformOffset]
                             .localToWorldMatrix,
                        &scale);
                }
                const Vector3 toTail{logic.currentTail.x - head.position.x,
                                     logic.currentTail.y - head.position.y,
                                     logic.currentTail.z - head.position.z};
                engine::service::Quaternion_FromToRotation(&logic.restAxis, &toTail, &rotation);
                engine::service::Quaternion_Inverse(&parent.rotation, &inverse);
                engine::service::Matrix4x4_TRS(&head.localPosition, &head.localRotation,
                                               &head.localScale, &matrix);
                engine::service::Matrix4x4_Inverse(&head.localToWorldMatrix, &inverted);
            }
        }
    }
    benchmark::DoNotOptimize(scale);
    benchmark::DoNotOptimize(rotation);
    benchmark::DoNotOptimize(inverse);
    benchmark::DoNotOptimize(matrix);
    benchmark::DoNotOptimize(inverted);
    return {std::chrono::duration<double>(Clock::now() - start).count(), ProcessCpuSeconds() - cpu};
}

void BM_Update(benchmark::State& state) {
    World& world = TheWorld();
    const auto workers = static_cast<int32_t>(state.range(0));
    for (auto _ : state) state.SetIterationTime(SecondsOfUpdate(world, workers).wall);
    state.SetItemsProcessed(state.iterations() * world.joints());
    state.SetLabel("joints/s with " + std::to_string(workers) + " worker(s)");
}
BENCHMARK(BM_Update)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1 and 2 workers alternately in the same iterations.
void BM_UpdateScaling(benchmark::State& state) {
    World& world = TheWorld();
    Seconds one, two;
    for (auto _ : state) {
        one += SecondsOfUpdate(world, 1);
        two += SecondsOfUpdate(world, 2);
    }
    state.counters["speedup"] = one.wall / two.wall;
    state.counters["cpu_per_joint_2_over_1"] = two.cpu / one.cpu;
    state.counters["joints_per_s_1"] = world.joints() * state.iterations() / one.wall;
    state.counters["joints_per_s_2"] = world.joints() * state.iterations() / two.wall;
}
BENCHMARK(BM_UpdateScaling)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_UpdateOverEngineCalls(benchmark::State& state) {
    World& world = TheWorld();
    Seconds job, calls;
    for (auto _ : state) {
        job += SecondsOfUpdate(world, 1);
        calls += SecondsOfEngineCallsAlone(world);
    }
    state.counters["ratio"] = job.wall / calls.wall;
    state.counters["ratio_cpu"] = job.cpu / calls.cpu;
    state.counters["job_ms"] = 1e3 * job.wall / state.iterations();
    state.counters["calls_ms"] = 1e3 * calls.wall / state.iterations();
}
BENCHMARK(BM_UpdateOverEngineCalls)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EngineCallsAlone(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) state.SetIterationTime(SecondsOfEngineCallsAlone(world).wall);
    state.SetItemsProcessed(state.iterations() * world.joints());
}
BENCHMARK(BM_EngineCallsAlone)->UseManualTime()->Unit(benchmark::kMillisecond);

template <class Job>
void TransformJob(benchmark::State& state, const engine::TransformJobEntryPoint<Job>& id) {
    World& world = TheWorld();
    Engine& host = Engine::Get();
    const auto workers = static_cast<int32_t>(state.range(0));
    host.SetWorkerCount(workers);
    Job job{{world.combined.transforms.data(),
             static_cast<int32_t>(world.combined.transforms.size()), jobcore::kAllocatorNone}};
    for (auto _ : state) {
        state.SetIterationTime(
            Measure([&] {
                host.RunTransformJob(id, job, *world.access, ParallelOptions{64, workers, false});
            }).wall);
    }
    state.SetItemsProcessed(state.iterations() * world.access->size());
    state.SetLabel("transforms/s with " + std::to_string(workers) + " worker(s)");
}
void BM_Pull(benchmark::State& state) {
    TransformJob(state, engine::ids::PullTransforms);
}
void BM_Push(benchmark::State& state) {
    TransformJob(state, engine::ids::PushRotations);
}
BENCHMARK(BM_Pull)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);
// The push on one job index, as Step runs it (parents before children).
BENCHMARK(BM_Push)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
