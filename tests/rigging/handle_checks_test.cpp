// The checks before every stream, property and scene access, run through the constraint jobs: the
// exact exception and message of each failure, nothing written after it, and the checks that must
// not raise (IsValid, an untested pointer). Also the method index of the three animation jobs.
#include <functional>
#include <type_traits>

#include "rig_fixture.h"

namespace rigtest {
namespace {

// The type names and messages are compared as exact strings against what the job raises.
constexpr const char* kInvalidOperation = "System.InvalidOperationException";
constexpr const char* kNullReference = "System.NullReferenceException";
constexpr const char* kStreamInvalid = "The AnimationStream is invalid.";
constexpr const char* kStreamHandleInvalid =
    "The TransformStreamHandle is invalid. Please use proper function to create the handle.";
constexpr const char* kStreamHandleUnresolved = "The TransformStreamHandle cannot be resolved.";
constexpr const char* kSceneHandleInvalid =
    "The TransformSceneHandle is invalid. Please use proper function to create the handle.";
constexpr const char* kTransformInvalid = "The transform is invalid.";
constexpr const char* kPropertyInvalid =
    "The PropertyStreamHandle is invalid. Please use proper function to create the handle.";
constexpr const char* kPropertyUnresolved = "The PropertyStreamHandle cannot be resolved.";
constexpr const char* kTypeMismatch =
    "GetValue type doesn't match PropertyStreamHandle bound type.";

// Holds one record of each job so that an arrange step can edit whichever job its case runs.
struct Jobs {
    jobcore::rigging::TwoBoneIKJob ik;
    jobcore::rigging::PoseOverrideJob pose;
};

// arrange edits the rig or job before the run and adjust edits the stream record. A null type
// means the job must finish without raising and must write transforms.
struct Case {
    const char* name;
    engine::EntryPoint job;  // ids::TwoBoneIKJob or ids::PoseOverrideJob
    std::function<void(Rig&, Jobs&)> arrange;
    std::function<void(AnimationStream&)> adjust;  // the stream record
    const char* type;                              // nullptr: the job runs through
    const char* message;
};

// Clears one of the record's pointers. Case names count the pointers from 1, so NullPointer(0) is
// "pointer 1".
std::function<void(AnimationStream&)> NullPointer(int index) {
    return [index](AnimationStream& stream) { stream.pointers[index] = nullptr; };
}

// Earlier cases break the stream so that it fails before any handle is checked. Later ones break
// one handle at a time against an otherwise working rig.
const Case kCases[] = {
    // The stream is checked before any handle is looked at.
    {"stream bindings version 1",
     ids::PoseOverrideJob,
     {},
     [](AnimationStream& s) { s.bindingsVersion = 1; },
     kInvalidOperation,
     kStreamInvalid},
    {"stream pointer 1 null",
     ids::PoseOverrideJob,
     {},
     NullPointer(0),
     kInvalidOperation,
     kStreamInvalid},
    {"stream pointer 2 null",
     ids::TwoBoneIKJob,
     {},
     NullPointer(1),
     kInvalidOperation,
     kStreamInvalid},
    {"stream pointer 3 null",
     ids::PoseOverrideJob,
     {},
     NullPointer(2),
     kInvalidOperation,
     kStreamInvalid},
    {"stream pointer 4 null",
     ids::TwoBoneIKJob,
     {},
     NullPointer(3),
     kInvalidOperation,
     kStreamInvalid},
    {"stream pointer 6 null",
     ids::PoseOverrideJob,
     {},
     NullPointer(5),
     kInvalidOperation,
     kStreamInvalid},
    {"stream pointer 5 null is not tested",
     ids::TwoBoneIKJob,
     {},
     NullPointer(4),
     nullptr,
     nullptr},
    {"weight handle version 0",
     ids::PoseOverrideJob,
     [](Rig&, Jobs& j) { j.pose.weight.bindingsVersion = 0; },
     {},
     kInvalidOperation,
     kPropertyInvalid},
    {"weight handle without binding",
     ids::TwoBoneIKJob,
     [](Rig&, Jobs& j) { j.ik.weight.bindingIndex = -1; },
     {},
     kInvalidOperation,
     kPropertyInvalid},
    {"weight handle of an older version with bound type 0",
     ids::PoseOverrideJob,
     [](Rig&, Jobs& j) {
         // An older version forces resolution, and the test expects a bound type of 0 to be
         // rejected as invalid rather than resolved.
         j.pose.weight.bindingsVersion -= 1;
         j.pose.weight.boundType = 0;
     },
     {},
     kInvalidOperation,
     kPropertyInvalid},
    {"weight property unbound since",
     ids::TwoBoneIKJob,
     [](Rig& r, Jobs&) { r.skeleton.UnbindProperty(r.weight); },
     {},
     kInvalidOperation,
     kPropertyUnresolved},
    {"position weight bound to a bool",
     ids::PoseOverrideJob,
     [](Rig& r, Jobs& j) { j.pose.positionWeight = r.skeleton.PropertyHandle(r.boolProperty); },
     {},
     kInvalidOperation,
     kTypeMismatch},
    {"rotation weight resolved to a bool",
     ids::TwoBoneIKJob,
     [](Rig& r, Jobs& j) {
         // The bool property's handle is given a float type and a cleared value index so that it
         // must be resolved; the type check then fails on the restored type.
         j.ik.rotationWeight = r.skeleton.PropertyHandle(r.boolProperty);
         j.ik.rotationWeight.boundType = jobcore::kBoundTypeFloat;  // resolution rewrites it to 6
         j.ik.rotationWeight.valueIndex = -1;
     },
     {},
     kInvalidOperation,
     kTypeMismatch},
    {"driven handle version 0 with its indices set",
     ids::PoseOverrideJob,
     [](Rig&, Jobs& j) { j.pose.driven.bindingsVersion = 0; },
     {},
     kInvalidOperation,
     kStreamHandleInvalid},
    {"driven handle of the stream's version without binding",
     ids::PoseOverrideJob,
     [](Rig&, Jobs& j) { j.pose.driven.bindingIndex = -1; },
     {},
     kInvalidOperation,
     kStreamHandleInvalid},
    {"driven transform unbound since",
     ids::PoseOverrideJob,
     [](Rig& r, Jobs&) { r.skeleton.UnbindTransform(r.drivenBinding); },
     {},
     kInvalidOperation,
     kStreamHandleUnresolved},
    {"tip transform unbound since",
     ids::TwoBoneIKJob,
     [](Rig& r, Jobs&) { r.skeleton.UnbindTransform(r.tipBinding); },
     {},
     kInvalidOperation,
     kStreamHandleUnresolved},
    // Read-only handles: usesStream other than 1 takes the scene path.
    {"target with usesStream 2 and a scene handle never created",
     ids::TwoBoneIKJob,
     [](Rig&, Jobs& j) { j.ik.target.usesStream = 2; },
     {},
     kInvalidOperation,
     kSceneHandleInvalid},
    {"target on the scene path without scene index",
     ids::TwoBoneIKJob,
     [](Rig& r, Jobs& j) {
         // A scene index of -1 is reported as an invalid scene handle.
         j.ik.target = r.skeleton.ReadOnlySceneHandle(r.target);
         j.ik.target.sceneHandle.sceneIndex = -1;
     },
     {},
     kInvalidOperation,
     kSceneHandleInvalid},
    {"target on the scene path whose transform is gone",
     ids::TwoBoneIKJob,
     [](Rig& r, Jobs& j) {
         // Index 999 names no transform in the rig, which is reported as a null reference rather
         // than an invalid handle.
         j.ik.target = r.skeleton.ReadOnlySceneHandle(r.target);
         j.ik.target.sceneHandle.sceneIndex = 999;
     },
     {},
     kNullReference,
     kTransformInvalid},
    {"target with usesStream 2 and a valid scene handle",
     ids::TwoBoneIKJob,
     [](Rig& r, Jobs& j) {
         // A valid scene handle lets a non-1 usesStream take the scene path and run through.
         j.ik.target.sceneHandle = r.skeleton.SceneHandle(r.target);
         j.ik.target.usesStream = 2;
     },
     {},
     nullptr,
     nullptr},
    // IsValid never raises: an invalid source or hint only selects the fallback.
    {"source stream handle of version 0",
     ids::PoseOverrideJob,
     [](Rig& r, Jobs& j) {
         // The read-only handle is made from the driven binding, then only its stream version is
         // cleared.
         j.pose.source = r.skeleton.ReadOnlyStreamHandle(r.drivenBinding);
         j.pose.source.streamHandle.bindingsVersion = 0;
     },
     {},
     nullptr,
     nullptr},
    {"source scene handle never created",
     ids::PoseOverrideJob,
     [](Rig&, Jobs& j) { j.pose.source.sceneHandle.created = 0; },
     {},
     nullptr,
     nullptr},
    {"source scene transform gone",
     ids::PoseOverrideJob,
     [](Rig&, Jobs& j) { j.pose.source.sceneHandle.sceneIndex = 999; },
     {},
     nullptr,
     nullptr},
    {"hint scene transform gone",
     ids::TwoBoneIKJob,
     [](Rig&, Jobs& j) { j.ik.hint.sceneHandle.sceneIndex = 999; },
     {},
     nullptr,
     nullptr},
};

using HandleChecks = RigTest;

// Each case starts from a cleared scene and a fresh rig, so one case's unbinding cannot leak into
// the next.
TEST_F(HandleChecks, RaiseTheExactErrorAndWriteNothingAfterIt) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Engine::Get().scene().Clear();
        Rig rig;
        Jobs jobs{rig.TwoBoneIK(), rig.PoseOverride()};
        if (c.arrange) c.arrange(rig, jobs);
        const bool ik = c.job == ids::TwoBoneIKJob;
        // The evaluation is already run when this lambda starts, so before is the pose of a fresh
        // state built from the skeleton. A failed run's state must still equal that pose.
        const auto outcome = [&](const auto& evaluation) {
            const std::vector<float> before = PoseFloats(AnimationStreamState(rig.skeleton));
            if (c.type == nullptr) {
                EXPECT_FALSE(evaluation.raised) << evaluation.raised->second;
                EXPECT_FALSE(evaluation.TransformWrites().empty());
                return;
            }
            ASSERT_TRUE(evaluation.raised);
            EXPECT_EQ(evaluation.raised->first, c.type);
            EXPECT_EQ(evaluation.raised->second, c.message);
            // After a raise, the test expects no transform writes and a stream pose unchanged bit
            // for bit.
            EXPECT_TRUE(evaluation.TransformWrites().empty());
            EXPECT_TRUE(SameBytes(PoseFloats(*evaluation.state), before));
        };
        if (ik)
            outcome(EvaluateBoth(ids::TwoBoneIKJob, rig, jobs.ik, c.adjust));
        else
            outcome(EvaluateBoth(ids::PoseOverrideJob, rig, jobs.pose, c.adjust));
    }
}

// Handles made for the current bindings version must be used as they are, with no resolve service
// calls.
TEST_F(HandleChecks, CurrentHandlesAreUsedWithoutResolving) {
    Rig rig;
    const auto ik = EvaluateBoth(ids::TwoBoneIKJob, rig, rig.TwoBoneIK());
    ASSERT_FALSE(ik.raised);
    EXPECT_TRUE(ik.AccessesOf(S::TransformStreamHandle_Resolve).empty());
    EXPECT_TRUE(ik.AccessesOf(S::PropertyStreamHandle_Resolve).empty());
}

// Method 0 must make no service calls. Method 2 must abort with the exact NotImplementedException
// message.
TEST_F(HandleChecks, AnimationJobsRunOnlyMethodOne) {
    Engine& engine = Engine::Get();
    const auto check = [&](const auto& id) {
        for (const Variant variant : engine::kBothVariants) {
            SCOPED_TRACE(id.name);
            typename std::decay_t<decltype(id)>::Record job{};  // methods 0 and 2 never read it
            AnimationStream stream{};
            // Counters are reset so that only this run's service calls are counted.
            engine.recorder().ResetServiceCalls();
            engine.RunAnimationJob(id, job, stream, 0, variant);
            for (size_t s = 0; s < engine::Services().size(); ++s)
                EXPECT_EQ(engine.recorder().ServiceCalls(static_cast<jobcore::ServiceId>(s)), 0u);
            try {
                engine.RunAnimationJob(id, job, stream, 2, variant);
                // Reached only when method 2 returns normally instead of aborting.
                ADD_FAILURE() << "method 2 ran";
            } catch (const engine::KernelAbort& abort) {
                EXPECT_EQ(abort.type(), "System.NotImplementedException");
                EXPECT_EQ(abort.message(), "Invalid Animation jobs method index.");
            }
        }
    };
    check(ids::TwoBoneIKJob);
    check(ids::PoseOverrideJob);
    check(ids::RigSyncSceneToStreamJob);
}

}  // namespace
}  // namespace rigtest
