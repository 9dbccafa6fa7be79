// The host helper that builds an avatar's buffers from its description, and its errors.
#include <gtest/gtest.h>

#include "spring_fixtures.h"

namespace springtest {
namespace {

TEST(SpringAvatar, BuildsJointsFromTheRestPose) {
    engine::Scene& scene = Engine::Get().scene();
    for (bool withCenter : {false, true}) {
        SCOPED_TRACE(withCenter ? "center" : "no center");
        // Three chains of two joints each, so each chain lists three transforms; the root is
        // placed at (0.5, 0, −1).
        const SwayScene s = BuildSwayScene(scene, 3, 2, withCenter, {0.5f, 0, -1});
        // The root is turned after the scene is built and before the buffers are built. The
        // buffers must take this pose, in which world and local values differ.
        scene.SetLocalRotation(s.root, engine::math::AngleAxis(30, {0, 1, 0}));
        const SpringBoneBuffers b = BuildAvatarBuffers(scene, s.avatar);

        ASSERT_EQ(b.springs.size(), 3u);
        ASSERT_EQ(b.joints.size(), 6u);
        ASSERT_EQ(b.logics.size(), 6u);
        // The three chains name the same two colliders: one range serves them all.
        ASSERT_EQ(b.colliders.size(), 2u);
        // sceneTransforms maps each buffer transform index to its scene transform. Every record
        // must equal a snapshot of that scene transform byte for byte.
        ASSERT_EQ(b.transforms.size(), b.sceneTransforms.size());
        for (size_t t = 0; t < b.transforms.size(); ++t) {
            const BlittableTransform expected = SnapshotOf(scene, b.sceneTransforms[t]);
            EXPECT_EQ(std::memcmp(&b.transforms[t], &expected, sizeof expected), 0) << t;
        }
        EXPECT_EQ(b.sceneTransforms[b.colliders[0].transformIndex], s.head);
        EXPECT_EQ(b.sceneTransforms[b.colliders[1].transformIndex], s.neck);
        EXPECT_EQ(b.colliders[1].colliderShape, static_cast<int32_t>(ColliderShape::Capsule));

        for (size_t c = 0; c < 3; ++c) {
            const BlittableSpringChain& spring = b.springs[c];
            const std::vector<int32_t>& chain = s.avatar.chains[c].transforms;
            // Each chain's collider range starts at 0 and has length 2. Joint ranges follow chain
            // order: chain c starts at 2·c, so chain 2 starts at 4.
            EXPECT_EQ(spring.colliderStart, 0);
            EXPECT_EQ(spring.colliderCount, 2);
            EXPECT_EQ(spring.jointStart, static_cast<int32_t>(2 * c));
            EXPECT_EQ(spring.jointCount, 2);
            // A single avatar's buffers carry a zero transform offset. Only the assembly job
            // replaces it.
            EXPECT_EQ(spring.transformOffset, 0);
            // A negative center index means the chain has no center. Otherwise the index must lead
            // back to the root through sceneTransforms.
            EXPECT_EQ(spring.centerIndex < 0 ? -1 : b.sceneTransforms[spring.centerIndex],
                      withCenter ? s.root : -1);
            EXPECT_EQ(spring.externalData->writeBack, 1);
            // With a center, tails are stored in the root's local space, so the expected tail is
            // the world tail mapped by the root's world-to-local matrix. Without one, the matrix
            // is the identity and tails stay in world space.
            const Matrix4x4 toCenter =
                withCenter ? scene.WorldToLocal(s.root) : engine::math::Identity();
            for (int k = 0; k < 2; ++k) {
                const BlittableLogic& logic = b.logics[spring.jointStart + k];
                const Vector3 head = scene.Position(chain[k]), tail = scene.Position(chain[k + 1]);
                EXPECT_EQ(b.sceneTransforms[logic.headIndex], chain[k]);
                // The logic's parent index must resolve to the head's own scene parent.
                EXPECT_EQ(b.sceneTransforms[logic.parentIndex], scene.Parent(chain[k]));
                EXPECT_NEAR(logic.length, Distance(head, tail), 1e-6);
                ExpectNear(logic.currentTail, engine::math::MultiplyPoint(toCenter, tail), 1e-6);
                // Both tails start as the same bytes.
                EXPECT_EQ(std::memcmp(&logic.previousTail, &logic.currentTail, sizeof(Vector3)), 0);
                const Quaternion local = scene.LocalRotation(chain[k]);
                // The initial local rotation is the head's local rotation at build time, copied
                // exactly.
                EXPECT_EQ(std::memcmp(&logic.initialLocalRotation, &local, sizeof local), 0);
                // The rest axis, turned by the head's world rotation, points at the tail.
                const Vector3 direction =
                    engine::math::Rotate(scene.Rotation(chain[k]), logic.restAxis);
                // The expected direction is computed in double from the world positions, then
                // normalized by the head-to-tail distance.
                const double length = Distance(head, tail);
                ExpectNear(direction,
                           {float((tail.x - head.x) / length), float((tail.y - head.y) / length),
                            float((tail.z - head.z) / length)},
                           1e-6);
            }
        }
    }
}

// Stiffness pulls toward the rest direction, so without gravity the rest pose stays put.
TEST(SpringAvatar, RestPoseIsAnEquilibriumWithoutGravity) {
    engine::Scene& scene = Engine::Get().scene();
    // Four chains of three joints each, with a center.
    SwayScene s = BuildSwayScene(scene, 4, 3, true);
    for (ChainDescription& chain : s.avatar.chains) {
        // With gravity at zero and every collider removed, stiffness is the only pull left, so the
        // test checks that stiffness alone keeps the rest pose.
        chain.settings.gravityStrength = 0;
        chain.colliders.clear();
    }
    SpringBoneBuffers buffers = BuildAvatarBuffers(scene, s.avatar);
    // The logics are copied before any step runs, to keep the rest tails for the comparison after
    // 30 frames at 60 Hz.
    const std::vector<BlittableLogic> rest = buffers.logics;
    const engine::TransformAccessArray access = scene.CreateAccessArray(buffers.sceneTransforms);
    for (int frame = 0; frame < 30; ++frame) Step(Engine::Get(), buffers, access, 1.0f / 60.0f);
    for (size_t j = 0; j < rest.size(); ++j)
        ExpectNear(buffers.logics[j].currentTail, rest[j].currentTail, 1e-5);
}

TEST(SpringAvatar, RejectsDescriptionsThatCannotBeSimulated) {
    engine::Scene& scene = Engine::Get().scene();
    // One chain of two joints, so it lists three transforms.
    const SwayScene s = BuildSwayScene(scene, 1, 2, false);
    // The chain's transforms are copied once here, so the spoiling cases can refer to the original
    // transforms.
    const std::vector<int32_t> chain = s.avatar.chains[0].transforms;
    struct Case {
        const char* name;
        std::function<void(AvatarDescription&)> spoil;
        bool outOfRange;  // std::out_of_range rather than std::invalid_argument
    };
    const Case cases[] = {
        {"one transform", [&](AvatarDescription& a) { a.chains[0].transforms = {chain[0]}; },
         false},
        {"not a child",
         [&](AvatarDescription& a) {
             // chain[2] is the child of chain[1], not of chain[0], so the pair skips a link in the
             // hierarchy.
             a.chains[0].transforms = {chain[0], chain[2]};
         },
         false},
        {"collider index",
         [](AvatarDescription& a) {
             // The description has two colliders, 0 and 1, so index 2 is one past the end.
             a.chains[0].colliders = {0, 2};
         },
         false},
        {"negative collider index", [](AvatarDescription& a) { a.chains[0].colliders = {-1}; },
         false},
        {"shape code",
         [](AvatarDescription& a) { a.colliders[0].shape = static_cast<ColliderShape>(5); }, false},
        {"missing transform", [](AvatarDescription& a) { a.chains[0].transforms.back() = 999; },
         true},
        {"missing center", [](AvatarDescription& a) { a.chains[0].center = 999; }, true},
        {"missing collider transform", [](AvatarDescription& a) { a.colliders[1].transform = 999; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils its own copy of the description, so a failure in one case cannot leak
        // into the next.
        AvatarDescription avatar = s.avatar;
        c.spoil(avatar);
        if (c.outOfRange) {
            EXPECT_THROW(BuildAvatarBuffers(scene, avatar), std::out_of_range);
        } else {
            EXPECT_THROW(BuildAvatarBuffers(scene, avatar), std::invalid_argument);
        }
    }
    // Combined buffers cannot be combined again.
    const SpringBoneBuffers one = BuildAvatarBuffers(scene, s.avatar);
    const SpringBoneBuffers two = BuildAvatarBuffers(scene, s.avatar);
    // Two separate builds of the same avatar are assembled into one set of buffers.
    const SpringBoneBuffers combined = AssembleBuffers(Engine::Get(), {&one, &two});
    EXPECT_THROW(AssembleBuffers(Engine::Get(), {&combined}), std::invalid_argument);
}

}  // namespace
}  // namespace springtest
