// The figure of spring bones in motion: where each chain's tip is over time, in metres, against
// the body's own motion.
#pragma once

#include <string>
#include <vector>

#include "app/figure.h"
#include "app/spring_simulation.h"
#include "math/types.h"

namespace app {

// Something followed over the frames: its name and its world position in each.
struct PositionTrack {
    std::string name;
    std::vector<jobcore::Vector3> positions;
};

// Three stacked panels (x, y, z) over time: every tip's coordinate less its first frame's, a line
// per chain named in the legend, over the body's drawn the same way (dashed, black). times: seconds
// of each frame.
Figure SpringFigure(const std::string& title, const std::vector<double>& times,
                    const std::vector<PositionTrack>& tips, const PositionTrack& body);

// The first synthetic avatar of a spring simulation followed over its frames: its chains' tips and
// its hips. Of a long run it keeps every n-th frame, at most kMostFrames of them.
class SpringTrace {
  public:
    static constexpr int kMostFrames = 20000;

    SpringTrace(const SpringSimulation& simulation, int frames);
    // Frame `frame` of the run, at `seconds`.
    void Record(const SpringSimulation& simulation, int frame, double seconds);
    // The figure, titled after the model ("VRM 1.0").
    Figure Drawn(const std::string& model) const;

  private:
    int stride_;
    std::vector<double> times_;
    std::vector<PositionTrack> tips_;
    PositionTrack hips_;
};

}  // namespace app
