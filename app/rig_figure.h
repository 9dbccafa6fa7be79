// The figure of an arm reaching for a target: per frame, how far the hand stays from the target
// and how far the target is from the shoulder, on a log axis in metres, with the arm's reach.
#pragma once

#include "app/arm_reach.h"
#include "app/figure.h"

namespace app {

// Distances below this are drawn at it: a log axis has no place for 0.
constexpr double kSmallestDrawnDistance = 1e-9;

// radius: the target's circle, for the title.
Figure ArmReachFigure(const ArmReach& arm, double radius);

}  // namespace app
