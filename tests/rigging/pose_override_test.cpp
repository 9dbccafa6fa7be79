// PoseOverrideJob: the override pose from a source or from explicit values, blended in World, Local
// and Relative space; the space mode read from the cache; pass-through; kept resolutions.
#include <cmath>
#include <limits>

#include "rig_fixture.h"

namespace rigtest {
namespace {

using engine::math::FromEulerRadians;
using engine::math::Inverse;
using engine::math::Lerp;
using engine::math::Multiply;
using engine::math::Rotate;

// This is a component-wise sum. Together with Rotate it builds the expected positions, for example
// the offset translation plus the rotated source position.
Vector3 Plus(Vector3 a, Vector3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
// This is an unclamped linear blend: w 0 gives from, w 1 gives to. From (-0.4,0.6,0.2) to (1,2,3)
// with w 0.25 gives (-0.05,0.95,0.9). Callers that can pass weights above 1 clamp w first.
Vector3 Toward(Vector3 from, Vector3 to, float w) {
    return {from.x + (to.x - from.x) * w, from.y + (to.y - from.y) * w,
            from.z + (to.z - from.z) * w};
}

// This converts degrees to radians for FromEulerRadians. For example, 90 degrees becomes kPi/2.
constexpr float kPi = 3.14159265358979f;

// A source that IsValid rejects: the job takes the explicit position and Euler angles (degrees).
void UseExplicitPose(Rig& rig, jobcore::rigging::PoseOverrideJob& job, Vector3 position,
                     Vector3 degrees) {
    // Clearing created makes the job read its pose from the six properties set below, not from the
    // scene transform. The position and Euler-degree values land there.
    job.source.sceneHandle.created = 0;
    const float p[3] = {position.x, position.y, position.z},
                r[3] = {degrees.x, degrees.y, degrees.z};
    // Each axis goes into the skeleton property that Rig::PoseOverride bound to job.position[axis]
    // and job.rotation[axis]. The job reads these values through those handles.
    for (int axis = 0; axis < 3; ++axis) {
        rig.skeleton.SetPropertyValue(rig.position[axis], p[axis]);
        rig.skeleton.SetPropertyValue(rig.rotation[axis], r[axis]);
    }
}

using PoseOverride = RigTest;

// The default cache holds 1 at index 0, which selects Local space. So the driven transform's local
// TRS is written once with SetLocalTRS.
TEST_F(PoseOverride, ExplicitPoseInLocalSpace) {
    struct Case {
        float positionWeight, rotationWeight;
    };
    // Weight 3 blends the position fully but reaches the engine's rotation blend as 3.
    for (const Case c : {Case{1.0f, 1.0f}, Case{0.25f, 0.0f}, Case{3.0f, 3.0f}}) {
        SCOPED_TRACE(c.positionWeight);
        Rig rig;
        // The arguments are overall weight 1, the case's position and rotation weights, and hint
        // weight 0.
        rig.SetWeights(1.0f, c.positionWeight, c.rotationWeight, 0.0f);
        jobcore::rigging::PoseOverrideJob job = rig.PoseOverride();
        UseExplicitPose(rig, job, {1.0f, 2.0f, 3.0f}, {90.0f, 0.0f, 0.0f});
        // EvaluateBoth runs the AVX2 and SSE2 variants and expects them to agree bit for bit. It
        // returns the AVX2 result.
        const auto result = EvaluateBoth(ids::PoseOverrideJob, rig, job);
        // ASSERT returns from the whole test body, so an abort here also skips the remaining
        // cases.
        ASSERT_FALSE(result.raised);

        const int32_t driven = rig.Index(rig.drivenBinding);
        // FromEulerRadians is checked against 90 degrees about X, so the expected rotation follows
        // the same Euler convention the job applies to the explicit degrees.
        const Quaternion overrideRotation = FromEulerRadians({kPi / 2, 0.0f, 0.0f});
        ExpectSameRotation(overrideRotation, AboutAxis(90.0f, {1, 0, 0}), 1e-6f);
        // The position weight is clamped to 1 here, because weight 3 must land exactly on (1,2,3)
        // and not overshoot.
        ExpectNear(result.state->LocalPosition(driven),
                   Toward(rig.shape.driven, {1.0f, 2.0f, 3.0f}, std::fmin(c.positionWeight, 1.0f)),
                   1e-6f);
        // With rotation weight 0, this expects the driven rotation unchanged.
        ExpectSameRotation(result.state->LocalRotation(driven),
                           Lerp(rig.shape.drivenRotation, overrideRotation, c.rotationWeight),
                           1e-6f);
        // The scale must stay at the driven transform's created scale, bit for bit. Only position
        // and rotation are overridden.
        const Vector3 scale = result.state->LocalScale(driven);
        EXPECT_TRUE(SameBytes(scale, Vector3{2.0f, 1.0f, 0.5f}));
        // Exactly one blend call is expected, and it receives the raw rotation weight.
        EXPECT_EQ(result.blendWeights, std::vector<float>{c.rotationWeight});
        EXPECT_EQ(result.TransformWrites(), std::vector<int32_t>{driven});
        EXPECT_FALSE(result.AccessesOf(S::TransformStreamHandle_SetLocalTRS).at(0).useMask);
    }
}

// Cache index 0 holds 0, which selects World space. Indices 1 to 4 hold the space-change rotation
// c, here 90 degrees about Z.
TEST_F(PoseOverride, WorldSpaceFollowsTheSourceThroughOffsetAndSpaceRotation) {
    for (const float positionWeight : {1.0f, 0.5f}) {
        SCOPED_TRACE(positionWeight);
        Rig rig;
        rig.SetWeights(1.0f, positionWeight, 1.0f, 0.0f);
        const Quaternion c = AboutAxis(90.0f, {0, 0, 1});
        rig.cache = {0.0f, c.x, c.y, c.z, c.w};
        jobcore::rigging::PoseOverrideJob job = rig.PoseOverride();
        job.sourceOffset = {{0.1f, 0.2f, 0.3f}, AboutAxis(30.0f, {1, 0, 0})};
        const auto result = EvaluateBoth(ids::PoseOverrideJob, rig, job);
        ASSERT_FALSE(result.raised);

        // The source's local pose, through the offset, into the space of c.
        const Quaternion ic = Inverse(c), offset = job.sourceOffset.rotation;
        // The rotation is c's inverse times the offset-rotated source rotation times c, which
        // re-expresses the source rotation in c's frame.
        const Vector3 overridePosition =
            Rotate(ic, Plus(job.sourceOffset.translation, Rotate(offset, rig.shape.source)));
        const Quaternion overrideRotation =
            Multiply(Multiply(ic, Multiply(offset, rig.shape.sourceRotation)), c);
        // Position blends from the driven transform's world position with the position weight.
        // Rotation weight is 1, so the override rotation is expected in full.
        ExpectNear(result.Position(rig, rig.drivenBinding),
                   Toward(rig.scene.Position(rig.driven), overridePosition, positionWeight), 1e-5f);
        ExpectSameRotation(result.Rotation(rig, rig.drivenBinding), overrideRotation, 1e-5f);
        EXPECT_EQ(result.TransformWrites(), std::vector<int32_t>{rig.Index(rig.drivenBinding)});
        // World space writes through SetGlobalTR, once, without a mask.
        EXPECT_FALSE(result.AccessesOf(S::TransformStreamHandle_SetGlobalTR).at(0).useMask);
        // Rig::PoseOverride fills schedulerData with 0xA5, so the job must leave every byte
        // untouched.
        for (uint8_t byte : result.job.schedulerData) EXPECT_EQ(byte, 0xA5);
    }
}

TEST_F(PoseOverride, RelativeSpaceMovesTheLocalPoseByTheOverridePose) {
    struct Case {
        const char* name;
        Vector3 position, degrees;
        bool positionUnchanged;
    };
    const Case cases[] = {
        {"identity override: position rewritten unchanged, rotation blended with itself",
         {0, 0, 0},
         {0, 0, 0},
         true},
        {"moved and turned", {1.0f, 0.0f, 0.0f}, {0.0f, 90.0f, 0.0f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // A space value of 2 selects Relative. The weights stay at 1 as bound, so the override
        // applies in full.
        rig.cache[0] = 2.0f;
        jobcore::rigging::PoseOverrideJob job = rig.PoseOverride();
        UseExplicitPose(rig, job, c.position, c.degrees);
        const auto result = EvaluateBoth(ids::PoseOverrideJob, rig, job);
        ASSERT_FALSE(result.raised);

        const int32_t driven = rig.Index(rig.drivenBinding);
        const Vector3 lP = rig.shape.driven;
        const Quaternion lR = rig.shape.drivenRotation;
        const Quaternion overrideRotation = FromEulerRadians(
            {c.degrees.x * kPi / 180, c.degrees.y * kPi / 180, c.degrees.z * kPi / 180});
        // In the identity case, the position must come back byte-identical, not just within
        // tolerance.
        if (c.positionUnchanged) EXPECT_TRUE(SameBytes(result.state->LocalPosition(driven), lP));
        // The expected position is the local position plus the override translation rotated by the
        // local rotation. The expected rotation is the local rotation times the override rotation.
        ExpectNear(result.state->LocalPosition(driven), Plus(lP, Rotate(lR, c.position)), 1e-6f);
        ExpectSameRotation(result.state->LocalRotation(driven), Multiply(lR, overrideRotation),
                           1e-6f);
        // This expects one blend call with weight 1, the bound default rotation weight.
        EXPECT_EQ(result.blendWeights, std::vector<float>{1.0f});
    }
}

TEST_F(PoseOverride, SpaceModeIsTheCacheValueTruncatedTowardZero) {
    // The enumerators are listed in the order of the cache values 0, 1 and 2. None stands for
    // every other value.
    enum class Space { World, Local, Relative, None };
    struct Case {
        float value;
        Space space;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {{-0.5f, Space::World}, {1.99f, Space::Local}, {2.9f, Space::Relative},
                          {3.0f, Space::None},   {-1.0f, Space::None},  {nan, Space::None},
                          {3e9f, Space::None}};
    const Vector3 overridePosition{1.0f, 2.0f, 3.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Rig rig;
        rig.cache[0] = c.value;
        jobcore::rigging::PoseOverrideJob job = rig.PoseOverride();
        UseExplicitPose(rig, job, overridePosition, {0, 0, 0});
        const auto result = EvaluateBoth(ids::PoseOverrideJob, rig, job);
        ASSERT_FALSE(result.raised);

        const int32_t driven = rig.Index(rig.drivenBinding);
        const size_t globalWrites = result.AccessesOf(S::TransformStreamHandle_SetGlobalTR).size();
        const size_t localWrites = result.AccessesOf(S::TransformStreamHandle_SetLocalTRS).size();
        switch (c.space) {
            case Space::World:
                EXPECT_EQ(globalWrites, 1u);
                // The default space rotation in the cache is the identity and the weights are 1,
                // so the world position must equal the override position.
                ExpectNear(result.Position(rig, rig.drivenBinding), overridePosition, 1e-5f);
                break;
            case Space::Local:
                EXPECT_EQ(localWrites, 1u);
                ExpectNear(result.state->LocalPosition(driven), overridePosition, 1e-6f);
                break;
            case Space::Relative:
                EXPECT_EQ(localWrites, 1u);
                ExpectNear(
                    result.state->LocalPosition(driven),
                    Plus(rig.shape.driven, Rotate(rig.shape.drivenRotation, overridePosition)),
                    1e-6f);
                break;
            // With no space selected, the job writes nothing. The whole stream pose must match a
            // fresh stream state bit for bit.
            case Space::None:
                EXPECT_TRUE(result.TransformWrites().empty());
                EXPECT_TRUE(SameBytes(PoseFloats(*result.state),
                                      PoseFloats(AnimationStreamState(rig.skeleton))));
                break;
        }
    }
}

// Both 0 and NaN fail a "greater than zero" test. In each case the driven transform is only read
// and written back.
TEST_F(PoseOverride, WeightNotAboveZeroOnlyPassesTheDrivenTransformThrough) {
    for (const float weight : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(weight);
        Rig rig;
        rig.skeleton.SetPropertyValue(rig.weight, weight);
        const auto result = EvaluateBoth(ids::PoseOverrideJob, rig, rig.PoseOverride());
        ASSERT_FALSE(result.raised);
        const int32_t driven = rig.Index(rig.drivenBinding);
        // This is the complete access list: the weight read, one local TRS read, and one local TRS
        // write. The job makes no cache, source or other property reads.
        const std::vector<Access> expected = {
            {S::PropertyStreamHandle_GetFloat, rig.skeleton.ValueIndexOf(rig.weight), 1, false},
            {S::TransformStreamHandle_GetLocalTRS, driven, 1, false},
            {S::TransformStreamHandle_SetLocalTRS, driven, 1, false},
        };
        EXPECT_TRUE(result.state->accesses() == expected);
        // The driven transform counts as written even though its pose is unchanged.
        EXPECT_TRUE(result.state->Written(driven));
        EXPECT_TRUE(
            SameBytes(PoseFloats(*result.state), PoseFloats(AnimationStreamState(rig.skeleton))));
    }
}

TEST_F(PoseOverride, KeepsTheResolutionOfEveryHandleButTheWeight) {
    for (const bool explicitPose : {false, true}) {
        SCOPED_TRACE(explicitPose ? "explicit pose" : "source through the stream");
        Rig rig;
        // The source is bound as a transform so it can also be read through the stream.
        const int32_t sourceBinding = rig.skeleton.BindTransform(rig.source);
        jobcore::rigging::PoseOverrideJob job = rig.PoseOverride();
        job.source = rig.skeleton.ReadOnlyStreamHandle(sourceBinding);
        job.source.streamHandle.streamIndex =
            -1;  // still valid: IsValid does not look at the index
        if (explicitPose) {
            job.source.usesStream = 0;  // the scene path, on a handle never created
            UseExplicitPose(rig, job, {1, 2, 3}, {0, 0, 0});
        }
        // The unresolved handles are copied before unbinding, so the test can tell which handles
        // the job rewrote.
        const jobcore::rigging::PoseOverrideJob before = job;
        rig.skeleton.UnbindTransform(rig.spareBinding);  // every binding moves up one place
        rig.skeleton.UnbindProperty(rig.spareProperty);

        const auto result = EvaluateBoth(ids::PoseOverrideJob, rig, job);
        ASSERT_FALSE(result.raised);
        const Skeleton& skeleton = rig.skeleton;
        // The driven handle and both blend-weight handles must come back resolved to the current
        // bindings version.
        EXPECT_TRUE(SameBytes(result.job.driven, skeleton.StreamHandle(rig.drivenBinding)));
        EXPECT_TRUE(
            SameBytes(result.job.positionWeight, skeleton.PropertyHandle(rig.positionWeight)));
        EXPECT_TRUE(
            SameBytes(result.job.rotationWeight, skeleton.PropertyHandle(rig.rotationWeight)));
        // The weight handle is left exactly as passed in.
        EXPECT_TRUE(SameBytes(result.job.weight, before.weight));
        // The explicit position and rotation handles are resolved only when the pose comes from
        // them. With a valid source, they stay as they were.
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_TRUE(SameBytes(result.job.position[axis],
                                  explicitPose ? skeleton.PropertyHandle(rig.position[axis])
                                               : before.position[axis]));
            EXPECT_TRUE(SameBytes(result.job.rotation[axis],
                                  explicitPose ? skeleton.PropertyHandle(rig.rotation[axis])
                                               : before.rotation[axis]));
        }
        if (explicitPose) {
            EXPECT_TRUE(SameBytes(result.job.source, before.source));  // IsValid resolves nothing
        } else {
            // The source handle is resolved to the current version, which replaces the -1 stream
            // index.
            EXPECT_TRUE(
                SameBytes(result.job.source.streamHandle, skeleton.StreamHandle(sourceBinding)));
            // Local space, identity offset and space rotation: the driven transform takes the
            // source's local position, read from the resolved stream index.
            ExpectNear(result.state->LocalPosition(rig.Index(rig.drivenBinding)), rig.shape.source,
                       1e-6f);
        }
    }
}

}  // namespace
}  // namespace rigtest
