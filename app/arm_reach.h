// An arm (shoulder, elbow, hand) reaching for a target that circles in front of it, solved each
// frame by the two-bone IK job on an animation stream of the engine's scene.
#pragma once

#include <functional>
#include <vector>

namespace app {

struct ArmReach {
    double reach = 0;  // upper arm plus forearm
    // Distance from the hand to the target over the frames whose target is within reach, and
    // over those beyond it (where the arm straightens toward the target).
    int framesInReach = 0, framesBeyond = 0;
    double meanInReach = 0, maxInReach = 0, meanBeyond = 0, maxBeyond = 0;
    // Per frame: how far the hand is from the target, and the target from the shoulder.
    std::vector<double> handToTarget, shoulderToTarget;
};

// progress, when given, hears the number of frames solved so far.
ArmReach SolveArmReach(int frames, double radius, const std::function<void(long)>& progress = {});

}  // namespace app
