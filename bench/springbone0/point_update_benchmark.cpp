// Points per second of the VRM 0.x update job on the swaying-head avatar (256 hair chains of 8
// joints, sphere colliders on head and shoulders), with 1 and 2 worker threads, for both variants.
// Compare the rows of one run: 2 workers against 1, and SSE2 against AVX2.
//   build/bench/springbone0/springbone0_bench
#include <benchmark/benchmark.h>

#include "engine/avatars/springbone0_avatar.h"
#include "engine/engine.h"
#include "springbone0/swaying_head.h"

namespace {

using engine::Engine;
using engine::Variant;
using engine::springbone0::Avatar;
using namespace springbone0_fixture;

void UpdateSpringPoints(benchmark::State& state) {
    const Variant variant = state.range(0) == 0 ? Variant::Avx2 : Variant::Sse2;
    Engine& engine = Engine::Get();
    engine.SetWorkerCount(static_cast<int32_t>(state.range(1)));
    engine::Scene& scene = engine.scene();
    scene.Clear();
    SwayingHeadOptions options;
    options.chains = 256;
    options.jointsPerChain = 8;
    const SwayingHead rig = BuildSwayingHead(scene, options);
    Avatar avatar(scene, rig.description);
    PoseSwayingHead(scene, rig, 10);
    avatar.Step(engine, kFrameTime, variant);  // pull the pose the update starts from

    avatar.updateJob().deltaTime = kFrameTime;
    for (auto _ : state)
        engine.RunParallelFor(engine::ids::UpdateSpringPoints, avatar.updateJob(),
                              avatar.springCount(), {}, variant);
    state.counters["points/s"] =
        benchmark::Counter(avatar.pointCount(), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::string(engine::VariantName(variant)));
}

BENCHMARK(UpdateSpringPoints)
    ->ArgNames({"sse2", "workers"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
