// A real avatar's spring bones against real time: a 60 fps minute of the VRM 0.x character swaying,
// on one worker, through pull, update and push each frame. The counter real_time_ratio is the
// simulated seconds per second of wall time.
#include <benchmark/benchmark.h>

#include "app/avatar_simulation.h"
#include "app/gltf_file.h"

namespace {

void MinuteOfTheVrm0Character(benchmark::State& state) {
    engine::Engine& engine = engine::Engine::Get();
    engine.SetWorkerCount(1);
    const tinygltf::Model model = app::LoadGltf(AVATARS "/vrm0/Godette_vrm_v4.vrm");
    app::AvatarSimulation simulation(model);
    constexpr int kFrames = 60 * 60;
    for (auto _ : state)
        for (int frame = 0; frame < kFrames; ++frame)
            simulation.Step(app::Motion::Sway, frame / 60.0, 1.0f / 60.0f);
    state.counters["real_time_ratio"] = benchmark::Counter(
        60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["joints"] = simulation.jointCount();
}
BENCHMARK(MinuteOfTheVrm0Character)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
