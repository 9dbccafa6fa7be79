// jobcore-run rig: an arm (shoulder, elbow, hand) reaching for a target that circles in front of
// it, solved each frame by the two-bone IK job on an animation stream; prints how far the hand
// stays from the target.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/animation.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "rigging/rig_records.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace tools {

namespace {

constexpr const char* kTwoBoneIK = "0c96fb01b070c5126b22b8685cc3e444";

struct Distance {
    double sum = 0, max = 0;
    int count = 0;
    void Add(double d) {
        sum += d;
        max = std::max(max, d);
        ++count;
    }
};

double Between(jobcore::Vector3 a, jobcore::Vector3 b) {
    return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) + double(a.z - b.z) * (a.z - b.z));
}

int RunRig(const CommandLine& commandLine) {
    if (!commandLine.positional().empty()) throw UsageError("rig takes no file arguments");
    const int frames = static_cast<int>(commandLine.Integer("frames", 1, 1000000));
    const double radius = commandLine.Number("radius", 0.0, 10.0);

    engine::Engine& engine = engine::Engine::Get();
    engine::Scene& scene = engine.scene();
    scene.Clear();
    // Upper arm 0.3 and forearm 0.25 along x, slightly bent; the target circles around a point
    // 0.4 in front of the shoulder; the hint sits behind the elbow.
    const int32_t body = scene.Create(engine::Scene::kNoParent, {0, 1.4f, 0});
    const int32_t shoulder = scene.Create(body, {0.2f, 0, 0});
    const int32_t elbow = scene.Create(shoulder, {0.3f, 0, 0}, engine::math::AngleAxis(-20, {0, 1, 0}));
    const int32_t hand = scene.Create(elbow, {0.25f, 0, 0});
    const int32_t target = scene.Create(body);
    const int32_t hint = scene.Create(body, {0.4f, 0, -0.5f});

    engine::Skeleton skeleton(scene);
    const int32_t rootBinding = skeleton.BindTransform(shoulder);
    const int32_t midBinding = skeleton.BindTransform(elbow);
    const int32_t tipBinding = skeleton.BindTransform(hand);
    const int32_t targetBinding = skeleton.BindTransform(target);
    auto weightProperty = [&] { return skeleton.PropertyHandle(skeleton.BindProperty(engine::PropertyType::Float, 1.0f)); };
    jobcore::TwoBoneIKJob job{};
    job.positionWeight = weightProperty();
    job.rotationWeight = weightProperty();
    job.hintWeight = weightProperty();
    job.weight = weightProperty();
    job.root = skeleton.StreamHandle(rootBinding);
    job.mid = skeleton.StreamHandle(midBinding);
    job.tip = skeleton.StreamHandle(tipBinding);
    job.hint = skeleton.ReadOnlySceneHandle(hint);
    job.target = skeleton.ReadOnlyStreamHandle(targetBinding);
    job.targetOffset = {{0, 0, 0}, {0, 0, 0, 1}};

    const double reach = 0.3 + 0.25;
    Distance reachable, beyond;
    {
        Progress progress("solving", frames);
        for (int frame = 0; frame < frames; ++frame) {
            const double angle = 2 * M_PI * frame / std::max(1, std::min(frames, 120));
            const jobcore::Vector3 offset{0.4f, static_cast<float>(radius * std::sin(angle)),
                                          static_cast<float>(radius * std::cos(angle))};
            scene.SetLocalPosition(target, {0.2f + offset.x, offset.y, offset.z});
            engine::AnimationStreamState state(skeleton);  // this frame's pose, from the scene
            jobcore::AnimationStream stream = state.record();
            engine.RunAnimationJob(kTwoBoneIK, job, stream);
            const double distance = Between(state.Position(skeleton.StreamIndexOf(tipBinding)), scene.Position(target));
            (Between(scene.Position(shoulder), scene.Position(target)) <= reach ? reachable : beyond).Add(distance);
            progress.Update(frame + 1);
        }
    }
    std::printf("frames                     %d (target on a circle of radius %.3f, arm reach %.3f)\n", frames, radius, reach);
    if (reachable.count > 0)
        std::printf("hand to target, in reach   mean %.3g  max %.3g  (%d frames)\n", reachable.sum / reachable.count,
                    reachable.max, reachable.count);
    if (beyond.count > 0)
        std::printf("hand to target, beyond     mean %.3g  max %.3g  (%d frames, the arm straightens toward it)\n",
                    beyond.sum / beyond.count, beyond.max, beyond.count);
    return 0;
}

}  // namespace

Command RigCommand() {
    return {"rig",
            "",
            "move an IK target around an arm for N frames, solving the arm with the two-bone IK job each frame; "
            "print how far the hand stays from the target",
            {{"frames", "N", "frames", "240"}, {"radius", "METRES", "radius of the target's circle", "0.2"}},
            RunRig};
}

}  // namespace tools
