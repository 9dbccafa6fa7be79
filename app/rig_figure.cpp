/*
 * Builds a one-panel figure from an ArmReach: per frame, hand-to-target and target-to-shoulder
 * distances on a log y axis. A marker sits at the arm's reach, and a note is added when some
 * distance had to be raised to the drawable floor.
 */
#include "app/rig_figure.h"

#include <algorithm>
#include <cstdio>

namespace app {

Figure ArmReachFigure(const ArmReach& arm, double radius) {
    Figure figure;
    char title[160];
    std::snprintf(title, sizeof title,
                  "Two-bone IK: hand to target over %zu frames (target circle radius %.3g m)",
                  arm.handToTarget.size(), radius);
    figure.title = title;
    // The upper bound is at least 1, so the axis keeps a nonzero range. With one frame it runs
    // from 0 to max(1, 0) = 1, and with five frames from 0 to 4.
    figure.x = {"frame", 0, std::max<double>(1, static_cast<double>(arm.handToTarget.size()) - 1)};
    figure.x.integer = true;
    figure.height = 560;

    Panel panel;
    panel.y.label = "distance (m)";
    panel.y.log = true;
    LineSeries hand, target;
    hand.name = "hand to target";
    target.name = "target to shoulder";
    hand.colour = 0xd62728;
    target.colour = 0x1f77b4;
    bool floored = false;
    for (size_t frame = 0; frame < arm.handToTarget.size(); ++frame) {
        hand.x.push_back(static_cast<double>(frame));
        // Records whether any value was raised. A hand exactly on its target (0 m) is drawn at
        // 1e-9.
        floored |= arm.handToTarget[frame] < kSmallestDrawnDistance;
        hand.y.push_back(std::max(arm.handToTarget[frame], kSmallestDrawnDistance));
        target.x.push_back(static_cast<double>(frame));
        // shoulderToTarget is read by the same frame index, so it must hold at least as many
        // values as handToTarget.
        target.y.push_back(arm.shoulderToTarget[frame]);
    }
    panel.lines = {std::move(target), std::move(hand)};
    char reach[64];
    std::snprintf(reach, sizeof reach, "arm's reach %.3g m", arm.reach);
    panel.markers.push_back({arm.reach, reach, 0x2ca02c});
    if (floored) panel.notes.push_back("a hand on its target is drawn at 1 nm");
    figure.panels.push_back(std::move(panel));
    return figure;
}

}  // namespace app
