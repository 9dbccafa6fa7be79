/*
 * Builds the spring-bone figure and gathers its data. SpringTrace is made from a SpringSimulation,
 * taking one track per chain of its first avatar plus one for the hips. Record then samples tip
 * and hip positions on one frame in every stride_. Drawn passes the gathered times and tracks to
 * SpringFigure, which draws each coordinate as a displacement from its first frame, in three
 * stacked panels.
 */
#include "app/spring_figure.h"

#include <algorithm>

namespace app {

Figure SpringFigure(const std::string& title, const std::vector<double>& times,
                    const std::vector<PositionTrack>& tips, const PositionTrack& body) {
    Figure figure;
    figure.title = title;
    figure.x.label = "time (s)";
    // With no frames the x range is left unset; otherwise it runs from the first recorded time to
    // the last.
    if (!times.empty()) figure.x.min = times.front(), figure.x.max = times.back();
    figure.height = 820;
    static const char* const kAxes[3] = {"x", "y", "z"};
    // A coordinate of a track less its first frame's, frame by frame.
    const auto displacement = [&](const PositionTrack& track, int axis, bool named) {
        LineSeries line;
        if (named) line.name = track.name;
        line.x = times;
        // The coordinate is read as the axis-th float from x, so x, y and z must lie next to each
        // other. An empty track has no first frame, and zero is used instead.
        const float first = track.positions.empty() ? 0.0f : (&track.positions[0].x)[axis];
        for (const jobcore::Vector3& p : track.positions)
            line.y.push_back(double{(&p.x)[axis]} - first);
        // A track with fewer positions than there are times is drawn only over its own frames: 100
        // times and 98 positions give 98 points.
        line.x.resize(line.y.size());
        return line;
    };
    for (int axis = 0; axis < 3; ++axis) {
        Panel panel;
        panel.y.label = std::string(kAxes[axis]) + " \u2212 " + kAxes[axis] + "\u2080 (m)";
        // The legend once, beside the first panel: the colours are the same in all three.
        const bool named = axis == 0;
        // The body first, underneath: chains that move with it exactly stay visible over it.
        LineSeries moved = displacement(body, axis, named);
        moved.colour = 0x000000;
        moved.dashed = true;
        moved.width = 2.2;
        panel.lines.push_back(std::move(moved));
        for (size_t k = 0; k < tips.size(); ++k) {
            LineSeries line = displacement(tips[k], axis, named);
            line.colour = SeriesColour(k);
            line.width = 1.2;
            panel.lines.push_back(std::move(line));
        }
        figure.panels.push_back(std::move(panel));
    }
    return figure;
}

SpringTrace::SpringTrace(const SpringSimulation& simulation, int frames)
    : stride_(std::max(1, (frames + kMostFrames - 1) / kMostFrames)),
      hips_{"hips (the body's sway)", {}} {
    // Tracks follow the ChainNames order, hair then skirt, which is also the ChainTips order, so
    // Record can pair them by index.
    for (std::string& name : simulation.ChainNames()) tips_.push_back({std::move(name), {}});
}

void SpringTrace::Record(const SpringSimulation& simulation, int frame, double seconds) {
    // Frame 0 is always kept, and so is every frame that is a multiple of the stride.
    if (frame % stride_ != 0) return;
    times_.push_back(seconds);
    const std::vector<jobcore::Vector3> tips = simulation.ChainTips();
    // Only indices present in both lists are filled, so a count mismatch shortens the pairing
    // instead of overrunning.
    for (size_t k = 0; k < tips_.size() && k < tips.size(); ++k)
        tips_[k].positions.push_back(tips[k]);
    hips_.positions.push_back(simulation.HipsPosition());
}

Figure SpringTrace::Drawn(const std::string& model) const {
    return SpringFigure("Spring bones (" + model + ", synthetic avatar): " +
                            std::to_string(tips_.size()) + " chain tips as the body sways",
                        times_, tips_, hips_);
}

}  // namespace app
