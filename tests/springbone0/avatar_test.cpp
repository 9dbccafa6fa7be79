// The host helper that builds a VRM 0.x avatar's records from a description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/avatars/springbone0_avatar.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "support/value_checks.h"

namespace {

using engine::Engine;
using engine::Scene;
using engine::springbone0::Avatar;
using engine::springbone0::AvatarDescription;
using engine::springbone0::BoneGroupDescription;
using engine::springbone0::ColliderGroupDescription;
using jobcore::Quaternion;
using jobcore::Vector3;
using namespace jobcore::springbone0;
using testing_support::Distance;
using testing_support::ExpectNear;

// body → head; on the head a bone a with children b (→ c) and d; a bone e on the body.
class PointAvatar : public ::testing::Test {
  protected:
    void SetUp() override {
        // The scene comes from the shared Engine singleton, so it is cleared to drop transforms
        // made by earlier tests.
        scene.Clear();
        body = scene.Create(Scene::kNoParent, {0.5f, 0, 0});
        head = scene.Create(body, {0, 1.5f, 0}, engine::math::AngleAxis(20, {0, 1, 0}));
        a = scene.Create(head, {0, 0.1f, -0.1f}, engine::math::AngleAxis(30, {1, 0, 0}));
        // The 1.5 scale on b shows up later in its record's local scale.
        b = scene.Create(a, {0, 0, -0.05f}, engine::math::AngleAxis(-15, {0, 0, 1}),
                         {1.5f, 1.5f, 1.5f});
        c = scene.Create(b, {0, -0.02f, -0.04f});
        d = scene.Create(a, {0.03f, 0, -0.03f});
        e = scene.Create(body, {0.2f, 1.3f, 0});
        // Group 0 holds two spheres on the head and group 1 holds one on the body. Bone groups
        // name collider groups by index into this list.
        description.colliderGroups = {
            ColliderGroupDescription{head, {{{0, 0, 0}, 0.1f}, {{0, 0.05f, 0.05f}, 0.04f}}},
            ColliderGroupDescription{body, {{{0, 1.2f, 0}, 0.15f}}}};
        // The hair group has a center, both collider groups and an explicit hit radius.
        BoneGroupDescription hair;
        hair.rootBones = {a};
        hair.center = body;
        hair.colliderGroups = {0, 1};
        hair.hitRadius = 0.01f;
        // The ribbon group has no center, only collider group 1, and a leaf tail length of its
        // own.
        BoneGroupDescription ribbon;
        ribbon.rootBones = {e};
        ribbon.colliderGroups = {1};
        ribbon.leafTailLength = 0.05f;
        description.boneGroups = {hair, ribbon};
    }

    Engine& engine = Engine::Get();
    Scene& scene = engine.scene();
    int32_t body = 0, head = 0, a = 0, b = 0, c = 0, d = 0, e = 0;
    AvatarDescription description;
};

TEST_F(PointAvatar, ListsJointsRootFirstWithTheirFirstChildOrALeafTailAsTail) {
    const Avatar avatar(scene, description);
    ASSERT_EQ(avatar.springCount(), 2);
    // Joints are listed depth first from each root: a, its first child b, b's child c, then d.
    EXPECT_EQ(avatar.joints(0), (std::vector<int32_t>{a, b, c, d}));
    EXPECT_EQ(avatar.joints(1), (std::vector<int32_t>{e}));
    EXPECT_EQ(avatar.pointCount(), 5);

    // Extends the parent-to-joint direction past the joint by the given length, giving the tail of
    // a leaf joint.
    auto leafTail = [&](int32_t joint, float length) {
        const Vector3 p = scene.Position(joint), q = scene.Position(scene.Parent(joint));
        const double n = Distance(p, q);
        return Vector3{static_cast<float>(p.x + (p.x - q.x) / n * length),
                       static_cast<float>(p.y + (p.y - q.y) / n * length),
                       static_cast<float>(p.z + (p.z - q.z) / n * length)};
    };
    // a's tail is its first child b, and b's tail is c. The leaves c and d get a 0.07 leaf tail,
    // because the hair group sets no length of its own. The ribbon's e uses its 0.05.
    const std::vector<Vector3> tails = {scene.Position(b), scene.Position(c), leafTail(c, 0.07f),
                                        leafTail(d, 0.07f), leafTail(e, 0.05f)};
    // k runs across both springs, so it indexes the tails in the same order.
    int32_t k = 0;
    for (int32_t s = 0; s < 2; ++s)
        for (size_t j = 0; j < avatar.points(s).size(); ++j, ++k) {
            SCOPED_TRACE(k);
            const BlittablePoint& point = avatar.points(s)[j];
            const int32_t joint = avatar.joints(s)[j];
            const Vector3 position = scene.Position(joint);
            EXPECT_EQ(point.transform, &avatar.record(joint));
            EXPECT_NEAR(point.length, Distance(position, tails[k]), 1e-6);
            // The rest axis, turned by the joint's rotation, points from the joint at its tail.
            const Vector3 axis = engine::math::Rotate(scene.Rotation(joint), point.restAxis);
            ExpectNear({position.x + axis.x * point.length, position.y + axis.y * point.length,
                        position.z + axis.z * point.length},
                       tails[k], 2e-6f);
            const Quaternion local = scene.LocalRotation(joint);
            EXPECT_EQ(std::memcmp(&point.initialLocalRotation, &local, sizeof local), 0);
            // Tails start at rest, in the center's space when there is one.
            const Vector3 world = point.center
                                      ? engine::math::MultiplyPoint(
                                            point.center->localToWorldMatrix, point.currentTail)
                                      : point.currentTail;
            ExpectNear(world, tails[k], 2e-6f);
            // The previous tail starts equal to the current one; only x is compared here.
            EXPECT_EQ(point.previousTail.x, point.currentTail.x);
            EXPECT_EQ(point.center, s == 0 ? &avatar.record(body) : nullptr);
            // The hair point's radius is its hit radius. The ribbon sets none and gets 0.02.
            EXPECT_EQ(point.radius, s == 0 ? 0.01f : 0.02f);
        }
}

TEST_F(PointAvatar, LinksTransformRecordsCollidersAndJobs) {
    Avatar avatar(scene, description);
    // Each joint's record points at its parent's record.
    EXPECT_EQ(avatar.record(a).parent, &avatar.record(head));
    EXPECT_EQ(avatar.record(b).parent, &avatar.record(a));
    EXPECT_EQ(avatar.record(c).parent, &avatar.record(b));
    EXPECT_EQ(avatar.record(e).parent, &avatar.record(body));
    EXPECT_EQ(avatar.record(head).parent, &avatar.record(body));
    EXPECT_EQ(avatar.record(body).parent, nullptr);
    // The record carries b's local scale of 1.5.
    EXPECT_EQ(avatar.record(b).localScale.x, 1.5f);

    const RecordList<ColliderGroup>& hairGroups = *avatar.points(0)[0].colliderGroups;
    ASSERT_EQ(hairGroups.count, 2);
    EXPECT_EQ(hairGroups.data[0].count, 2);
    EXPECT_EQ(hairGroups.data[0].transform, &avatar.record(head));
    EXPECT_EQ(hairGroups.data[0].colliders[1].radius, 0.04f);
    EXPECT_EQ(hairGroups.data[1].transform, &avatar.record(body));
    EXPECT_EQ(hairGroups.data[1].colliders[0].radius, 0.15f);
    const RecordList<ColliderGroup>& ribbonGroups = *avatar.points(1)[0].colliderGroups;
    ASSERT_EQ(ribbonGroups.count, 1);
    // The ribbon's group shares the very collider storage that the hair's group 1 uses, not a copy
    // of it.
    EXPECT_EQ(ribbonGroups.data[0].colliders, hairGroups.data[1].colliders);

    // Pull reads every transform the springs use, push writes the joints only.
    EXPECT_EQ(avatar.pullTransforms().transforms(),
              (std::vector<int32_t>{a, b, c, d, e, head, body}));
    EXPECT_EQ(avatar.pushTransforms().transforms(), (std::vector<int32_t>{a, b, c, d, e}));
    // The push job's pointers line up, entry by entry, with the push list's records.
    for (int32_t u = 0; u < 5; ++u)
        EXPECT_EQ(avatar.pushJob().transformPointers[u],
                  &avatar.record(avatar.pushTransforms().transforms()[u]));
    EXPECT_EQ(avatar.updateJob().springs[1], &avatar.spring(1));
    EXPECT_EQ(avatar.spring(1).points->data, avatar.points(1).data());
}

TEST_F(PointAvatar, AnAvatarAtRestWithoutGravityStaysAtRest) {
    Avatar avatar(scene, description);
    std::vector<Quaternion> rotations;
    for (int32_t joint : {a, b, c, d, e}) rotations.push_back(scene.LocalRotation(joint));
    // Thirty steps of 1/60 s, half a second of simulation.
    for (int frame = 0; frame < 30; ++frame) avatar.Step(engine, 1.0f / 60.0f);
    int32_t k = 0;
    for (int32_t joint : {a, b, c, d, e}) {
        const Quaternion q = scene.LocalRotation(joint), r = rotations[k++];
        // An absolute dot product near 1 means the rotation is unchanged, with q and −q counting
        // as the same rotation.
        EXPECT_NEAR(std::fabs(q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w), 1.0, 1e-6) << joint;
    }
}

TEST_F(PointAvatar, RejectsDescriptionsTheJobCannotRunSafely) {
    struct Case {
        const char* name;
        std::function<void(AvatarDescription&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"unknown root bone", [](AvatarDescription& x) { x.boneGroups[0].rootBones.push_back(99); },
         "root bone of bone group 0 is transform 99"},
        {"unknown center", [](AvatarDescription& x) { x.boneGroups[1].center = -7; },
         "the center of bone group 1 is transform -7"},
        {"unknown collider transform",
         [](AvatarDescription& x) { x.colliderGroups[1].transform = 50; },
         "collider group 1 is transform 50"},
        {"collider group out of range",
         [](AvatarDescription& x) { x.boneGroups[1].colliderGroups = {2}; },
         "bone group 1 names collider group 2 of 2"},
        {"joint in two bone groups",
         [&](AvatarDescription& x) { x.boneGroups[1].rootBones.push_back(b); },
         "would be simulated twice"},
        {"root inside another root's bones",
         [&](AvatarDescription& x) { x.boneGroups[0].rootBones.push_back(c); },
         "would be simulated twice"},
        {"center simulated by another spring",
         [&](AvatarDescription& x) { x.boneGroups[1].center = a; }, "bone group 1 reads transform"},
        {"collider on another spring's joint",
         [&](AvatarDescription& x) {
             // A third collider group on d, which group 0 simulates, is then used by group 1.
             x.colliderGroups.push_back({d, {{{0, 0, 0}, 0.01f}}});
             x.boneGroups[1].colliderGroups.push_back(2);
         },
         "which bone group 0 simulates"},
        {"negative hit radius", [](AvatarDescription& x) { x.boneGroups[0].hitRadius = -0.1f; },
         "hit radius of bone group 0"},
        {"collider radius not finite",
         [](AvatarDescription& x) { x.colliderGroups[0].colliders[1].radius = NAN; },
         "collider radius of group 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AvatarDescription changed = description;
        c.change(changed);
        // Only std::invalid_argument is caught; any other exception leaves the test and fails it.
        try {
            Avatar avatar(scene, changed);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            // The message needs only to contain the expected text.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // A spring may read its own joints (a center inside its own bones).
    description.boneGroups[0].center = b;
    EXPECT_NO_THROW(Avatar avatar(scene, description));
}

}  // namespace
