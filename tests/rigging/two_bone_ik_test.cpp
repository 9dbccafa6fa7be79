// TwoBoneIKJob on real chains: reaching, straightening, bend axes with and without a hint, weights,
// pass-through, the order of the three writes, the half-turn cases of the swing, and which handle
// resolutions the record keeps.
#include <cmath>
#include <limits>

#include "rig_fixture.h"

namespace rigtest {
namespace {

using engine::math::Dot;
using engine::math::Inverse;
using engine::math::Length;
using engine::math::Rotate;
using engine::math::Subtract;

// A zero-length input gives non-finite components, since nothing guards the division.
Vector3 Unit(Vector3 v) {
    const float length = Length(v);
    return {v.x / length, v.y / length, v.z / length};
}
// The part of p - a perpendicular to the line from a through t.
Vector3 OffLine(Vector3 p, Vector3 a, Vector3 t) {
    // Projects ap onto the unit line direction n and subtracts that part. Example: p = (1,1,0), a
    // = origin, t = (2,0,0) gives n = (1,0,0), along = 1, and the result (0,1,0).
    const Vector3 n = Unit(Subtract(t, a)), ap = Subtract(p, a);
    const float along = Dot(ap, n);
    return {ap.x - n.x * along, ap.y - n.y * along, ap.z - n.z * along};
}

using TwoBoneIK = RigTest;

TEST_F(TwoBoneIK, ReachesAReachableTargetKeepingBoneLengthsAndTakesTheTargetRotation) {
    Rig rig;
    const auto ik = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
    ASSERT_FALSE(ik.raised);

    const Vector3 root = ik.Position(rig, rig.rootBinding), mid = ik.Position(rig, rig.midBinding),
                  tip = ik.Position(rig, rig.tipBinding);
    // The tip must reach the target within 1e-4.
    EXPECT_LT(Distance(tip, rig.scene.Position(rig.target)), 1e-4f);
    // Both bones keep their unit length through the solve.
    EXPECT_NEAR(Distance(root, mid), 1.0f, 1e-5f);
    EXPECT_NEAR(Distance(mid, tip), 1.0f, 1e-5f);
    EXPECT_LT(Distance(root, rig.scene.Position(rig.root)), 1e-6f);  // the root only turns
    // The tip's world rotation is the target's rotation, within 1e-5.
    ExpectSameRotation(ik.Rotation(rig, rig.tipBinding), rig.scene.Rotation(rig.target), 1e-5f);
    // A single blend weight of 1 is recorded.
    EXPECT_EQ(ik.blendWeights, std::vector<float>{1.0f});
}

TEST_F(TwoBoneIK, WritesMidThenRootThenTipAndTheHintTurnsTheRootOnceMore) {
    for (const float hintWeight : {0.0f, 1.0f}) {
        Rig rig;
        rig.SetWeights(1.0f, 1.0f, 1.0f, hintWeight);
        const auto ik = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
        const int32_t root = rig.Index(rig.rootBinding), mid = rig.Index(rig.midBinding),
                      tip = rig.Index(rig.tipBinding);
        // With a hint weight above zero the root rotation is written twice: once by the bend and
        // once by the hint step. The order is mid, root, root, tip against mid, root, tip without
        // a hint.
        const std::vector<int32_t> expected = hintWeight > 0
                                                  ? std::vector<int32_t>{mid, root, root, tip}
                                                  : std::vector<int32_t>{mid, root, tip};
        EXPECT_EQ(ik.TransformWrites(), expected) << "hint weight " << hintWeight;
        // None of the rotation writes goes through the mask.
        for (const Access& write : ik.AccessesOf(S::TransformStreamHandle_SetRotation))
            EXPECT_FALSE(write.useMask);
    }
}

TEST_F(TwoBoneIK, StraightensTheChainTowardATargetBeyondReach) {
    RigShape shape;
    // This target is farther from the root than the two unit bones can reach.
    shape.target = {3.0f, 0.5f, -1.0f};
    Rig rig(shape);
    const auto ik = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
    ASSERT_FALSE(ik.raised);

    const Vector3 root = ik.Position(rig, rig.rootBinding), mid = ik.Position(rig, rig.midBinding),
                  tip = ik.Position(rig, rig.tipBinding);
    const Vector3 toTarget = Unit(Subtract(rig.scene.Position(rig.target), root));
    // Both the tip and the mid joint lie on the line from the root toward the target.
    ExpectNear(Unit(Subtract(tip, root)), toTarget, 1e-4f);
    ExpectNear(Unit(Subtract(mid, root)), toTarget, 1e-4f);
    // The chain is fully straightened, to the sum of its bone lengths, 1 + 1 = 2.
    EXPECT_NEAR(Distance(root, tip), 2.0f, 1e-4f);
}

// A straight chain along the hips' x axis with the target on its line.
RigShape StraightChain(Vector3 hint) {
    RigShape shape;
    shape.mid = {1.0f, 0.0f, 0.0f};
    shape.tip = {1.0f, 0.0f, 0.0f};
    // At 1.5 the target is closer than the chain's reach of 2, so the chain must bend. Because the
    // chain is straight, it defines no bend plane of its own.
    shape.target = {1.5f, 0.0f, 0.0f};
    shape.hint = hint;
    return shape;
}

TEST_F(TwoBoneIK, StraightChainWithoutHintBendsAboutTheUpAxis) {
    Rig rig(StraightChain({0.0f, 0.0f, 1.0f}));
    rig.SetWeights(1.0f, 1.0f, 1.0f, 0.0f);  // a valid hint without weight is no hint
    const auto ik = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
    ASSERT_FALSE(ik.raised);

    EXPECT_LT(Distance(ik.Position(rig, rig.tipBinding), rig.scene.Position(rig.target)), 1e-4f);
    // Bending about +y moves the mid joint within the horizontal plane to the hips' +z side.
    const Quaternion hipsInverse = Inverse(rig.shape.hipsRotation);
    // The mid position is taken into hips space by removing the hips position and then the hips
    // rotation.
    const Vector3 mid =
        Rotate(hipsInverse, Subtract(ik.Position(rig, rig.midBinding), rig.shape.hipsPosition));
    EXPECT_NEAR(mid.y, 0.0f, 1e-5f);
    // With unit bones and the target 1.5 away, the mid joint sits sqrt(1 − 0.75²) ≈ 0.661 off the
    // line. That clears 0.5 with room to spare.
    EXPECT_GT(mid.z, 0.5f);
    // With a hint weight of 0 the hint's scene position is never read.
    EXPECT_EQ(Engine::Get().recorder().ServiceCalls(S::TransformSceneHandle_GetPosition),
              0u);  // hint never read
}

TEST_F(TwoBoneIK, MidJointBendsTowardTheHint) {
    struct Case {
        const char* name;
        RigShape shape;
    };
    RigShape bent;  // bent chain whose plane the hint step turns: the hint lies below it
    bent.hint = {0.6f, -1.0f, 0.2f};
    const Case cases[] = {
        {"straight chain: the bend axis comes from the hint", StraightChain({1.0f, 1.0f, 0.0f})},
        {"bent chain: the hint step turns the bend plane", bent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.shape);
        const auto ik = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
        ASSERT_FALSE(ik.raised);
        const Vector3 root = ik.Position(rig, rig.rootBinding),
                      target = rig.scene.Position(rig.target);
        EXPECT_LT(Distance(ik.Position(rig, rig.tipBinding), target), 1e-4f);
        // Compares only the sideways offsets from the root-to-target line. A dot product above
        // 0.9999 (about 0.8°) puts the mid joint on the hint's side, in the hint's plane.
        const Vector3 midSide = Unit(OffLine(ik.Position(rig, rig.midBinding), root, target));
        const Vector3 hintSide = Unit(OffLine(rig.scene.Position(rig.hint), root, target));
        EXPECT_GT(Dot(midSide, hintSide), 0.9999f);
    }
}

TEST_F(TwoBoneIK, WeightNotAboveZeroPassesTheChainThroughAndReadsNothingElse) {
    // NaN is included because it fails the weight > 0 test just as 0 and −1 do.
    for (const float weight : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(weight);
        Rig rig;
        rig.SetWeights(weight, 1.0f, 1.0f, 1.0f);
        const auto ik = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
        ASSERT_FALSE(ik.raised);
        // The resulting pose must be byte-equal to a fresh stream state of the skeleton, so the
        // chain passes through unchanged.
        EXPECT_TRUE(
            SameBytes(PoseFloats(*ik.state), PoseFloats(AnimationStreamState(rig.skeleton))));
        const int32_t root = rig.Index(rig.rootBinding), mid = rig.Index(rig.midBinding),
                      tip = rig.Index(rig.tipBinding);
        // Root, mid and tip are each written once, through SetLocalTRS without the mask.
        EXPECT_EQ(ik.TransformWrites(), (std::vector<int32_t>{root, mid, tip}));
        for (const Access& write : ik.AccessesOf(S::TransformStreamHandle_SetLocalTRS))
            EXPECT_FALSE(write.useMask);
        for (int32_t i : {root, mid, tip}) EXPECT_TRUE(ik.state->Written(i));
        // Only one property float is read; the three weight properties are left unread.
        EXPECT_EQ(ik.AccessesOf(S::PropertyStreamHandle_GetFloat).size(), 1u);
        EXPECT_TRUE(ik.blendWeights.empty());
    }
}

TEST_F(TwoBoneIK, SolverWeightsAreTheJobWeightTimesEachWeightProperty) {
    // (w 0.5, properties 1) and (w 1, properties 0.5) both give 0.5 for position, rotation and
    // hint.
    Rig rig;
    rig.SetWeights(0.5f, 1.0f, 1.0f, 1.0f);
    const auto halfJob = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
    rig.SetWeights(1.0f, 0.5f, 0.5f, 0.5f);
    const auto halfProperties = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
    // Both ways of halving must give byte-equal poses.
    EXPECT_TRUE(SameBytes(PoseFloats(*halfJob.state), PoseFloats(*halfProperties.state)));
    EXPECT_EQ(halfJob.blendWeights, std::vector<float>{0.5f});

    // Position weight 0.5: the tip goes half way to the target.
    const Vector3 tip = rig.scene.Position(rig.tip), target = rig.scene.Position(rig.target);
    // The midpoint between the tip's rest position and the target.
    const Vector3 halfWay{(tip.x + target.x) / 2, (tip.y + target.y) / 2, (tip.z + target.z) / 2};
    EXPECT_LT(Distance(halfJob.Position(rig, rig.tipBinding), halfWay), 1e-4f);

    // A different hint weight alone changes the result.
    rig.SetWeights(1.0f, 0.5f, 0.5f, 1.0f);
    const auto fullHint = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
    // Raising only the hint weight from 0.5 to 1 must give a different pose.
    EXPECT_FALSE(SameBytes(PoseFloats(*halfJob.state), PoseFloats(*fullHint.state)));
}

TEST_F(TwoBoneIK, SwingBetweenAgreeingOrOppositeDirections) {
    struct Case {
        const char* name;
        Vector3 bone;    // both bones, along one axis
        Vector3 target;  // under hips
        uint64_t angleAxisCalls;
        Quaternion rootRotation;
    };
    const Case cases[] = {
        {"same direction: identity without the engine", {1, 0, 0}, {2, 0, 0}, 0, kIdentity},
        {"(0,0,1) to (0,0,-1): half turn about from x right = y",
         {0, 0, 1},
         {0, 0, -2},
         1,
         AboutAxis(180, {0, 1, 0})},
        {"(1,0,0) to (-1,0,0): from x right is zero, so about from x up = z",
         {1, 0, 0},
         {-2, 0, 0},
         1,
         AboutAxis(180, {0, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigShape shape;
        // With identity hips the target and bone directions are world directions.
        shape.hipsRotation = kIdentity;
        shape.mid = c.bone;
        shape.tip = c.bone;
        shape.target = c.target;
        Rig rig(shape);
        // Position weight 1, rotation and hint weight 0, so the root rotation comes from the swing
        // alone.
        rig.SetWeights(1.0f, 1.0f, 0.0f, 0.0f);
        // Counters are cleared so that the AngleAxis count covers only the single evaluation
        // below.
        Engine::Get().recorder().ResetServiceCalls();
        // Only one variant runs here, so the call count is not doubled.
        const auto ik = Evaluate(ids::TwoBoneIKJob, Variant::Sse2, rig, rig.TwoBoneIK());
        ASSERT_FALSE(ik.raised);
        EXPECT_EQ(Engine::Get().recorder().ServiceCalls(S::Quaternion_AngleAxis), c.angleAxisCalls);
        ExpectSameRotation(ik.Rotation(rig, rig.rootBinding), c.rootRotation, 1e-6f);
        EXPECT_LT(Distance(ik.Position(rig, rig.tipBinding), rig.scene.Position(rig.target)),
                  1e-5f);
        // A second run that checks only that both variants agree on these edge cases; its result
        // is not used.
        EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
    }
}

TEST_F(TwoBoneIK, ZeroLengthBoneIsNotBentAndStaysFinite) {
    RigShape shape;
    shape.mid = {0.0f, 0.0f, 0.0f};
    Rig rig(shape);
    const auto ik = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
    ASSERT_FALSE(ik.raised);
    for (float value : PoseFloats(*ik.state)) EXPECT_TRUE(std::isfinite(value));
    // A zero-length mid bone leaves the mid joint unbent, with an identity local rotation.
    ExpectSameRotation(ik.state->LocalRotation(rig.Index(rig.midBinding)), kIdentity, 1e-6f);
    const Vector3 root = ik.Position(rig, rig.rootBinding);
    // The tip still points from the root toward the target.
    ExpectNear(Unit(Subtract(ik.Position(rig, rig.tipBinding), root)),
               Unit(Subtract(rig.scene.Position(rig.target), root)), 1e-5f);
}

TEST_F(TwoBoneIK, KeepsTheResolutionOfTheWeightHandlesOnly) {
    Rig rig;
    jobcore::rigging::TwoBoneIKJob job = rig.TwoBoneIK();
    // The hint gets a new binding, so this handle is resolved along with the others.
    job.hint = rig.skeleton.ReadOnlyStreamHandle(rig.skeleton.BindTransform(rig.hint));
    rig.skeleton.UnbindTransform(rig.spareBinding);  // every binding moves up one place
    rig.skeleton.UnbindProperty(rig.spareProperty);

    const auto ik = EvaluateBoth(ids::TwoBoneIKJob, rig, job);
    ASSERT_FALSE(ik.raised);
    // Only the three weight property handles are stored back, now equal to the skeleton's current
    // handles.
    EXPECT_TRUE(SameBytes(ik.job.positionWeight, rig.skeleton.PropertyHandle(rig.positionWeight)));
    EXPECT_TRUE(SameBytes(ik.job.rotationWeight, rig.skeleton.PropertyHandle(rig.rotationWeight)));
    EXPECT_TRUE(SameBytes(ik.job.hintWeight, rig.skeleton.PropertyHandle(rig.hintWeight)));
    // Every other handle in the returned job keeps the bytes it was given.
    EXPECT_TRUE(SameBytes(ik.job.weight, job.weight));
    EXPECT_TRUE(SameBytes(ik.job.root, job.root));
    EXPECT_TRUE(SameBytes(ik.job.mid, job.mid));
    EXPECT_TRUE(SameBytes(ik.job.tip, job.tip));
    EXPECT_TRUE(SameBytes(ik.job.target, job.target));
    EXPECT_TRUE(SameBytes(ik.job.hint, job.hint));
    // The copies were resolved, so the right transforms moved: the tip reached the target.
    EXPECT_LT(Distance(ik.Position(rig, rig.tipBinding), rig.scene.Position(rig.target)), 1e-4f);
    // Each copy is resolved once and then used as resolved.
    EXPECT_EQ(ik.AccessesOf(S::PropertyStreamHandle_Resolve).size(), 4u);
    EXPECT_EQ(ik.AccessesOf(S::TransformStreamHandle_Resolve).size(), 5u);
}

TEST_F(TwoBoneIK, AFailingHintReadKeepsTheWritesMadeBeforeIt) {
    // A hint bound in the stream whose binding is gone: IsValid does not resolve, so the hint
    // counts, and its first read (in the hint step, the chain being bent) raises.
    Rig rig;
    const int32_t hintBinding = rig.skeleton.BindTransform(rig.hint);
    jobcore::rigging::TwoBoneIKJob job = rig.TwoBoneIK();
    job.hint = rig.skeleton.ReadOnlyStreamHandle(hintBinding);
    // The handle stays valid to IsValid, but the binding it names is gone, so resolving it fails.
    rig.skeleton.UnbindTransform(hintBinding);

    const auto ik = EvaluateBoth(ids::TwoBoneIKJob, rig, job);
    ASSERT_TRUE(ik.raised);
    EXPECT_EQ(ik.raised->first, "System.InvalidOperationException");
    EXPECT_EQ(ik.raised->second, "The TransformStreamHandle cannot be resolved.");
    // Only mid and root were written before the hint read raised; the tip write never happens.
    EXPECT_EQ(ik.TransformWrites(),
              (std::vector<int32_t>{rig.Index(rig.midBinding), rig.Index(rig.rootBinding)}));
}

}  // namespace
}  // namespace rigtest
