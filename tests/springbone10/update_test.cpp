// The update job on small hand-made and scene-built buffers: the integration step, the bone length,
// root and child joints, the center space, writeBack, the services it calls and the shape error.
#include <gtest/gtest.h>

#include <string>

#include "spring_fixtures.h"

namespace springtest {
namespace {

// Each row: a root joint at the origin whose tails, parameters and step give a known tail.
TEST(SpringUpdate, IntegratesInertiaStiffnessGravityAndExternalForceThenKeepsTheLength) {
    struct Case {
        const char* name;
        Vector3 current, previous;
        BlittableJoint joint;
        Vector3 externalForce;
        float deltaTime;
        Vector3 expected;
    };
    const float r = 1.0f / std::sqrt(2.0f);
    const float k = 1.0f / std::sqrt(1.01f);
    // clang-format off
    const Case cases[] = {
        // deltaTime 0 with drag 0: the tail keeps its velocity (0.1, 0, 0) before the length.
        {"keeps its velocity", {0, -1, 0}, {-0.1f, -1, 0}, {0, 0, {0, -1, 0}, 0, 0}, {}, 0, {0.1f * k, -k, 0}},
        // drag 1: the inertia term vanishes.
        {"drag 1", {0, -1, 0}, {-0.1f, -1, 0}, {0, 0, {0, -1, 0}, 1, 0}, {}, 0, {0, -1, 0}},
        {"gravity", {1, 0, 0}, {1, 0, 0}, {0, 10, {0, -1, 0}, 1, 0}, {}, 0.1f, {r, -r, 0}},
        // The rest axis (0, -1, 0) of an identity rest rotation.
        {"stiffness", {1, 0, 0}, {1, 0, 0}, {10, 0, {0, -1, 0}, 1, 0}, {}, 0.1f, {r, -r, 0}},
        {"external force", {1, 0, 0}, {1, 0, 0}, {0, 0, {0, -1, 0}, 1, 0}, {0, -10, 0}, 0.1f, {r, -r, 0}},
        // gravityDirection is used as given, not normalized.
        {"long gravity direction", {1, 0, 0}, {1, 0, 0}, {0, 5, {0, -2, 0}, 1, 0}, {}, 0.1f, {r, -r, 0}},
        // A tail that reaches the head stays on the head.
        {"tail on the head", {0, 0, 0}, {0, 0, 0}, {0, 0, {0, -1, 0}, 1, 0}, {}, 0.1f, {0, 0, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpringBoneBuffers input = OneJoint({0, 0, 0}, c.current, 1.0f, c.joint);
        input.logics[0].previousTail = c.previous;
        input.springs[0].externalData->externalForce = c.externalForce;
        const SpringBoneBuffers output = UpdatedUnderBothVariants(input, c.deltaTime);
        ExpectNear(output.logics[0].currentTail, c.expected);
        // Without a center the stored previous tail is the old current tail, exactly.
        EXPECT_EQ(std::memcmp(&output.logics[0].previousTail, &c.current, sizeof(Vector3)), 0);
        // Only the tails change in the logic record.
        BlittableLogic unchangedFields = output.logics[0];
        unchangedFields.currentTail = input.logics[0].currentTail;
        unchangedFields.previousTail = input.logics[0].previousTail;
        EXPECT_EQ(std::memcmp(&unchangedFields, &input.logics[0], sizeof(BlittableLogic)), 0);
    }
}

TEST(SpringUpdate, RootJointAlongItsRestAxisKeepsTheRestRotationAsWorldAndLocalRotation) {
    const Quaternion rest = engine::math::AngleAxis(40.0f, {0.3f, 0.2f, 0.9f});
    const Vector3 head{0.5f, 1.0f, -0.25f};
    const Vector3 restAxis{0.0f, -1.0f, 0.0f};
    const Vector3 direction = engine::math::Rotate(rest, restAxis);
    const Vector3 tail{head.x + 0.5f * direction.x, head.y + 0.5f * direction.y,
                       head.z + 0.5f * direction.z};
    SpringBoneBuffers input = OneJoint(head, tail, 0.5f);
    input.logics[0].initialLocalRotation = rest;
    input.transforms[0].localScale = {1.0f, 2.0f, 0.5f};

    const SpringBoneBuffers output = UpdatedUnderBothVariants(input, 1.0f / 60.0f);
    const BlittableTransform& h = output.transforms[0];
    EXPECT_EQ(std::memcmp(&h.rotation, &rest, sizeof rest), 0);
    EXPECT_EQ(std::memcmp(&h.localRotation, &rest, sizeof rest), 0);
    // The matrices are the engine's TRS of the head and its inverse; position and scale are kept.
    const Matrix4x4 expected = engine::math::TRS(head, rest, {1.0f, 2.0f, 0.5f});
    EXPECT_EQ(std::memcmp(&h.localToWorldMatrix, &expected, sizeof expected), 0);
    const Matrix4x4 inverse = engine::math::Inverse(expected);
    EXPECT_EQ(std::memcmp(&h.worldToLocalMatrix, &inverse, sizeof inverse), 0);
    EXPECT_EQ(std::memcmp(&h.position, &head, sizeof head), 0);
}

// A hand-built avatar: a fixed parent bone and a chain of two joints, gravity sideways.
struct TwoJointChain {
    int32_t bone, first, second, tip;
    SpringBoneBuffers buffers;
};

TwoJointChain BuildTwoJointChain(bool writeBack) {
    engine::Scene& scene = Engine::Get().scene();
    scene.Clear();
    TwoJointChain c;
    c.bone =
        scene.Create(engine::Scene::kNoParent, {0, 1, 0}, engine::math::AngleAxis(20, {0, 0, 1}));
    c.first = scene.Create(c.bone, {0, -0.1f, 0});
    c.second = scene.Create(c.first, {0, -0.2f, 0}, kIdentity, {1.5f, 1.5f, 1.5f});
    c.tip = scene.Create(c.second, {0, -0.2f, 0});
    ChainDescription chain;
    chain.transforms = {c.first, c.second, c.tip};
    chain.settings = JointSettings{0.5f, 9.8f, {1, 0, 0}, 0.4f, 0.0f};
    chain.writeBack = writeBack;
    c.buffers = BuildAvatarBuffers(scene, AvatarDescription{{chain}, {}});
    return c;
}

TEST(SpringUpdate, ChildJointFollowsTheMovedParentOnlyWithWriteBack) {
    for (bool writeBack : {true, false}) {
        SCOPED_TRACE(writeBack ? "writeBack 1" : "writeBack 0");
        TwoJointChain chain = BuildTwoJointChain(writeBack);
        const SpringBoneBuffers& input = chain.buffers;
        const SpringBoneBuffers output = UpdatedUnderBothVariants(input, 1.0f / 30.0f);

        EXPECT_FALSE(SameBytes(output.logics, input.logics));
        EXPECT_EQ(SameBytes(output.transforms, input.transforms), !writeBack);

        // The second joint's head: the first joint's new matrix (writeBack) or its pulled one.
        const BlittableLogic& second = output.logics[1];
        const BlittableTransform& firstRecord =
            (writeBack ? output : input).transforms[output.logics[0].headIndex];
        const BlittableTransform& secondRecord = input.transforms[second.headIndex];
        const Vector3 secondHead =
            engine::math::MultiplyPoint(firstRecord.localToWorldMatrix, secondRecord.localPosition);
        EXPECT_NEAR(Distance(second.currentTail, secondHead), second.length, 1e-5);
        if (!writeBack) continue;

        // The first joint turned toward its new tail: its record's rotation and matrices agree, and
        // its local rotation composes with the parent's world rotation to the world rotation.
        const BlittableTransform& first = output.transforms[output.logics[0].headIndex];
        const BlittableTransform& parent = output.transforms[output.logics[0].parentIndex];
        const Vector3 tailDirection =
            engine::math::Rotate(first.rotation, output.logics[0].restAxis);
        const Vector3 toTail{output.logics[0].currentTail.x - first.position.x,
                             output.logics[0].currentTail.y - first.position.y,
                             output.logics[0].currentTail.z - first.position.z};
        const float length = output.logics[0].length;
        ExpectNear(tailDirection, {toTail.x / length, toTail.y / length, toTail.z / length}, 1e-5);
        const Quaternion composed = engine::math::Multiply(parent.rotation, first.localRotation);
        ExpectNear({composed.x, composed.y, composed.z},
                   {first.rotation.x, first.rotation.y, first.rotation.z}, 1e-6);
        const Vector3 origin = engine::math::MultiplyPoint(first.localToWorldMatrix, {0, 0, 0});
        ExpectNear(origin, first.position, 1e-6);
        const Matrix4x4 product =
            engine::math::Multiply(first.localToWorldMatrix, first.worldToLocalMatrix);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5) << i;
    }
}

// A collider carried by the chain's first joint: the second joint must meet it where the first
// joint's new matrix puts it, not where it stood when the spring began. The sphere is placed just
// beside where the second joint's tail goes without colliders, out of the first joint's reach. The
// same update with the collider on a still record holding the first joint's new matrix gives the
// same bytes; on a still record holding its old matrix it gives others (so the comparison can
// tell the two apart).
TEST(SpringUpdate, AColliderOnAJointOfTheSpringMovesWithThatJointForTheJointsAfterIt) {
    TwoJointChain chain = BuildTwoJointChain(true);
    SpringBoneBuffers& input = chain.buffers;
    BlittableSpringChain& spring = input.springs[0];
    ASSERT_EQ(spring.colliderCount, 0);
    const int32_t firstRecord = spring.transformOffset + input.logics[0].headIndex;
    const SpringBoneBuffers free = UpdatedUnderBothVariants(input, 1.0f / 30.0f);
    const Matrix4x4& moved = free.transforms[firstRecord].localToWorldMatrix;
    const Matrix4x4& old = input.transforms[firstRecord].localToWorldMatrix;
    const Vector3 freeTail = free.logics[1].currentTail;
    const Vector3 offset =
        engine::math::MultiplyPoint(free.transforms[firstRecord].worldToLocalMatrix,
                                    {freeTail.x + 0.03f, freeTail.y, freeTail.z});
    const float radius = 0.08f;

    spring.colliderStart = static_cast<int32_t>(input.colliders.size());
    input.colliders.push_back(BlittableCollider{static_cast<int32_t>(ColliderShape::Sphere),
                                                offset,
                                                radius,
                                                {},
                                                input.logics[0].headIndex});
    spring.colliderCount = 1;
    const SpringBoneBuffers carried = UpdatedUnderBothVariants(input, 1.0f / 30.0f);
    ASSERT_FALSE(SameBytes(carried.logics, free.logics));  // the sphere pushed the second tail

    const auto withStillCollider = [&](const Matrix4x4& matrix) {
        SpringBoneBuffers still = Clone(input);
        BlittableTransform record = still.transforms[firstRecord];
        record.localToWorldMatrix = matrix;
        still.colliders.pop_back();
        still.springs[0].colliderCount = 0;
        AddCollider(still, ColliderShape::Sphere, offset, radius, {}, record);
        return UpdatedUnderBothVariants(still, 1.0f / 30.0f).logics;
    };
    EXPECT_TRUE(SameBytes(withStillCollider(moved), carried.logics));
    EXPECT_FALSE(SameBytes(withStillCollider(old), carried.logics));
}

// The avatar's root carries a center: in center space the tails do not see the root's motion, so
// moving the root changes nothing there, while a chain without a center lags behind in world space.
TEST(SpringUpdate, CenterSpaceTailsIgnoreTheCentersMotion) {
    engine::Scene& scene = Engine::Get().scene();
    for (bool withCenter : {false, true}) {
        SCOPED_TRACE(withCenter ? "center" : "no center");
        std::vector<BlittableLogic> tails[2];
        for (int moved = 0; moved < 2; ++moved) {
            const SwayScene s = BuildSwayScene(scene, 2, 3, withCenter);
            SpringBoneBuffers buffers = BuildAvatarBuffers(scene, s.avatar);
            const engine::TransformAccessArray access =
                scene.CreateAccessArray(buffers.sceneTransforms);
            for (int frame = 0; frame < 20; ++frame) {
                Sway(scene, s, frame);
                if (moved) {
                    scene.SetLocalPosition(s.root, {0.05f * frame, 0.0f, -0.02f * frame});
                    scene.SetLocalRotation(s.root,
                                           engine::math::AngleAxis(2.0f * frame, {0, 1, 0}));
                }
                const std::vector<BlittableLogic> before = buffers.logics;
                Step(Engine::Get(), buffers, access, 1.0f / 60.0f);
                // previousTail is the old currentTail, through two matrix conversions with a
                // center.
                for (size_t j = 0; j < before.size(); ++j) {
                    if (withCenter) {
                        ExpectNear(buffers.logics[j].previousTail, before[j].currentTail, 1e-5);
                    } else {
                        EXPECT_EQ(std::memcmp(&buffers.logics[j].previousTail,
                                              &before[j].currentTail, sizeof(Vector3)),
                                  0);
                    }
                }
            }
            tails[moved] = buffers.logics;
        }
        double largest = 0;
        for (size_t j = 0; j < tails[0].size(); ++j)
            largest = std::max(largest, Distance(tails[0][j].currentTail, tails[1][j].currentTail));
        if (withCenter) {
            EXPECT_LT(largest, 1e-4);
        } else {
            EXPECT_GT(largest, 0.5);  // the world-space tails are left behind by the moved avatar
        }
    }
}

TEST(SpringUpdate, CallsOneRotationTrsAndInversePerJointAndOneLossyScalePerCollider) {
    engine::Scene& scene = Engine::Get().scene();
    const SwayScene s = BuildSwayScene(scene, 3, 4, false);
    SpringBoneBuffers buffers = BuildAvatarBuffers(scene, s.avatar);
    Engine& host = Engine::Get();
    for (Variant variant : engine::kBothVariants) {
        SCOPED_TRACE(engine::VariantName(variant));
        SpringBoneBuffers copy = Clone(buffers);
        UpdateSpringBoneJob job = UpdateJobOf(copy, 1.0f / 60.0f);
        host.recorder().ResetServiceCalls();
        const uint64_t allocations = host.memory().allocations();
        host.RunParallelFor(engine::ids::UpdateSpringBones, job, 3, {}, variant);
        EXPECT_EQ(host.memory().allocations(), allocations);
        // 12 joints, each with a parent and two colliders.
        EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::Quaternion_FromToRotation), 12u);
        EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::Matrix4x4_TRS), 12u);
        EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::Matrix4x4_Inverse), 12u);
        EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::Quaternion_Inverse), 12u);
        EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::Matrix4x4_GetLossyScale), 24u);
    }
}

TEST(SpringUpdate, SkipsSpringsWithoutJoints) {
    SpringBoneBuffers input = OneJoint({0, 0, 0}, {1, 0, 0}, 1.0f, {0, 10, {0, -1, 0}, 1, 0});
    for (int32_t count : {0, -3}) {
        input.springs[0].jointCount = count;
        const SpringBoneBuffers output = UpdatedUnderBothVariants(input, 0.1f);
        EXPECT_TRUE(SameBytes(output.logics, input.logics));
        EXPECT_TRUE(SameBytes(output.transforms, input.transforms));
    }
}

// Spring 0 is finished before spring 1 meets a shape code outside 0 .. 4 (after a sphere that has
// already moved its candidate): spring 0 stays written, spring 1's records are not written.
TEST(SpringUpdate, UnknownColliderShapeRaisesAndLeavesTheCurrentJointUnwritten) {
    for (int32_t code : {5, -1, 1000}) {
        SCOPED_TRACE(code);
        SpringBoneBuffers input = OneJoint({0, 2, 0}, {0, 1, 0}, 1.0f, {0, 10, {1, 0, 0}, 1, 0});
        input.externalData.push_back(
            std::make_unique<SpringExternalData>(SpringExternalData{{0, 0, 0}, 1}));
        input.springs.push_back(BlittableSpringChain{
            0, 0, 1, 1, -1, 1, input.externalData.back().get()});  // transforms from 1
        input.joints.push_back(input.joints[0]);
        input.logics.push_back(input.logics[0]);
        input.transforms.push_back(RecordOf({0, 2, 0}));
        AddCollider(input, ColliderShape::Sphere, {-0.6f, 1, 0}, 0.8f, {}, RecordOf({0, 0, 0}), 1);
        input.colliders.push_back(
            BlittableCollider{code, {}, 1.0f, {}, 1});  // the sphere's transform
        input.springs[1].colliderCount += 1;

        Engine& host = Engine::Get();
        for (Variant variant : engine::kBothVariants) {
            SCOPED_TRACE(engine::VariantName(variant));
            SpringBoneBuffers buffers = Clone(input);
            UpdateSpringBoneJob job = UpdateJobOf(buffers, 0.1f);
            host.recorder().ResetServiceCalls();
            try {
                host.RunParallelFor(engine::ids::UpdateSpringBones, job, 2,
                                    ParallelOptions{1, 1, false}, variant);
                ADD_FAILURE() << "no exception";
            } catch (const engine::KernelAbort& abort) {
                EXPECT_EQ(abort.type(), "System.NotImplementedException");
                EXPECT_EQ(abort.message(), "");
            }
            EXPECT_NE(std::memcmp(&buffers.logics[0], &input.logics[0], sizeof(BlittableLogic)), 0);
            EXPECT_NE(std::memcmp(&buffers.transforms[0], &input.transforms[0],
                                  sizeof(BlittableTransform)),
                      0);
            EXPECT_EQ(std::memcmp(&buffers.logics[1], &input.logics[1], sizeof(BlittableLogic)), 0);
            EXPECT_TRUE(SameBytes(std::vector<BlittableTransform>(buffers.transforms.begin() + 1,
                                                                  buffers.transforms.end()),
                                  std::vector<BlittableTransform>(input.transforms.begin() + 1,
                                                                  input.transforms.end())));
            // Both colliders of spring 1 asked for their lossy scale; spring 1 made no other call.
            EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::Matrix4x4_GetLossyScale), 2u);
            EXPECT_EQ(host.recorder().ServiceCalls(jobcore::S::Quaternion_FromToRotation), 1u);
        }
    }
}

}  // namespace
}  // namespace springtest
