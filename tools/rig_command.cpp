// jobcore-run rig: an IK target circles in front of an arm for N frames; prints how far the hand
// stays from it, and draws it per frame (--png).
#include <cstdio>

#include "app/arm_reach.h"
#include "app/output_file.h"
#include "app/rig_figure.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace tools {

namespace {

int RunRig(const CommandLine& commandLine) {
    // The command reads only named options.
    if (!commandLine.positional().empty()) throw UsageError("rig takes no file arguments");
    const int frames = static_cast<int>(commandLine.Integer("frames", 1, 1000000));
    const double radius = commandLine.Number("radius", 0.0, 10.0);
    // The --png folder is checked before the solve so that a bad folder fails at once. It is
    // created only after the solve.
    if (commandLine.Has("png")) app::CheckOutputFolder(commandLine.Text("png"), "--png");
    Progress progress("solving", frames);
    // The solver reports its frame count as it goes, and the count drives the progress line.
    const app::ArmReach arm =
        app::SolveArmReach(frames, radius, [&](long done) { progress.Update(done); });
    std::printf(
        "frames                     %d (target on a circle of radius %.3f, arm reach %.3f)\n",
        frames, radius, arm.reach);
    // Each group's line is printed only when some frames fell in it, so a radius that is always in
    // reach or always beyond prints one line.
    if (arm.framesInReach > 0)
        std::printf("hand to target, in reach   mean %.3g  max %.3g  (%d frames)\n",
                    arm.meanInReach, arm.maxInReach, arm.framesInReach);
    if (arm.framesBeyond > 0)
        std::printf(
            "hand to target, beyond     mean %.3g  max %.3g  (%d frames, the arm straightens "
            "toward it)\n",
            arm.meanBeyond, arm.maxBeyond, arm.framesBeyond);
    if (commandLine.Has("png")) {
        const std::string folder = commandLine.Text("png");
        app::CreateOutputFolder(folder, "--png");
        // Every path that WriteFigureFiles returns is printed, one per line.
        for (const std::string& path :
             app::WriteFigureFiles(app::ArmReachFigure(arm, radius), folder, folder, "rig"))
            std::printf("wrote                      %s\n", path.c_str());
    }
    return 0;
}

}  // namespace

// The option defaults here must lie within the ranges RunRig asks for: frames 1 to 1000000 and
// radius 0 to 10.
Command RigCommand() {
    return {"rig",
            "",
            "move an IK target around an arm for N frames, solving the arm with the two-bone IK "
            "job each frame; "
            "print how far the hand stays from the target",
            {{"frames", "N", "frames", "240"},
             {"radius", "METRES", "radius of the target's circle", "0.2"},
             {"png", "DIR",
              "draw the hand's distance to the target per frame (log axis, metres) with the "
              "target's distance from the shoulder and the arm's reach, into DIR as rig.png and "
              "rig.svg",
              ""}},
            RunRig};
}

}  // namespace tools
