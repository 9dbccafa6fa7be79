// jobcore-run springs: spring bones of synthetic avatars under a swaying body, timed per frame;
// the first avatar's chain tips drawn over time (--png).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>

#include "app/output_file.h"
#include "app/spring_figure.h"
#include "app/spring_simulation.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace tools {

namespace {

int RunSprings(const CommandLine& commandLine) {
    if (!commandLine.positional().empty()) throw UsageError("springs takes no file arguments");
    const int avatars = static_cast<int>(commandLine.Integer("avatars", 1, 1000));
    const int frames = static_cast<int>(commandLine.Integer("frames", 1, 1000000));
    // A thread count of 0 leaves the engine's worker count as it is, and only a positive count is
    // passed to SetWorkerCount.
    const int threads = static_cast<int>(commandLine.Integer("threads", 0, 256));
    const double deltaTime = commandLine.Number("dt", 1e-4, 1.0);
    const bool vrm0 = commandLine.Has("vrm0");
    // The --png folder is checked before the simulation is built, so a bad folder fails before any
    // frames run.
    if (commandLine.Has("png")) app::CheckOutputFolder(commandLine.Text("png"), "--png");

    engine::Engine& engine = engine::Engine::Get();
    if (threads > 0) engine.SetWorkerCount(threads);
    app::SpringSimulation simulation(avatars, vrm0);

    // This is called before anything is printed, so that a CSV sent to standard output ("-") is
    // not mixed with the summary.
    app::GiveStandardOutputToData({commandLine.Text("csv")});
    std::optional<app::OutputFile> csv;
    if (commandLine.Has("csv")) {
        csv.emplace(commandLine.Text("csv"));
        // After this header, each frame writes one row per tail, with the tail's index t in the
        // second column.
        csv->stream() << "frame,tail,x,y,z\n";
    }
    std::optional<app::SpringTrace> trace;
    // The trace is built only for --png, and it is told the frame count up front.
    if (commandLine.Has("png")) trace.emplace(simulation, frames);
    std::vector<double> milliseconds;
    {
        Progress progress("simulating", frames);
        for (int frame = 0; frame < frames; ++frame) {
            // Only Step is timed. Recording the trace and writing the CSV are left out of each
            // frame's time.
            const auto start = std::chrono::steady_clock::now();
            // The simulation time is frame × deltaTime; for example, frame 3 at 0.0166667 s is
            // about 0.05 s.
            simulation.Step(frame * deltaTime, static_cast<float>(deltaTime));
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (trace) trace->Record(simulation, frame, frame * deltaTime);
            if (csv) {
                const auto tails = simulation.Tails();
                for (size_t t = 0; t < tails.size(); ++t)
                    csv->stream() << frame << ',' << t << ',' << tails[t].x << ',' << tails[t].y
                                  << ',' << tails[t].z << '\n';
            }
            progress.Update(frame + 1);
        }
    }
    // The CSV is committed only after every frame has been written.
    if (csv) csv->Commit();

    // The times are sorted so that the minimum, maximum and p95 can be read by index. There is at
    // least one frame, so front and back exist.
    std::vector<double> sorted = milliseconds;
    std::sort(sorted.begin(), sorted.end());
    const double total = std::accumulate(sorted.begin(), sorted.end(), 0.0);
    std::printf("model             VRM %s\n", vrm0 ? "0.x" : "1.0");
    std::printf("avatars           %d (%d simulated joints)\n", avatars, simulation.jointCount());
    std::printf("frames            %d of %.4f s on %d worker threads\n", frames, deltaTime,
                engine.workerCount());
    // The p95 index is min(size − 1, floor(0.95 × size)): 300 frames give index 285, and a single
    // frame gives index 0.
    std::printf("frame time (ms)   min %.3f  mean %.3f  p95 %.3f  max %.3f\n", sorted.front(),
                total / frames,
                sorted[std::min(sorted.size() - 1, static_cast<size_t>(0.95 * sorted.size()))],
                sorted.back());
    // Total milliseconds are turned into seconds. For example, 400 joints over 300 frames taking
    // 1500 ms in all gives 120000 / 1.5 = 80000 joints per second.
    std::printf("joints per second %.3g\n",
                static_cast<double>(simulation.jointCount()) * frames / (total / 1000.0));
    if (trace) {
        const std::string folder = commandLine.Text("png");
        // The folder is created only now, after the run and the summary.
        app::CreateOutputFolder(folder, "--png");
        for (const std::string& path : app::WriteFigureFiles(
                 trace->Drawn(vrm0 ? "VRM 0.x" : "VRM 1.0"), folder, folder, "springs"))
            std::printf("wrote             %s\n", path.c_str());
    }
    return 0;
}

}  // namespace

Command SpringsCommand() {
    return {"springs",
            "",
            "simulate the spring bones (hair and skirt chains with sphere, capsule and plane "
            "colliders and a "
            "center) of synthetic avatars under a swaying body; print frame times and joints per "
            "second",
            {{"avatars", "K", "avatars", "4"},
             {"frames", "N", "frames", "300"},
             {"threads", "T", "worker threads (0: one per hardware thread)", "0"},
             {"dt", "SECONDS", "step time", "0.0166667"},
             {"vrm0", "", "the VRM 0.x model instead of VRM 1.0", ""},
             {"csv", "FILE",
              "write every tail's world position per frame (- for standard output; the summary "
              "then goes to standard error)",
              ""},
             {"png", "DIR",
              "draw the first avatar's chain tips over time (x, y and z less the first frame's, "
              "in metres, a line per chain) against its hips into DIR as springs.png and "
              "springs.svg (at most 20000 frames of a longer run, evenly spaced)",
              ""}},
            RunSprings};
}

}  // namespace tools
