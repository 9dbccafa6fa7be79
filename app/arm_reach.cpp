/*
 * Builds a fixed test arm in the engine's scene and runs the two-bone IK job once per frame while
 * the target moves around a circle. Each frame takes a fresh stream state from the scene, solves
 * it, and records how far the solved hand ends up from the target. The frames are split by whether
 * the target lies within the arm's reach, with a mean and a maximum for each group.
 */
#include "app/arm_reach.h"

#include <algorithm>
#include <cmath>

#include "engine/animation.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "rigging/rig_records.h"

namespace app {

namespace {

// The difference is taken in double so that small distances keep their precision.
double Between(jobcore::Vector3 a, jobcore::Vector3 b) {
    const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

ArmReach SolveArmReach(int frames, double radius, const std::function<void(long)>& progress) {
    engine::Engine& engine = engine::Engine::Get();
    engine::Scene& scene = engine.scene();
    scene.Clear();
    // Upper arm 0.3 and forearm 0.25 along x, slightly bent; the target circles around a point 0.4
    // in front of the shoulder; the hint sits behind the elbow.
    const int32_t body = scene.Create(engine::Scene::kNoParent, {0, 1.4f, 0});
    const int32_t shoulder = scene.Create(body, {0.2f, 0, 0});
    const int32_t elbow =
        scene.Create(shoulder, {0.3f, 0, 0}, engine::math::AngleAxis(-20, {0, 1, 0}));
    const int32_t hand = scene.Create(elbow, {0.25f, 0, 0});
    const int32_t target = scene.Create(body);
    const int32_t hint = scene.Create(body, {0.4f, 0, -0.5f});

    engine::Skeleton skeleton(scene);
    const int32_t rootBinding = skeleton.BindTransform(shoulder);
    const int32_t midBinding = skeleton.BindTransform(elbow);
    const int32_t tipBinding = skeleton.BindTransform(hand);
    const int32_t targetBinding = skeleton.BindTransform(target);
    // Each call binds its own float property at 1.0, so every weight of the job has a separate
    // handle.
    auto fullWeight = [&] {
        return skeleton.PropertyHandle(skeleton.BindProperty(engine::PropertyType::Float, 1.0f));
    };
    jobcore::rigging::TwoBoneIKJob job{};
    job.positionWeight = fullWeight();
    job.rotationWeight = fullWeight();
    job.hintWeight = fullWeight();
    job.weight = fullWeight();
    job.root = skeleton.StreamHandle(rootBinding);
    job.mid = skeleton.StreamHandle(midBinding);
    job.tip = skeleton.StreamHandle(tipBinding);
    // The hint is read straight from the scene, while the target is read from the bound stream.
    job.hint = skeleton.ReadOnlySceneHandle(hint);
    job.target = skeleton.ReadOnlyStreamHandle(targetBinding);
    job.targetOffset = {{0, 0, 0}, {0, 0, 0, 1}};

    ArmReach result;
    // The sum of the bone lengths, 0.55.
    result.reach = 0.3 + 0.25;
    for (int frame = 0; frame < frames; ++frame) {
        // The divisor is capped at 120, so one lap takes 120 frames at most: 300 frames make 2.5
        // laps, and 60 frames make one.
        const double angle = 2 * M_PI * frame / std::max(1, std::min(frames, 120));
        scene.SetLocalPosition(target, {0.6f, static_cast<float>(radius * std::sin(angle)),
                                        static_cast<float>(radius * std::cos(angle))});
        // The state is rebuilt each frame so that it picks up the target position just set.
        engine::AnimationStreamState state(skeleton);  // this frame's pose, from the scene
        jobcore::AnimationStream stream = state.record();
        engine.RunAnimationJob(engine::ids::TwoBoneIKJob, job, stream);
        const double distance =
            Between(state.Position(skeleton.StreamIndexOf(tipBinding)), scene.Position(target));
        // While the shoulder stays where it was created, this is sqrt(0.4² + radius²), the same
        // every frame: a radius of 0.3 gives 0.5, within reach.
        const double fromShoulder = Between(scene.Position(shoulder), scene.Position(target));
        result.handToTarget.push_back(distance);
        result.shoulderToTarget.push_back(fromShoulder);
        if (fromShoulder <= result.reach) {
            ++result.framesInReach;
            result.meanInReach += distance;
            result.maxInReach = std::max(result.maxInReach, distance);
        } else {
            ++result.framesBeyond;
            result.meanBeyond += distance;
            result.maxBeyond = std::max(result.maxBeyond, distance);
        }
        if (progress) progress(frame + 1);
    }
    // Until this point the means hold sums; a group with no frames keeps 0.
    if (result.framesInReach > 0) result.meanInReach /= result.framesInReach;
    if (result.framesBeyond > 0) result.meanBeyond /= result.framesBeyond;
    return result;
}

}  // namespace app
