// The host's animation side on its own: resolution by binding across bindings versions, world
// values of a stream over the scene hierarchy, the mask, the stream record, and the float transfers
// that resolve their handle arrays themselves.
#include <stdexcept>

#include "engine/services.h"
#include "rig_fixture.h"

namespace rigtest {
namespace {

using AnimationHost = RigTest;

TEST_F(AnimationHost, HandlesResolveByBindingForTheStreamsVersion) {
    engine::Scene& scene = Engine::Get().scene();
    Skeleton skeleton(scene);
    // A skeleton with nothing bound reports kUnboundVersion.
    EXPECT_EQ(skeleton.bindingsVersion(), Skeleton::kUnboundVersion);
    const int32_t sceneA = scene.Create(), sceneB = scene.Create();
    const int32_t a = skeleton.BindTransform(sceneA), b = skeleton.BindTransform(sceneB);
    const int32_t weight = skeleton.BindProperty(PropertyType::Float, 0.5f);
    const int32_t flag = skeleton.BindProperty(PropertyType::Bool, 1.0f);
    // Both handles are taken before any unbinding and so carry the version current at that point.
    jobcore::TransformStreamHandle handleA = skeleton.StreamHandle(a),
                                   handleB = skeleton.StreamHandle(b);
    jobcore::PropertyStreamHandle handleFlag = skeleton.PropertyHandle(flag);
    // b is the second transform bound, so its handle has stream index 1.
    EXPECT_EQ(handleB.streamIndex, 1);
    EXPECT_EQ(handleFlag.boundType, 6);

    // The test expects these two unbinds to move the version two past the one handleA was made at.
    skeleton.UnbindTransform(a);
    skeleton.UnbindProperty(weight);
    AnimationStreamState state(skeleton);
    EXPECT_EQ(state.bindingsVersion(), handleA.bindingsVersion + 2);
    // Resolving updates the handle in place. Its version catches up, and b's stream index falls
    // from 1 to 0 because a, bound before it, is gone.
    state.Resolve(handleB);
    EXPECT_EQ(handleB.bindingsVersion, state.bindingsVersion());
    EXPECT_EQ(handleB.streamIndex, 0);
    state.Resolve(handleA);
    // An unbound transform resolves to stream index -1 but keeps its binding index.
    EXPECT_EQ(handleA.streamIndex, -1);
    EXPECT_EQ(handleA.bindingIndex, a);
    // With the bound type cleared, resolution writes 6 back. Flag's value index becomes 0 because
    // the weight property bound before it is gone.
    handleFlag.boundType = 0;
    state.Resolve(handleFlag);
    EXPECT_EQ(handleFlag.valueIndex, 0);
    EXPECT_EQ(handleFlag.boundType, 6);
    EXPECT_THROW(skeleton.BindTransform(sceneB), std::invalid_argument);  // bound once only
}

TEST_F(AnimationHost, StreamWorldValuesFollowTheStreamAndTheSceneAbove) {
    Rig rig;
    AnimationStreamState state(rig.skeleton);
    const int32_t root = rig.Index(rig.rootBinding), tip = rig.Index(rig.tipBinding);
    // At first the stream holds the scene's pose; hips, outside the stream, still moves the chain.
    ExpectNear(state.Position(tip), rig.scene.Position(rig.tip), 1e-6f);
    ExpectSameRotation(state.Rotation(tip), rig.scene.Rotation(rig.tip), 1e-6f);

    // A world rotation written to the root turns the chain in the stream only.
    const Quaternion turn = AboutAxis(90.0f, {0, 0, 1});
    // Left-multiplying applies the turn in world space to the root's current world rotation.
    state.SetRotation(root, engine::math::Multiply(turn, state.Rotation(root)), false);
    // The expected tip is the root position plus the turn applied to the tip's offset from the
    // root.
    const Vector3 pivot = state.Position(root), before = rig.scene.Position(rig.tip);
    const Vector3 offset =
        engine::math::Rotate(turn, {before.x - pivot.x, before.y - pivot.y, before.z - pivot.z});
    const Vector3 expected{pivot.x + offset.x, pivot.y + offset.y, pivot.z + offset.z};
    ExpectNear(state.Position(tip), expected, 1e-5f);
    // The scene keeps its old pose until ApplyToScene copies the stream into it.
    EXPECT_GT(Distance(rig.scene.Position(rig.tip), expected), 0.5f);
    state.ApplyToScene();
    ExpectNear(rig.scene.Position(rig.tip), expected, 1e-5f);

    // World position and rotation written together read back.
    const Vector3 position{3.0f, -1.0f, 2.0f};
    const Quaternion rotation = AboutAxis(45.0f, {1, 2, 3});
    state.SetGlobalTR(tip, position, rotation, false);
    ExpectNear(state.Position(tip), position, 1e-5f);
    ExpectSameRotation(state.Rotation(tip), rotation, 1e-5f);
}

TEST_F(AnimationHost, MaskedWritesAreIgnoredOnlyWhenTheMaskIsUsed) {
    Rig rig;
    AnimationStreamState state(rig.skeleton);
    const int32_t driven = rig.Index(rig.drivenBinding);
    // Taking driven out of the mask does not mark it written.
    state.SetInMask(driven, false);
    EXPECT_FALSE(state.Written(driven));
    // With the mask in use (last argument true), driven is reported as written but keeps its local
    // position. With false, the same write lands despite the mask.
    state.SetLocalTRS(driven, {1, 2, 3}, kIdentity, {1, 1, 1}, true);
    EXPECT_TRUE(state.Written(driven));
    ExpectNear(state.LocalPosition(driven), rig.shape.driven, 0.0f);
    state.SetLocalTRS(driven, {1, 2, 3}, kIdentity, {1, 1, 1}, false);
    ExpectNear(state.LocalPosition(driven), {1, 2, 3}, 0.0f);
}

TEST_F(AnimationHost, RecordAndFloatTransfers) {
    Rig rig;
    AnimationStreamState state(rig.skeleton);
    // The record carries the bindings version and the pointers that Of uses to find its state
    // again.
    AnimationStream record = state.record();
    EXPECT_EQ(record.bindingsVersion, rig.skeleton.bindingsVersion());
    for (void* pointer : record.pointers) EXPECT_NE(pointer, nullptr);
    EXPECT_EQ(&AnimationStreamState::Of(&record), &state);
    AnimationStream foreign = record;
    foreign.bindingsVersion += 1;
    // A record whose version differs from its state's is refused with logic_error.
    EXPECT_THROW(AnimationStreamState::Of(&foreign), std::logic_error);

    // The transfers resolve stale handles in place and refuse ones never created.
    jobcore::PropertyStreamHandle handles[2] = {rig.skeleton.PropertyHandle(rig.weight),
                                                rig.skeleton.PropertyHandle(rig.spareProperty)};
    // Both handles are made stale, one by its value index and one by an older version, so each
    // transfer has to resolve them.
    handles[0].valueIndex = -1;
    handles[1].bindingsVersion -= 1;
    float values[2] = {0.25f, 0.75f};
    engine::service::WriteStreamFloats(&record, handles, values, 2, 1);
    EXPECT_EQ(state.Value(rig.skeleton.ValueIndexOf(rig.weight)), 0.25f);
    const jobcore::PropertyStreamHandle current = rig.skeleton.PropertyHandle(rig.spareProperty);
    // The stale handle is rewritten in place until it matches a freshly made one byte for byte.
    EXPECT_EQ(std::memcmp(&handles[1], &current, sizeof current), 0);
    float read[2] = {};
    engine::service::ReadStreamFloats(&record, handles, read, 2);
    EXPECT_EQ(read[1], 0.75f);
    // The read is recorded as an access of two values.
    EXPECT_TRUE(state.accesses().back() == (Access{S::ReadStreamFloats, -1, 2, false}));
    // Version 0 marks a handle never created, which resolution refuses with invalid_argument.
    handles[0].bindingsVersion = 0;
    EXPECT_THROW(engine::service::ReadStreamFloats(&record, handles, read, 2),
                 std::invalid_argument);
}

}  // namespace
}  // namespace rigtest
