// RigSyncSceneToStreamJob: scene transforms and floats copied into the stream, member weights
// scaled by their group, the checks of every float transfer in order, skipped scene handles and
// stored resolutions.
#include <functional>
#include <limits>

#include "scene_sync_rig.h"

namespace rigtest {
namespace {

// Both variants on copies of the same arrays; they must agree bit for bit. Returns the AVX2 one.
SyncEvaluation EvaluateSyncBoth(SyncRig& rig, const SyncArrays& arrays,
                                const EditRecord& edit = {}) {
    SyncEvaluation avx2 = EvaluateSync(Variant::Avx2, rig, arrays, edit);
    SyncEvaluation sse2 = EvaluateSync(Variant::Sse2, rig, arrays, edit);
    // Byte comparison rather than float equality, so a signed zero or a NaN that one variant
    // produces and the other does not still counts as a difference.
    EXPECT_TRUE(avx2.arrays.Bytes() == sse2.arrays.Bytes()) << "arrays differ";
    EXPECT_TRUE(SameBytes(PoseFloats(*avx2.state, true), PoseFloats(*sse2.state, true)))
        << "streams differ";
    // The full recorded access lists must match as well, so both variants make the same engine
    // calls, with the same arguments and in the same order, not just reach the same values.
    EXPECT_TRUE(avx2.state->accesses() == sse2.state->accesses()) << "accesses differ";
    // Both must raise the same exception type and message, or both raise nothing.
    EXPECT_EQ(avx2.raised, sse2.raised);
    return avx2;
}

// The float transfers made, in order: service, count, mask flag.
std::vector<Access> Transfers(const AnimationStreamState& state) {
    std::vector<Access> transfers;
    // Only the three float-transfer services are kept, in recorded order. Transform writes and
    // handle resolutions are dropped so the expected lists below stay short.
    for (const Access& access : state.accesses())
        if (access.service == S::ReadSceneFloats || access.service == S::ReadStreamFloats ||
            access.service == S::WriteStreamFloats)
            transfers.push_back(access);
    return transfers;
}

// Gives the stream index of each SetLocalTRS call in call order, and checks along the way that
// every one of these writes went through the mask.
std::vector<int32_t> LocalWrites(const AnimationStreamState& state) {
    std::vector<int32_t> written;
    for (const Access& access : state.accesses())
        if (access.service == S::TransformStreamHandle_SetLocalTRS) {
            EXPECT_TRUE(access.useMask);
            written.push_back(access.index);
        }
    return written;
}

// Exact byte equality of position, rotation and scale with no tolerance, so the stream must hold
// an unmodified copy of the scene transform's local values.
bool SameLocalPose(const AnimationStreamState& state, int32_t streamIndex,
                   const engine::Scene& scene, int32_t transform) {
    const Vector3 p = state.LocalPosition(streamIndex), s = state.LocalScale(streamIndex);
    const Quaternion r = state.LocalRotation(streamIndex);
    const Vector3 sp = scene.LocalPosition(transform), ss = scene.LocalScale(transform);
    const Quaternion sr = scene.LocalRotation(transform);
    return SameBytes(p, sp) && SameBytes(r, sr) && SameBytes(s, ss);
}

using SceneToStreamSync = RigTest;

TEST_F(SceneToStreamSync, CopiesTheSceneAndWritesMemberWeightsScaledByTheirGroup) {
    struct Case {
        std::vector<float> groupWeights, groupFactors, memberWeights, expected;
    };
    // The expected output is each member weight times its group's weight times that group's
    // factor, with the first two members in group 0 and the last three in group 1. Second case:
    // 1·0.5·2 = 1, 0.5·0.5·2 = 0.5, 1·1·0.25 = 0.25, 2·1·0.25 = 0.5, 4·1·0.25 = 1.
    const Case cases[] = {
        {{1.0f, 0.5f}, {1.0f, 1.0f}, {1, 1, 1, 1, 1}, {1.0f, 1.0f, 0.5f, 0.5f, 0.5f}},
        {{0.5f, 1.0f},
         {2.0f, 0.25f},
         {1.0f, 0.5f, 1.0f, 2.0f, 4.0f},
         {1.0f, 0.5f, 0.25f, 0.5f, 1.0f}},
    };
    for (const Case& c : cases) {
        SyncRig rig;
        const SyncArrays arrays = rig.Arrays(c.groupWeights, c.groupFactors, c.memberWeights);
        const SyncEvaluation sync = EvaluateSyncBoth(rig, arrays);
        ASSERT_FALSE(sync.raised);
        const AnimationStreamState& state = *sync.state;

        // The first three bindings are the synced transforms, and their stream indices come from
        // the skeleton rather than being assumed.
        for (int32_t i = 0; i < 3; ++i) {
            const int32_t streamIndex = rig.skeleton.StreamIndexOf(rig.bindings[i]);
            EXPECT_TRUE(SameLocalPose(state, streamIndex, rig.scene, rig.transforms[i])) << i;
        }
        // The three transform copies land at stream indices 1, 2 and 3, in that order.
        EXPECT_EQ(LocalWrites(state), (std::vector<int32_t>{1, 2, 3}));

        std::vector<float> synced, written;
        for (int32_t binding : rig.propertyBindings)
            synced.push_back(rig.StreamValue(state, binding));
        for (int32_t binding : rig.memberOutputs)
            written.push_back(rig.StreamValue(state, binding));
        // The property bindings hold the two plain floats 0.25 and -3, then the group weights,
        // then the member weights, all copied from the scene unchanged: 2 + 2 + 5 = 9 values.
        std::vector<float> expectedSynced = {0.25f, -3.0f};
        expectedSynced.insert(expectedSynced.end(), c.groupWeights.begin(), c.groupWeights.end());
        expectedSynced.insert(expectedSynced.end(), c.memberWeights.begin(), c.memberWeights.end());
        EXPECT_EQ(synced, expectedSynced);
        EXPECT_EQ(written, c.expected);
        // The modulated weights are also left in the members buffer of the returned arrays, not
        // only in the stream.
        EXPECT_EQ(sync.arrays.members.buffer, c.expected);

        // Three scene-to-stream syncs of 2, 2 and 5 floats, each a plain scene read followed by a
        // masked stream write. Then come two plain stream reads of 2 and 5 floats and one plain
        // write of the 5 member outputs, nine transfers in all.
        const std::vector<Access> expectedTransfers = {
            {S::ReadSceneFloats, -1, 2, false},   {S::WriteStreamFloats, -1, 2, true},
            {S::ReadSceneFloats, -1, 2, false},   {S::WriteStreamFloats, -1, 2, true},
            {S::ReadSceneFloats, -1, 5, false},   {S::WriteStreamFloats, -1, 5, true},
            {S::ReadStreamFloats, -1, 2, false},  {S::ReadStreamFloats, -1, 5, false},
            {S::WriteStreamFloats, -1, 5, false},
        };
        // Vector equality, so both the order and every field of each transfer must match.
        EXPECT_TRUE(Transfers(state) == expectedTransfers);
    }
}

TEST_F(SceneToStreamSync, ChecksEveryTransferInOrderBeforeItsEngineCall) {
    // These strings are compared with the type part of the raised pair.
    constexpr const char* kInvalidOperation = "System.InvalidOperationException";
    constexpr const char* kNullReference = "System.NullReferenceException";
    struct Case {
        const char* name;
        EditRecord edit;
        const char* type;
        const char* message;
        size_t transfersBefore;  // float transfers made before the failure
        bool transformsCopied;
    };
    // transfersBefore counts the transfers that succeeded before the failing check. A value of 3
    // means the property read and write plus the group-weight scene read. A value of 8 means all
    // six sync transfers and both stream reads, so only the final member-output write fails.
    const Case cases[] = {
        {"null scene handle array",
         [](auto& job, auto&) { job.propertySyncer.sceneHandles.buffer = nullptr; }, kNullReference,
         "Handle array is invalid.", 0, true},
        {"null handle array and null buffer",
         [](auto& job, auto&) {
             // With both arrays null, the handle array is checked first, so its message is the one
             // raised.
             job.propertySyncer.sceneHandles.buffer = nullptr;
             job.propertySyncer.buffer.buffer = nullptr;
         },
         kNullReference, "Handle array is invalid.", 0, true},
        {"null buffer", [](auto& job, auto&) { job.propertySyncer.buffer.buffer = nullptr; },
         kNullReference, "Data buffer is invalid.", 0, true},
        {"buffer shorter than the scene handles",
         [](auto& job, auto&) { job.propertySyncer.buffer.length = 1; }, kInvalidOperation,
         "Data buffer array is smaller than handles array.", 0, true},
        {"buffer shorter than the stream handles on the write",
         [](auto& job, auto&) { job.groupWeightSyncer.streamHandles.length = 3; },
         kInvalidOperation, "Data buffer array is smaller than handles array.", 3, true},
        {"null output handles after the modulation",
         [](auto& job, auto&) { job.memberWeightHandles.buffer = nullptr; }, kNullReference,
         "Handle array is invalid.", 8, true},
        {"invalid stream: transforms skipped silently, the first property sync raises",
         [](auto&, auto& stream) { stream.bindingsVersion = 1; }, kInvalidOperation,
         "The AnimationStream is invalid.", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRig rig;
        // The edit runs on the job and on the stream before evaluation; default arrays are used.
        const SyncEvaluation sync = EvaluateSyncBoth(rig, rig.Arrays(), c.edit);
        ASSERT_TRUE(sync.raised);
        EXPECT_EQ(sync.raised->first, c.type);
        EXPECT_EQ(sync.raised->second, c.message);
        EXPECT_EQ(Transfers(*sync.state).size(), c.transfersBefore);
        // Transform copies come before every float transfer, so a failing float check still leaves
        // all three local writes. An invalid stream is the only case where those writes are
        // skipped.
        EXPECT_EQ(LocalWrites(*sync.state).size(), c.transformsCopied ? 3u : 0u);
        // For an invalid stream the skip is total: no engine access of any kind is recorded.
        if (!c.transformsCopied) EXPECT_TRUE(sync.state->accesses().empty());
    }
}

TEST_F(SceneToStreamSync, EmptyArraysMakeNoEngineCall) {
    SyncRig rig;
    SyncArrays empty;
    // The counters are cleared so that only calls made during this evaluation are counted.
    Engine::Get().recorder().ResetServiceCalls();
    const SyncEvaluation sync = EvaluateSyncBoth(rig, empty);
    EXPECT_FALSE(sync.raised);
    // Every known service must show a zero count; the key names the service in a failure message.
    for (size_t s = 0; s < engine::Services().size(); ++s)
        EXPECT_EQ(Engine::Get().recorder().ServiceCalls(static_cast<jobcore::ServiceId>(s)), 0u)
            << engine::Services()[s].key;
}

TEST_F(SceneToStreamSync, SkipsInvalidSceneHandlesAndGoesOn) {
    SyncRig rig;
    SyncArrays arrays = rig.Arrays();
    // A handle with created = 0 is treated as invalid, as is one whose scene index is out of
    // range. Neither raises; the job moves on to the next handle.
    arrays.transformScene[0].created = 0;
    arrays.transformScene[2].sceneIndex = 999;  // a transform the scene no longer has
    const SyncEvaluation sync = EvaluateSyncBoth(rig, arrays);
    ASSERT_FALSE(sync.raised);
    const AnimationStreamState& state = *sync.state;
    const int32_t first = rig.skeleton.StreamIndexOf(rig.bindings[0]),
                  last = rig.skeleton.StreamIndexOf(rig.bindings[2]);
    // Only the middle binding is written, and the two invalid handles leave no write behind.
    EXPECT_EQ(LocalWrites(state),
              std::vector<int32_t>{rig.skeleton.StreamIndexOf(rig.bindings[1])});
    EXPECT_TRUE(SameLocalPose(state, rig.skeleton.StreamIndexOf(rig.bindings[1]), rig.scene,
                              rig.transforms[1]));
    // Skipped stream entries keep the kMarkerPosition they started with and are not marked as
    // written.
    for (int32_t skipped : {first, last}) {
        const Vector3 position = state.LocalPosition(skipped);
        EXPECT_TRUE(SameBytes(position, kMarkerPosition));
        EXPECT_FALSE(state.Written(skipped));
    }
}

TEST_F(SceneToStreamSync, StoresTheStreamHandleResolutionBack) {
    SyncRig rig;
    const SyncArrays arrays = rig.Arrays();
    rig.skeleton.UnbindTransform(rig.spare);  // the stream handles are now of an older version
    const SyncEvaluation first = EvaluateSyncBoth(rig, arrays);
    ASSERT_FALSE(first.raised);
    for (int32_t i = 0; i < 3; ++i) {
        const auto current = rig.skeleton.StreamHandle(rig.bindings[i]);
        // The job stored the freshly resolved handle back into the arrays, byte for byte equal to
        // what the skeleton now hands out.
        EXPECT_EQ(std::memcmp(&first.arrays.transformStream[i], &current, sizeof current), 0) << i;
        EXPECT_TRUE(SameLocalPose(*first.state, current.streamIndex, rig.scene, rig.transforms[i]))
            << i;
    }
    // Counts the resolve accesses that one evaluation made.
    const auto resolutions = [](const SyncEvaluation& sync) {
        size_t count = 0;
        for (const Access& access : sync.state->accesses())
            count += access.service == S::TransformStreamHandle_Resolve;
        return count;
    };
    // One resolution for each of the three stale handles.
    EXPECT_EQ(resolutions(first), 3u);

    // The next evaluation uses the stored resolution.
    const SyncEvaluation second = EvaluateSyncBoth(rig, first.arrays);
    ASSERT_FALSE(second.raised);
    // Zero resolutions, because first.arrays already carries the resolved handles.
    EXPECT_EQ(resolutions(second), 0u);
}

}  // namespace
}  // namespace rigtest
