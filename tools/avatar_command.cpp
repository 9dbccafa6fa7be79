// jobcore-run avatar: a VRM avatar's own spring bones under a built-in body motion, run through
// the library's spring-bone jobs, and its mouth following a voice's lip-sync analysis; the joints'
// positions per frame as CSV, the model with the motion as one animation (binary glTF), and the
// chains' tips over time as a figure.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <set>

#include "app/animated_glb.h"
#include "app/avatar_simulation.h"
#include "app/gltf_file.h"
#include "app/output_file.h"
#include "app/spring_figure.h"
#include "app/vrm_mouth.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace tools {

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
    // A field with no comma, quote, CR or LF is returned as it is; otherwise the whole field is
    // wrapped in quotes. For example, the joint name Hair,L becomes "Hair,L", and say "hi" becomes
    // "say ""hi""".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // Each quote is doubled, the CSV escape, so a reader sees one literal quote inside the
        // quoted field.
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

// The human-readable motion line printed in the summary; the wording repeats the option help for
// each of the three motions.
const char* MotionText(app::Motion motion) {
    switch (motion) {
        case app::Motion::Sway:
            return "sway (hips 5 cm side to side, 5 degree roll, 0.5 Hz)";
        case app::Motion::Nod:
            return "nod (head +-15 degrees, 0.7 Hz)";
        case app::Motion::Still:
            return "still";
    }
    // Reached only for a value outside the three named cases, so every path returns a string.
    return "";
}

// The mouth and what moves it: the vowel of every frame from the voice's analysis.
struct MouthTrack {
    app::Mouth mouth;
    app::VoiceAnalysis voice;
    std::vector<int> vowels;  // per frame; -1 closed
};

// Reads the model's mouth expressions, then analyses the --audio file with the user's gate,
// smoothing and adapt settings, and samples one vowel per frame. frames and fps must be the ones
// the simulation loop uses, so that each vowel lines up with one animation key.
MouthTrack ReadMouthTrack(const CommandLine& commandLine, const std::string& modelPath,
                          const tinygltf::Model& model, int frames, int fps) {
    MouthTrack track;
    // Rethrows the mouth reader's error with the model path in front, so the message names the
    // file that failed.
    try {
        track.mouth = app::ReadMouth(model);
    } catch (const WorkError& error) {
        throw WorkError("cannot read the mouth of " + modelPath + ": " + error.what());
    }
    // Without mouth nodes, Recording::Animation would add no weight channel, so --audio would
    // change nothing; this is reported as an error instead.
    if (track.mouth.nodes.empty())
        throw WorkError(modelPath +
                        ": the avatar has no mouth expressions for --audio to move (VRM 1.0 aa ih "
                        "ou ee oh, VRM 0.x blend-shape groups A I U E O)");
    app::RequestedSettings requested;
    // The gate is read in dB from -200 to 0.
    requested.gateDb = commandLine.Number("gate", -200, 0);
    // --smooth is given in milliseconds, capped at kLongestSmoothingSeconds expressed in ms, then
    // divided into seconds; the default 30 becomes 0.03.
    requested.smoothingSeconds =
        commandLine.Number("smooth", 0, 1000 * app::kLongestSmoothingSeconds) / 1000;
    requested.followVoice = !commandLine.Has("no-adapt");
    std::optional<app::PhonemeProfiles> profiles;
    // Without --profiles, a null pointer goes to the analysis in place of a profile set.
    if (commandLine.Has("profiles")) profiles = app::ReadProfiles(commandLine.Text("profiles"));
    track.voice = app::AnalyzeVoiceFile(commandLine.Text("audio"), requested,
                                        profiles ? &*profiles : nullptr);
    // One entry per frame: -1 for a closed mouth, otherwise a vowel index. The summary counts
    // these entries and Animation turns them into weights.
    track.vowels = app::MouthVowels(track.voice, frames, fps);
    return track;
}

// What the animation records each frame: the local rotation of every node that moves (the body
// bone and every spring joint), the body's translation when it sways, the mouth's weights.
struct Recording {
    // Nodes that get a rotation channel, in channel order; rotations[k] belongs to rotated[k].
    std::vector<int> rotated;
    // The node whose translation is recorded; -1 means no translation channel.
    int translated = -1;
    std::vector<float> times;
    std::vector<std::vector<float>> rotations;  // per rotated node, 4 numbers a frame
    // Three floats a frame, filled only when translated is set.
    std::vector<float> translations;

    Recording(const app::AvatarSimulation& simulation, app::Motion motion) {
        const int body = simulation.BodyNode(motion);
        const std::vector<int>& joints = simulation.jointNodes();
        // The body bone is added only when the motion moves it and it is not already a spring
        // joint, so no node gets two rotation channels.
        if (motion != app::Motion::Still &&
            std::find(joints.begin(), joints.end(), body) == joints.end())
            rotated.push_back(body);
        rotated.insert(rotated.end(), joints.begin(), joints.end());
        // Only sway moves the body sideways; nod rotates it in place.
        if (motion == app::Motion::Sway) translated = body;
        // One key buffer per rotated node, filled by Record.
        rotations.resize(rotated.size());
    }

    // Appends one key: the time, plus each rotated node's local quaternion as x, y, z, w. After n
    // calls, rotations[k] holds 4n floats and times holds n.
    void Record(const app::AvatarSimulation& simulation, double t) {
        times.push_back(static_cast<float>(t));
        for (size_t k = 0; k < rotated.size(); ++k) {
            const jobcore::Quaternion q = simulation.LocalRotation(rotated[k]);
            rotations[k].insert(rotations[k].end(), {q.x, q.y, q.z, q.w});
        }
        if (translated >= 0) {
            const jobcore::Vector3 p = simulation.LocalPosition(translated);
            translations.insert(translations.end(), {p.x, p.y, p.z});
        }
    }

    // Builds the channels: first the translation if there is one, then a rotation per rotated
    // node, then one weights channel per mouth node. Every channel shares the one times list.
    app::NodeAnimation Animation(const std::string& name, const tinygltf::Model& model,
                                 const MouthTrack* mouth) const {
        app::NodeAnimation animation{name, times, {}};
        if (translated >= 0)
            animation.channels.push_back(
                {translated, app::AnimatedPath::Translation, translations});
        for (size_t k = 0; k < rotated.size(); ++k)
            animation.channels.push_back({rotated[k], app::AnimatedPath::Rotation, rotations[k]});
        if (mouth != nullptr)
            for (int node : mouth->mouth.nodes) {
                app::AnimationChannel weights{node, app::AnimatedPath::Weights, {}};
                // mouth->vowels has one entry per frame, as times does, so each node gets one
                // block of weights per key. If MouthWeights returns 5 numbers a frame, 240 frames
                // give 1200 values.
                for (int vowel : mouth->vowels) {
                    const std::vector<float> frame =
                        app::MouthWeights(model, mouth->mouth, node, vowel);
                    weights.values.insert(weights.values.end(), frame.begin(), frame.end());
                }
                animation.channels.push_back(std::move(weights));
            }
        return animation;
    }
};

// The chains' tips (joints without a joint below them), their world positions frame by frame,
// each named after its chain's first joint; and a point 10 cm above the bone the motion moves,
// which shows the body's motion beside them.
struct TipTrack {
    // Joint nodes that have no joint among their children, in the order of the joint list.
    std::vector<int> tips;
    std::vector<app::PositionTrack> tracks;  // per tip
    // The node the motion moves; moved follows a point fixed to it.
    int body;
    app::PositionTrack moved;
    std::vector<double> times;

    // Finds each chain's tip and names its track after the chain's first joint.
    TipTrack(const tinygltf::Model& model, const std::vector<int>& joints, int bodyNode)
        : body(bodyNode) {
        const std::set<int> isJoint(joints.begin(), joints.end());
        // Parent per node, built from the children lists. Child indices out of range are skipped,
        // and -1 marks a root.
        std::vector<int> parent(model.nodes.size(), -1);
        for (size_t node = 0; node < model.nodes.size(); ++node)
            for (int child : model.nodes[node].children)
                if (child >= 0 && static_cast<size_t>(child) < parent.size())
                    parent[child] = static_cast<int>(node);
        // A joint is a tip when none of its children is a joint.
        for (int joint : joints) {
            const std::vector<int>& children = model.nodes[joint].children;
            if (std::any_of(children.begin(), children.end(),
                            [&](int child) { return isJoint.count(child) != 0; }))
                continue;
            // Walks up while the parent is still a joint, so first ends at the chain's top. For
            // Hair1 → Hair2 → Hair3, the tip Hair3 gives a track named Hair1.
            int first = joint;
            while (parent[first] >= 0 && isJoint.count(parent[first]) != 0) first = parent[first];
            tips.push_back(joint);
            const std::string& name = model.nodes[first].name;
            // An unnamed node is named "node N" after its index.
            tracks.push_back({name.empty() ? "node " + std::to_string(first) : name, {}});
        }
        const std::string& bodyName = model.nodes[body].name;
        moved.name = "10 cm above " +
                     (bodyName.empty() ? "node " + std::to_string(body) : bodyName) + " (the body)";
    }

    // Appends the time and one world position per tip, plus the body's marker, so every track has
    // as many points as times.
    void Record(const app::AvatarSimulation& simulation, double t) {
        times.push_back(t);
        for (size_t k = 0; k < tips.size(); ++k)
            tracks[k].positions.push_back(simulation.Position(tips[k]));
        // The point at local offset (0, 0.1, 0) on the body node, the marker the title calls 10 cm
        // above it.
        moved.positions.push_back(simulation.PointOf(body, {0.0f, 0.1f, 0.0f}));
    }

    // The figure of the tips over time, written into the folder as springs.png and springs.svg.
    std::vector<std::string> Draw(const std::string& folder, const std::string& title) const {
        // The folder was only checked before the loop; it is created here, just before the figure
        // is written.
        app::CreateOutputFolder(folder, "--png");
        // Returns the paths of the files written, which the summary prints.
        return app::WriteFigureFiles(app::SpringFigure(title, times, tracks, moved), folder, folder,
                                     "springs");
    }
};

// Validates the options, loads the model, builds the simulation and the optional mouth track,
// prepares each requested output, then steps every frame once, feeding the CSV, the recording and
// the tips. Files are written after the loop, then a summary is printed.
int RunAvatar(const CommandLine& commandLine) {
    if (commandLine.positional().size() != 1)
        throw UsageError("avatar takes one model file (.vrm, .glb or .gltf)");
    const std::string path = commandLine.positional()[0];
    const app::Motion motion = app::MotionNamed(commandLine.Text("motion"));
    const double seconds = commandLine.Number("seconds", 0.0, 3600.0);
    const int fps = static_cast<int>(commandLine.Integer("fps", 1, 1000));
    // For example, 4 s at 60 fps gives 240 frames, while 0.001 s at 60 fps rounds 0.06 to 0 and is
    // rejected.
    const int frames = static_cast<int>(std::lround(seconds * fps));
    if (frames < 1)
        throw UsageError("--seconds " + commandLine.Text("seconds") + " at --fps " +
                         std::to_string(fps) + " makes no frame");

    // Has is true only for options given explicitly, so the defaults of gate and smooth do not
    // trip this check.
    if (!commandLine.Has("audio"))
        for (const char* option : {"profiles", "gate", "smooth", "no-adapt"})
            if (commandLine.Has(option))
                throw UsageError(std::string("--") + option + " belongs to --audio");

    const tinygltf::Model model = app::LoadGltf(path);
    // Held in an optional so it can be built inside try and its errors reported with the model
    // path.
    std::optional<app::AvatarSimulation> simulation;
    try {
        simulation.emplace(model);
    } catch (const WorkError& error) {
        throw WorkError("cannot simulate " + path + ": " + error.what());
    } catch (const std::bad_alloc&) {
        throw WorkError("cannot simulate " + path + ": not enough memory");
    }

    std::optional<MouthTrack> mouth;
    // An out-of-memory failure during analysis is turned into a WorkError naming the audio file;
    // the reader's own WorkErrors pass through unchanged.
    if (commandLine.Has("audio")) {
        try {
            mouth = ReadMouthTrack(commandLine, path, model, frames, fps);
        } catch (const std::bad_alloc&) {
            throw WorkError("cannot analyse " + commandLine.Text("audio") + ": not enough memory");
        }
    }
    std::optional<Recording> recording;
    std::optional<app::OutputFile> out;
    // Keys are recorded only when --out asks for the animated model.
    if (commandLine.Has("out")) {
        out.emplace(commandLine.Text("out"));
        recording.emplace(*simulation, motion);
    }
    std::optional<TipTrack> tips;
    if (commandLine.Has("png")) {
        // The --png folder is checked before the long loop, and created only when drawing.
        app::CheckOutputFolder(commandLine.Text("png"), "--png");
        tips.emplace(model, simulation->jointNodes(), simulation->BodyNode(motion));
    }

    std::optional<app::OutputFile> csv;
    if (commandLine.Has("csv")) {
        csv.emplace(commandLine.Text("csv"));
        // The header row; each frame then adds one row per joint.
        csv->stream() << "frame,seconds,node,name,x,y,z\n";
    }
    const std::vector<int>& joints = simulation->jointNodes();
    std::vector<std::string> names;
    // Names are escaped once here, not on every frame.
    for (int node : joints) names.push_back(CsvField(model.nodes[node].name));

    // A fixed step of 1/fps. t is computed from the frame index rather than summed, so frame 120
    // at 60 fps is exactly 2.0.
    const float deltaTime = 1.0f / static_cast<float>(fps);
    double simulated = 0.0;  // seconds of wall time spent in the frames themselves
    {
        // Lives only inside this block, which covers the frame loop.
        Progress progress("simulating", frames);
        for (int frame = 0; frame < frames; ++frame) {
            const double t = static_cast<double>(frame) / fps;
            // Only Step is timed, not the CSV or the recording, so the speed line measures the
            // simulation alone.
            const auto start = std::chrono::steady_clock::now();
            simulation->Step(motion, t, deltaTime);
            simulated +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (csv) {
                // The frame and time columns shared by every joint row of this frame.
                const std::string prefix = std::to_string(frame) + ',' + Exact(t) + ',';
                for (size_t j = 0; j < joints.size(); ++j) {
                    const jobcore::Vector3 p = simulation->Position(joints[j]);
                    csv->stream() << prefix << joints[j] << ',' << names[j] << ',' << Exact(p.x)
                                  << ',' << Exact(p.y) << ',' << Exact(p.z) << '\n';
                }
            }
            // Recorded after Step, so each key holds the pose Step produced for time t.
            if (recording) recording->Record(*simulation, t);
            if (tips) tips->Record(*simulation, t);
            progress.Update(frame + 1);
        }
    }
    // Committed only after every frame's rows are written.
    if (csv) csv->Commit();
    const std::string animationName = std::string("jobcore-run avatar: ") +
                                      commandLine.Text("motion") + (mouth ? " with a voice" : "");
    std::optional<app::NodeAnimation> animation;
    if (recording) {
        // With no audio, a null pointer leaves out every weights channel.
        animation = recording->Animation(animationName, model, mouth ? &*mouth : nullptr);
        app::WriteAnimatedGlb(path, model, *animation, *out);
    }
    std::vector<std::string> pictures;
    if (tips)
        pictures = tips->Draw(
            commandLine.Text("png"),
            "Spring bones of " + std::filesystem::path(path).filename().string() + " (VRM " +
                (simulation->generation() == app::VrmGeneration::Vrm0 ? "0.x" : "1.0") +
                "), motion " + commandLine.Text("motion") + ": " +
                std::to_string(tips->tips.size()) + " chain tips");

    const bool vrm0 = simulation->generation() == app::VrmGeneration::Vrm0;
    const app::VrmSprings& springs = simulation->springs();
    std::printf("model        %s (VRM %s)\n", path.c_str(), vrm0 ? "0.x" : "1.0");
    // VRM 0.x reports its bone and collider groups, and VRM 1.0 its springs and colliders.
    if (vrm0)
        std::printf("springs      %zu bone groups, %zu collider groups, %d simulated joints\n",
                    springs.boneGroups.size(), springs.colliderGroups.size(),
                    simulation->jointCount());
    else
        std::printf("springs      %zu springs, %zu colliders, %d simulated joints\n",
                    springs.springs.size(), springs.colliders.size(), simulation->jointCount());
    const int body = simulation->BodyNode(motion);
    // For still, nothing moves, so no bone name is printed.
    std::printf("motion       %s%s%s\n", MotionText(motion),
                motion == app::Motion::Still ? "" : ", moving ",
                motion == app::Motion::Still ? "" : model.nodes[body].name.c_str());
    std::printf("frames       %d at %d fps (%.3f s)\n", frames, fps,
                static_cast<double>(frames) / fps);
    // Simulated seconds divided by wall seconds spent in Step. For example, 240 frames at 60 fps
    // is 4 s; stepping in 0.02 s prints 200 times real time and 0.083 ms per frame. A zero timing
    // prints 0 rather than dividing by zero.
    std::printf("speed        %.0f times real time (%.3f ms per frame)\n",
                simulated > 0.0 ? frames / static_cast<double>(fps) / simulated : 0.0,
                1000.0 * simulated / frames);
    if (mouth) {
        int voiced = 0;
        // A hop counts as voiced when it was not gated.
        for (const app::HopResult& hop : mouth->voice.hops) voiced += hop.gated ? 0 : 1;
        std::printf("voice        %s: %zu hops of %.1f ms, %d above the gate\n",
                    commandLine.Text("audio").c_str(), mouth->voice.hops.size(),
                    1000.0 * mouth->voice.hopSeconds(), voiced);
        // Indexed by vowel + 1, so closed (-1) lands in counts[0] and vowel 2 in counts[3].
        int counts[app::kMouthVowelCount + 1] = {};
        for (int vowel : mouth->vowels) ++counts[vowel + 1];
        std::printf("mouth        frames closed %d", counts[0]);
        for (int vowel = 0; vowel < app::kMouthVowelCount; ++vowel) {
            // A vowel the model lacks prints as (none) with its count.
            const auto& expression = mouth->mouth.vowels[vowel];
            std::printf(", %s %d", expression ? expression->name.c_str() : "(none)",
                        counts[vowel + 1]);
        }
        std::printf("\n");
    }
    if (csv) std::printf("wrote        %s\n", commandLine.Text("csv").c_str());
    if (animation) {
        // Each comparison adds 0 or 1, which counts the channels of each kind.
        size_t rotations = 0, translations = 0, weights = 0;
        for (const app::AnimationChannel& channel : animation->channels) {
            rotations += channel.path == app::AnimatedPath::Rotation;
            translations += channel.path == app::AnimatedPath::Translation;
            weights += channel.path == app::AnimatedPath::Weights;
        }
        std::printf(
            "wrote        %s (animation '%s': %zu keys; %zu rotations, %zu translations, %zu "
            "morph weights)\n",
            commandLine.Text("out").c_str(), animation->name.c_str(), animation->times.size(),
            rotations, translations, weights);
    }
    for (const std::string& picture : pictures)
        std::printf("wrote        %s (%zu chain tips over time, against the body's motion)\n",
                    picture.c_str(), tips->tips.size());
    return 0;
}

}  // namespace

// The command table entry. CommandLine::Text falls back to these defaults when an option is
// absent, and OptionHelp prints them. An empty default means an absent option reads as an empty
// string.
Command AvatarCommand() {
    return {
        "avatar",
        "MODEL.vrm|MODEL.glb|MODEL.gltf",
        "move a VRM avatar's own spring bones (VRM 1.0 springs with sphere, capsule, plane "
        "and inside colliders, or VRM 0.x bone groups with sphere colliders) under a "
        "built-in body motion, through the library's spring-bone jobs, and its mouth after "
        "a voice; writes the joints' positions, the model with the motion as an animation "
        "and pictures of the chains' tips",
        {{"motion", "NAME",
          "sway: the hips 5 cm side to side with a 5 degree roll at 0.5 Hz; nod: the head "
          "+-15 degrees at 0.7 Hz; still: nothing moves, the chains settle",
          "sway"},
         {"seconds", "S", "simulated time", "4"},
         {"fps", "N", "frames per second", "60"},
         {"audio", "FILE",
          "a voice (any sound file lipsync reads) whose lip-sync analysis moves the mouth: the "
          "vowel of the hop nearest each frame (VRM 1.0 expressions aa ih ou ee oh, VRM 0.x "
          "blend-shape groups A I U E O); silence closes it",
          ""},
         {"profiles", "FILE",
          "--audio: phoneme profiles, as for lipsync (default: built-in vowels a i u e o)", ""},
         {"gate", "DB",
          "--audio: hops quieter than this (RMS, dB relative to full scale) are silence", "-50"},
         {"smooth", "MS",
          "--audio: time constant of the smoothing of the vowel scores across hops, as for "
          "lipsync (0: each hop's own)",
          "30"},
         {"no-adapt", "", "--audio: use the vowel profiles as they are, as for lipsync", ""},
         {"csv", "FILE",
          "write frame,seconds,node,name,x,y,z: every spring joint's world position per "
          "frame, in the file's own coordinates",
          ""},
         {"out", "FILE.glb",
          "write the model with everything it had plus one animation, a key per frame: the "
          "rotations of the moved body bone and of every spring joint, the swaying body's "
          "translation, the mouth's morph weights",
          ""},
         {"png", "DIR",
          "draw the chains' tips over time into DIR as springs.png and springs.svg: x, y and z "
          "less the first frame's, a line per chain, and the moved bone's motion beside them",
          ""}},
        RunAvatar};
}

}  // namespace tools
