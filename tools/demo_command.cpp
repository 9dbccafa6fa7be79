// jobcore-run demo: every subsystem on built-in inputs, a short summary each, and figures (PNG and
// SVG) in an output folder: the lip-sync analysis, the spring tails over time, the converted demo
// model as OBJ.
#include <cstdio>
#include <filesystem>

#include "app/arm_reach.h"
#include "app/demo_model.h"
#include "app/figure.h"
#include "app/formant_synthesizer.h"
#include "app/gltf_file.h"
#include "app/lipsync_analyzer.h"
#include "app/lipsync_calibration.h"
#include "app/lipsync_figure.h"
#include "app/lipsync_settings.h"
#include "app/model_preview.h"
#include "app/obj_output.h"
#include "app/output_file.h"
#include "app/rig_figure.h"
#include "app/scene_import.h"
#include "app/spring_figure.h"
#include "app/spring_simulation.h"
#include "engine/engine.h"
#include "frame/processor_level.h"
#include "tools/commands.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// Prints this machine's processor level, which variant set it selects, the number of EntryPoints,
// and how many resolver requests the engine's recorder holds so far.
void Library() {
    engine::Engine& engine = engine::Engine::Get();
    const int32_t level = engine::ProcessorLevelOfThisMachine();
    std::printf(
        "library     processor level %d, %s variants, %zu EntryPoints, %zu resolver calls\n", level,
        jobcore::LevelSelectsAvx2(level) ? "AVX2" : "SSE2", engine::EntryPoints().size(),
        engine.recorder().resolverRequests().size());
}

void LipSync(const fs::path& folder) {
    const app::RecognitionCheck check = app::CheckVowelRecognition();
    std::vector<std::string> vowels;
    for (char vowel : app::kVowels) vowels.emplace_back(1, vowel);
    // The hop spacing is the gap between the first two hop times; with fewer than two hops it is
    // 0.
    const double hopSeconds =
        check.hops.size() > 1 ? check.hops[1].seconds - check.hops[0].seconds : 0.0;
    app::LipSyncTrace trace(vowels, hopSeconds, app::kDefaultGateDb);
    for (const app::HopResult& hop : check.hops) trace.Add(hop);
    app::WriteFigureFiles(app::LipSyncFigure(trace, "the built-in vowels a i u e o"),
                          folder.string(), folder.string(), "lipsync");
    // Our own synthesizer made both the profiles and this voice, so the figure checks the
    // analysis path, not how well real voices are recognized (bench/lipsync/vowel_accuracy.py).
    std::printf(
        "lip sync    vowels a i u e o from the built-in synthesizer, in a voice between its "
        "templates: %d of %d voiced hops recognized (%.1f%%)\n",
        check.recognized, check.voicedHops,
        check.voicedHops ? 100.0 * check.recognized / check.voicedHops : 0.0);
    // The 90% threshold in integers: 45 of 50 passes (450 is not below 450), 44 fails, and zero
    // voiced hops always fails. The throw stops RunDemo before the later subsystems run.
    if (check.voicedHops == 0 || check.recognized * 10 < check.voicedHops * 9)
        throw WorkError("the lip-sync self-check recognized fewer than 90% of the voiced hops");
}

// Runs 240 steps at 1/60 s, which is 4 s, for VRM 1.0 and then VRM 0.x; only the VRM 1.0 trace is
// drawn.
void SpringBones(const fs::path& folder) {
    constexpr int kFrames = 240;
    constexpr float kStep = 1.0f / 60.0f;
    for (bool vrm0 : {false, true}) {
        app::SpringSimulation simulation(2, vrm0);
        app::SpringTrace trace(simulation, kFrames);
        for (int frame = 0; frame < kFrames; ++frame) {
            // Time comes from the frame index, and the trace is recorded after each step.
            simulation.Step(frame * kStep, kStep);
            trace.Record(simulation, frame, frame * kStep);
        }
        std::printf("springs     VRM %s: 2 avatars, %d joints, %d frames\n", vrm0 ? "0.x" : "1.0",
                    simulation.jointCount(), kFrames);
        if (!vrm0)
            app::WriteFigureFiles(trace.Drawn("VRM 1.0"), folder.string(), folder.string(),
                                  "springs");
    }
}

void Rig(const fs::path& folder) {
    // Solves the arm's reach and draws it with the same 0.2 passed to both calls, then prints the
    // largest hand-to-target distance.
    const app::ArmReach arm = app::SolveArmReach(120, 0.2);
    app::WriteFigureFiles(app::ArmReachFigure(arm, 0.2), folder.string(), folder.string(), "rig");
    std::printf(
        "rig         two-bone IK, target circling within reach: hand %.2g from it at most\n",
        arm.maxInReach);
}

void Mesh(const fs::path& folder) {
    // The demo model goes through a written .gltf file and the loader, so the OBJ and the preview
    // come from the file as read back.
    const std::string source = (folder / "demo_model.gltf").string();
    app::WriteGltf(app::MakeDemoModel(), source);
    const app::ImportedModel model = app::ImportModel(app::LoadGltf(source));
    app::WriteObj((folder / "demo_model.obj").string(), model);
    app::WriteFigureFiles(app::ModelPreviewFigure(model, "the demo model"), folder.string(),
                          folder.string(), "demo_model");
    std::printf(
        "mesh        strip, fan and list with 0/16/8-bit indices: %lld vertices, %lld triangles\n",
        static_cast<long long>(model.vertexCount()), static_cast<long long>(model.triangleCount()));
}

int RunDemo(const CommandLine& commandLine) {
    if (!commandLine.positional().empty()) throw UsageError("demo takes no file arguments");
    // Checked with the text as given; the absolute path is then used so the printed folder is
    // complete.
    app::CheckOutputFolder(commandLine.Text("out"), "--out");
    const fs::path folder = fs::absolute(commandLine.Text("out"));
    app::CreateOutputFolder(folder.string(), "--out");
    Library();
    LipSync(folder);
    SpringBones(folder);
    Rig(folder);
    Mesh(folder);
    std::printf(
        "figures     %s: lipsync, springs, rig, demo_model (.png and .svg), demo_model.obj\n",
        folder.c_str());
    return 0;
}

}  // namespace

Command DemoCommand() {
    return {"demo",
            "",
            "run every subsystem on built-in inputs and write figures as PNG and SVG: lipsync (the "
            "analysis of built-in vowels: volume and gate, coefficients, phonemes), springs (chain "
            "tips over time against the body's sway), rig (the hand's distance to its target), "
            "demo_model (a preview of the converted demo model); and the model as OBJ",
            {{"out", "DIR", "output folder (created)", "jobcore-demo-out"}},
            RunDemo};
}

}  // namespace tools
