// The rig the constraint tests build in the engine's scene, and the runner that evaluates a job on
// it under both processor variants.
//
// Scene: hips (not animated) carries an arm chain root → mid → tip, an IK target, a pose-override
// driven transform and a spare transform, all bound in the skeleton, and a hint and an override
// source that stay in the scene. The skeleton binds a spare transform and a spare property first,
// so a test can unbind them to move every later binding up one place (a new bindings version that
// handles must resolve again).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/animation.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "rigging/rig_records.h"
#include "support/value_checks.h"

namespace rigtest {

using engine::AnimationStreamState;
using engine::Engine;
using engine::PropertyType;
using engine::Skeleton;
using engine::Variant;
using jobcore::AnimationStream;
using jobcore::Quaternion;
using jobcore::S;
using jobcore::Vector3;
using testing_support::Distance;
using testing_support::ExpectNear;
using testing_support::ExpectSameRotation;
using testing_support::SameBytes;
using Access = AnimationStreamState::Access;

namespace ids = engine::ids;

inline Quaternion AboutAxis(float degrees, Vector3 axis) {
    return engine::math::AngleAxis(degrees, axis);
}
inline constexpr Quaternion kIdentity{0, 0, 0, 1};

// Local positions and rotations of the rig (target, hint, source and driven under hips).
struct RigShape {
    Vector3 hipsPosition{0.5f, 1.0f, -0.25f};
    Quaternion hipsRotation = AboutAxis(30.0f, {0, 1, 0});
    Vector3 mid{0.0f, 1.0f, 0.0f};  // under root
    Vector3 tip{1.0f, 0.0f, 0.0f};  // under mid
    Vector3 target{1.2f, 0.4f, 0.5f};
    Quaternion targetRotation = AboutAxis(40.0f, {1, 0, 1});
    Vector3 hint{0.0f, 0.0f, 1.0f};
    Vector3 source{0.3f, -0.2f, 0.7f};
    Quaternion sourceRotation = AboutAxis(50.0f, {0, 1, 1});
    Vector3 driven{-0.4f, 0.6f, 0.2f};
    Quaternion drivenRotation = AboutAxis(-35.0f, {1, 1, 0});
};

struct Rig {
    explicit Rig(const RigShape& shape = {});

    // A stream handle of the current version, and the stream index of a binding.
    jobcore::TransformStreamHandle Handle(int32_t binding) const {
        return skeleton.StreamHandle(binding);
    }
    int32_t Index(int32_t binding) const { return skeleton.StreamIndexOf(binding); }
    void SetWeights(float overall, float position, float rotation, float hint);

    // Root, mid and tip from the stream, the target through the stream, the hint from the scene.
    jobcore::rigging::TwoBoneIKJob TwoBoneIK() const;
    // Driven from the stream, the source from the scene, space and space rotation from cache.
    jobcore::rigging::PoseOverrideJob PoseOverride();

    engine::Scene& scene;
    Skeleton skeleton;
    RigShape shape;
    // Scene transforms.
    int32_t hips, spare, root, mid, tip, target, hint, source, driven;
    // Transform bindings.
    int32_t spareBinding, rootBinding, midBinding, tipBinding, targetBinding, drivenBinding;
    // Property bindings.
    int32_t spareProperty, weight, positionWeight, rotationWeight, hintWeight;
    int32_t position[3], rotation[3];
    int32_t boolProperty;
    // The pose-override cache: the space mode at 0, the space-change rotation at 1 .. 4.
    std::vector<float> cache{1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
};

inline Rig::Rig(const RigShape& s) : scene(Engine::Get().scene()), skeleton(scene), shape(s) {
    hips = scene.Create(engine::Scene::kNoParent, s.hipsPosition, s.hipsRotation);
    spare = scene.Create(hips, {0.0f, -1.0f, 0.0f});
    root = scene.Create(hips);
    mid = scene.Create(root, s.mid);
    tip = scene.Create(mid, s.tip);
    target = scene.Create(hips, s.target, s.targetRotation);
    hint = scene.Create(hips, s.hint);
    source = scene.Create(hips, s.source, s.sourceRotation, {1.5f, 1.5f, 1.5f});
    driven = scene.Create(hips, s.driven, s.drivenRotation, {2.0f, 1.0f, 0.5f});

    spareBinding = skeleton.BindTransform(spare);
    rootBinding = skeleton.BindTransform(root);
    midBinding = skeleton.BindTransform(mid);
    tipBinding = skeleton.BindTransform(tip);
    targetBinding = skeleton.BindTransform(target);
    drivenBinding = skeleton.BindTransform(driven);

    spareProperty = skeleton.BindProperty(PropertyType::Float, 7.0f);
    weight = skeleton.BindProperty(PropertyType::Float, 1.0f);
    positionWeight = skeleton.BindProperty(PropertyType::Float, 1.0f);
    rotationWeight = skeleton.BindProperty(PropertyType::Float, 1.0f);
    hintWeight = skeleton.BindProperty(PropertyType::Float, 1.0f);
    for (int axis = 0; axis < 3; ++axis)
        position[axis] = skeleton.BindProperty(PropertyType::Float);
    for (int axis = 0; axis < 3; ++axis)
        rotation[axis] = skeleton.BindProperty(PropertyType::Float);
    boolProperty = skeleton.BindProperty(PropertyType::Bool, 1.0f);
}

inline void Rig::SetWeights(float overall, float positionW, float rotationW, float hintW) {
    skeleton.SetPropertyValue(weight, overall);
    skeleton.SetPropertyValue(positionWeight, positionW);
    skeleton.SetPropertyValue(rotationWeight, rotationW);
    skeleton.SetPropertyValue(hintWeight, hintW);
}

inline jobcore::rigging::TwoBoneIKJob Rig::TwoBoneIK() const {
    jobcore::rigging::TwoBoneIKJob job{};
    job.root = Handle(rootBinding);
    job.mid = Handle(midBinding);
    job.tip = Handle(tipBinding);
    job.hint = skeleton.ReadOnlySceneHandle(hint);
    job.target = skeleton.ReadOnlyStreamHandle(targetBinding);
    job.targetOffset = {{0.0f, 0.0f, 0.0f}, kIdentity};
    job.positionWeight = skeleton.PropertyHandle(positionWeight);
    job.rotationWeight = skeleton.PropertyHandle(rotationWeight);
    job.hintWeight = skeleton.PropertyHandle(hintWeight);
    job.weight = skeleton.PropertyHandle(weight);
    return job;
}

inline jobcore::rigging::PoseOverrideJob Rig::PoseOverride() {
    jobcore::rigging::PoseOverrideJob job{};
    job.driven = Handle(drivenBinding);
    job.source = skeleton.ReadOnlySceneHandle(source);
    job.sourceOffset = {{0.0f, 0.0f, 0.0f}, kIdentity};
    std::memset(job.schedulerData, 0xA5, sizeof job.schedulerData);
    job.spaceIndex = 0;
    job.spaceRotationIndex = 1;
    for (int axis = 0; axis < 3; ++axis) {
        job.position[axis] = skeleton.PropertyHandle(position[axis]);
        job.rotation[axis] = skeleton.PropertyHandle(rotation[axis]);
    }
    job.positionWeight = skeleton.PropertyHandle(positionWeight);
    job.rotationWeight = skeleton.PropertyHandle(rotationWeight);
    job.cache = {cache.data(), static_cast<int32_t>(cache.size()), jobcore::kAllocatorPersistent};
    job.weight = skeleton.PropertyHandle(weight);
    return job;
}

// One evaluation of a job: the record and the stream state afterwards, what was raised, and the
// weights handed to the engine's rotation blend.
template <class Job>
struct Evaluation {
    Job job;
    std::unique_ptr<AnimationStreamState> state;
    std::optional<std::pair<std::string, std::string>> raised;  // type, message
    std::vector<float> blendWeights;

    // World position and rotation of a bound transform in the stream.
    Vector3 Position(const Rig& rig, int32_t binding) const {
        return state->Position(rig.Index(binding));
    }
    Quaternion Rotation(const Rig& rig, int32_t binding) const {
        return state->Rotation(rig.Index(binding));
    }
    // The accesses of one service, in order.
    std::vector<Access> AccessesOf(jobcore::ServiceId service) const {
        std::vector<Access> found;
        for (const Access& access : state->accesses())
            if (access.service == service) found.push_back(access);
        return found;
    }
    // The stream indices written, in order, by the services that write transforms.
    std::vector<int32_t> TransformWrites() const {
        std::vector<int32_t> written;
        for (const Access& access : state->accesses())
            if (access.service == S::TransformStreamHandle_SetRotation ||
                access.service == S::TransformStreamHandle_SetLocalTRS ||
                access.service == S::TransformStreamHandle_SetGlobalTR)
                written.push_back(access.index);
        return written;
    }
};

// Runs the job on a new stream of the rig's skeleton with one variant. adjust may change the
// stream record first.
template <class Job>
Evaluation<Job> Evaluate(const engine::AnimationJobEntryPoint<Job>& id, Variant variant, Rig& rig,
                         const Job& job, const std::function<void(AnimationStream&)>& adjust = {}) {
    Engine& engine = Engine::Get();
    Evaluation<Job> evaluation{job, std::make_unique<AnimationStreamState>(rig.skeleton), {}, {}};
    AnimationStream stream = evaluation.state->record();
    if (adjust) adjust(stream);
    engine.recorder().ClearBlendWeights();
    try {
        engine.RunAnimationJob(id, evaluation.job, stream, 1, variant);
    } catch (const engine::KernelAbort& abort) {
        evaluation.raised = std::make_pair(abort.type(), abort.message());
    }
    evaluation.blendWeights = engine.recorder().blendWeights();
    return evaluation;
}

// The local poses of the stream's transforms, then (withValues) its property values.
inline std::vector<float> PoseFloats(const AnimationStreamState& state, bool withValues = false) {
    std::vector<float> floats;
    for (int32_t i = 0; i < state.transformCount(); ++i) {
        const Vector3 p = state.LocalPosition(i), s = state.LocalScale(i);
        const Quaternion r = state.LocalRotation(i);
        floats.insert(floats.end(), {p.x, p.y, p.z, r.x, r.y, r.z, r.w, s.x, s.y, s.z});
    }
    for (int32_t i = 0; withValues && i < state.valueCount(); ++i) floats.push_back(state.Value(i));
    return floats;
}

// Evaluates the job with both variants on streams of the same rig; they must agree bit for bit in
// the record, the stream, the accesses, the error and the blend weights. Returns the AVX2 one.
template <class Job>
Evaluation<Job> EvaluateBoth(const engine::AnimationJobEntryPoint<Job>& id, Rig& rig,
                             const Job& job,
                             const std::function<void(AnimationStream&)>& adjust = {}) {
    Evaluation<Job> avx2 = Evaluate(id, Variant::Avx2, rig, job, adjust);
    Evaluation<Job> sse2 = Evaluate(id, Variant::Sse2, rig, job, adjust);
    EXPECT_EQ(std::memcmp(&avx2.job, &sse2.job, sizeof(Job)), 0) << "job records differ";
    EXPECT_TRUE(SameBytes(PoseFloats(*avx2.state, true), PoseFloats(*sse2.state, true)))
        << "streams differ";
    EXPECT_TRUE(avx2.state->accesses() == sse2.state->accesses()) << "accesses differ";
    EXPECT_EQ(avx2.raised, sse2.raised);
    EXPECT_TRUE(SameBytes(avx2.blendWeights, sse2.blendWeights)) << "blend weights differ";
    return avx2;
}

// Every test starts from an empty scene.
class RigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Engine::Get().scene().Clear();
        Engine::Get().recorder().ResetServiceCalls();
    }
};

}  // namespace rigtest
