// jobcore-run avatar: a VRM avatar's own spring bones under a built-in body motion, run through
// the library's spring-bone jobs; the joints' positions per frame as CSV.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>

#include "app/avatar_simulation.h"
#include "app/gltf_file.h"
#include "app/output_file.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace tools {

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Nine significant digits: every float reads back as the same float.
std::string Exact(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

const char* MotionText(app::Motion motion) {
    switch (motion) {
        case app::Motion::Sway:
            return "sway (hips 5 cm side to side, 5 degree roll, 0.5 Hz)";
        case app::Motion::Nod:
            return "nod (head +-15 degrees, 0.7 Hz)";
        case app::Motion::Still:
            return "still";
    }
    return "";
}

int RunAvatar(const CommandLine& commandLine) {
    if (commandLine.positional().size() != 1)
        throw UsageError("avatar takes one model file (.vrm, .glb or .gltf)");
    const std::string path = commandLine.positional()[0];
    const app::Motion motion = app::MotionNamed(commandLine.Text("motion"));
    const double seconds = commandLine.Number("seconds", 0.0, 3600.0);
    const int fps = static_cast<int>(commandLine.Integer("fps", 1, 1000));
    const int frames = static_cast<int>(std::lround(seconds * fps));
    if (frames < 1)
        throw UsageError("--seconds " + commandLine.Text("seconds") + " at --fps " +
                         std::to_string(fps) + " makes no frame");

    const tinygltf::Model model = app::LoadGltf(path);
    std::optional<app::AvatarSimulation> simulation;
    try {
        simulation.emplace(model);
    } catch (const WorkError& error) {
        throw WorkError("cannot simulate " + path + ": " + error.what());
    } catch (const std::bad_alloc&) {
        throw WorkError("cannot simulate " + path + ": not enough memory");
    }

    std::optional<app::OutputFile> csv;
    if (commandLine.Has("csv")) {
        csv.emplace(commandLine.Text("csv"));
        csv->stream() << "frame,seconds,node,name,x,y,z\n";
    }
    const std::vector<int>& joints = simulation->jointNodes();
    std::vector<std::string> names;
    for (int node : joints) names.push_back(CsvField(model.nodes[node].name));

    const float deltaTime = 1.0f / static_cast<float>(fps);
    double simulated = 0.0;  // seconds of wall time spent in the frames themselves
    {
        Progress progress("simulating", frames);
        for (int frame = 0; frame < frames; ++frame) {
            const double t = static_cast<double>(frame) / fps;
            const auto start = std::chrono::steady_clock::now();
            simulation->Step(motion, t, deltaTime);
            simulated +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (csv) {
                const std::string prefix = std::to_string(frame) + ',' + Exact(t) + ',';
                for (size_t j = 0; j < joints.size(); ++j) {
                    const jobcore::Vector3 p = simulation->Position(joints[j]);
                    csv->stream() << prefix << joints[j] << ',' << names[j] << ',' << Exact(p.x)
                                  << ',' << Exact(p.y) << ',' << Exact(p.z) << '\n';
                }
            }
            progress.Update(frame + 1);
        }
    }
    if (csv) csv->Commit();

    const bool vrm0 = simulation->generation() == app::VrmGeneration::Vrm0;
    const app::VrmSprings& springs = simulation->springs();
    std::printf("model        %s (VRM %s)\n", path.c_str(), vrm0 ? "0.x" : "1.0");
    if (vrm0)
        std::printf("springs      %zu bone groups, %zu collider groups, %d simulated joints\n",
                    springs.boneGroups.size(), springs.colliderGroups.size(),
                    simulation->jointCount());
    else
        std::printf("springs      %zu springs, %zu colliders, %d simulated joints\n",
                    springs.springs.size(), springs.colliders.size(), simulation->jointCount());
    const int body = simulation->BodyNode(motion);
    std::printf("motion       %s%s%s\n", MotionText(motion),
                motion == app::Motion::Still ? "" : ", moving ",
                motion == app::Motion::Still ? "" : model.nodes[body].name.c_str());
    std::printf("frames       %d at %d fps (%.3f s)\n", frames, fps,
                static_cast<double>(frames) / fps);
    std::printf("speed        %.0f times real time (%.3f ms per frame)\n",
                simulated > 0.0 ? frames / static_cast<double>(fps) / simulated : 0.0,
                1000.0 * simulated / frames);
    if (csv) std::printf("wrote        %s\n", commandLine.Text("csv").c_str());
    return 0;
}

}  // namespace

Command AvatarCommand() {
    return {"avatar",
            "MODEL.vrm|MODEL.glb|MODEL.gltf",
            "move a VRM avatar's own spring bones (VRM 1.0 springs with sphere, capsule, plane "
            "and inside colliders, or VRM 0.x bone groups with sphere colliders) under a "
            "built-in body motion, through the library's spring-bone jobs",
            {{"motion", "NAME",
              "sway: the hips 5 cm side to side with a 5 degree roll at 0.5 Hz; nod: the head "
              "+-15 degrees at 0.7 Hz; still: nothing moves, the chains settle",
              "sway"},
             {"seconds", "S", "simulated time", "4"},
             {"fps", "N", "frames per second", "60"},
             {"csv", "FILE",
              "write frame,seconds,node,name,x,y,z: every spring joint's world position per "
              "frame, in the file's own coordinates",
              ""}},
            RunAvatar};
}

}  // namespace tools
