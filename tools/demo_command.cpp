// jobcore-run demo: every subsystem on built-in inputs, a short summary each, and pictures in an
// output folder: the lip-sync coefficients and phoneme history, a plot of spring tails over time,
// the converted demo model as OBJ.
#include <cstdio>
#include <filesystem>

#include "app/arm_reach.h"
#include "app/demo_model.h"
#include "app/formant_synthesizer.h"
#include "app/gltf_file.h"
#include "app/line_plot.h"
#include "app/lipsync_analyzer.h"
#include "app/lipsync_calibration.h"
#include "app/lipsync_pictures.h"
#include "app/obj_output.h"
#include "app/output_file.h"
#include "app/png_file.h"
#include "app/scene_import.h"
#include "app/spring_simulation.h"
#include "engine/engine.h"
#include "frame/processor_level.h"
#include "tools/commands.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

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
    app::PaintCoefficients((folder / "lipsync_coefficients.png").string(), check.hops);
    app::PaintPhonemeHistory((folder / "lipsync_phonemes.png").string(), check.hops,
                             std::size(app::kVowels));
    // Our own synthesizer made both the profiles and this voice, so the figure checks the
    // analysis path, not how well real voices are recognized (bench/lipsync/vowel_accuracy.py).
    std::printf(
        "lip sync    vowels a i u e o from the built-in synthesizer, in a voice between its "
        "templates: %d of %d voiced hops recognized (%.1f%%)\n",
        check.recognized, check.voicedHops,
        check.voicedHops ? 100.0 * check.recognized / check.voicedHops : 0.0);
    if (check.voicedHops == 0 || check.recognized * 10 < check.voicedHops * 9)
        throw WorkError("the lip-sync self-check recognized fewer than 90% of the voiced hops");
}

void SpringBones(const fs::path& folder) {
    constexpr int kFrames = 240;
    constexpr float kStep = 1.0f / 60.0f;
    for (bool vrm0 : {false, true}) {
        app::SpringSimulation simulation(2, vrm0);
        std::vector<std::vector<float>> sideways;  // x of a few tails, frame by frame
        for (int frame = 0; frame < kFrames; ++frame) {
            simulation.Step(frame * kStep, kStep);
            const auto tails = simulation.Tails();
            if (sideways.empty()) sideways.resize(std::min<size_t>(8, tails.size()));
            for (size_t t = 0; t < sideways.size(); ++t)
                sideways[t].push_back(tails[t * tails.size() / sideways.size()].x);
        }
        std::printf("springs     VRM %s: 2 avatars, %d joints, %d frames\n", vrm0 ? "0.x" : "1.0",
                    simulation.jointCount(), kFrames);
        if (!vrm0)
            app::WritePng((folder / "spring_tails.png").string(), 480, 240,
                          app::PlotLines(sideways, 480, 240));
    }
}

void Rig() {
    const app::ArmReach arm = app::SolveArmReach(120, 0.2);
    std::printf(
        "rig         two-bone IK, target circling within reach: hand %.2g from it at most\n",
        arm.maxInReach);
}

void Mesh(const fs::path& folder) {
    const std::string source = (folder / "demo_model.gltf").string();
    app::WriteGltf(app::MakeDemoModel(), source);
    const app::ImportedModel model = app::ImportModel(app::LoadGltf(source));
    app::WriteObj((folder / "demo_model.obj").string(), model);
    std::printf(
        "mesh        strip, fan and list with 0/16/8-bit indices: %lld vertices, %lld triangles\n",
        static_cast<long long>(model.vertexCount()), static_cast<long long>(model.triangleCount()));
}

int RunDemo(const CommandLine& commandLine) {
    if (!commandLine.positional().empty()) throw UsageError("demo takes no file arguments");
    app::CheckOutputFolder(commandLine.Text("out"), "--out");
    const fs::path folder = fs::absolute(commandLine.Text("out"));
    app::CreateOutputFolder(folder.string(), "--out");
    Library();
    LipSync(folder);
    SpringBones(folder);
    Rig();
    Mesh(folder);
    std::printf(
        "pictures    %s: lipsync_coefficients.png, lipsync_phonemes.png, spring_tails.png, "
        "demo_model.obj\n",
        folder.c_str());
    return 0;
}

}  // namespace

Command DemoCommand() {
    return {"demo",
            "",
            "run every subsystem on built-in inputs and write pictures: lip-sync coefficients and "
            "phoneme "
            "history (PNG), spring tails over time (PNG), the converted demo model (OBJ)",
            {{"out", "DIR", "output folder (created)", "jobcore-demo-out"}},
            RunDemo};
}

}  // namespace tools
