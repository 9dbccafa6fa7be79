// The VRM reader on real avatars and on copies with one thing broken: each fault refused with one
// line naming the spring, joint, bone group or collider.
#include <gtest/gtest.h>

#include <functional>

#include "app/errors.h"
#include "app/gltf_file.h"
#include "app/vrm_springs.h"
#include "avatar/avatar_files.h"

namespace {

using namespace avatar_files;
using engine::springbone10::ColliderShape;
using nlohmann::json;

// Fixture for the reader's refusals: it parses a model's JSON, lets a case edit it, writes the
// edited copy into the test's folder_ and reads that copy back, so each fault is tested against an
// otherwise intact real avatar.
class VrmReader : public testing_support::TemporaryFolderTest {
  protected:
    // The reader's error for a changed copy of an avatar; empty when it read the copy.
    std::string ErrorOf(const fs::path& source, const std::function<void(json&)>& change) {
        // The change edits this parsed document in place, and WriteChanged then writes a model
        // from the source and the edited JSON.
        json document = JsonOf(source);
        change(document);
        // Only app::WorkError is caught, so any other exception still fails the test rather than
        // passing as a refusal; a throw from LoadGltf counts as well as one from ReadVrmSprings.
        try {
            app::ReadVrmSprings(app::LoadGltf(WriteChanged(source, document, folder_).string()));
        } catch (const app::WorkError& error) {
            return error.what();
        }
        // Empty means both loading and reading accepted the copy; a caller that searches it for a
        // message then fails.
        return {};
    }
};

// The VRM 0.x file and the three VRM 1.0 files read unchanged, with settings compared exactly
// against the values the files hold.
TEST_F(VrmReader, ReadsTheAvatarsSettings) {
    // The VRM 0.x file has three bone groups, and their roots keep the file's order, so group 0 is
    // 22, 16, 20, 18 and not sorted.
    const app::VrmSprings vrm0 = app::ReadVrmSprings(app::LoadGltf(kVrm0.string()));
    EXPECT_EQ(vrm0.generation, app::VrmGeneration::Vrm0);
    ASSERT_EQ(vrm0.boneGroups.size(), 3u);
    EXPECT_EQ(vrm0.boneGroups[0].roots, (std::vector<int>{22, 16, 20, 18}));
    EXPECT_EQ(vrm0.boneGroups[0].settings.stiffness, 2.5f);  // spelt "stiffiness" in the file
    EXPECT_EQ(vrm0.boneGroups[2].settings.dragForce, 0.1f);
    ASSERT_EQ(vrm0.colliderGroups.size(), 2u);
    EXPECT_EQ(vrm0.colliderGroups[1].node, 5);
    EXPECT_EQ(vrm0.colliderGroups[1].spheres[1].radius, 1.0f);

    // The extended shapes win over their fallback spheres.
    const struct {
        fs::path file;
        ColliderShape shape;
        float radius;
        jobcore::Vector3 tail;
    } kFiles[] = {{kSphere, ColliderShape::Sphere, 0.5f, {0, 0, 0}},
                  {kPlane, ColliderShape::Plane, 0.0f, {0, 0, 1}},
                  {kInside, ColliderShape::SphereInside, 1.25f, {0, 0, 0}}};
    for (const auto& file : kFiles) {
        SCOPED_TRACE(file.file.filename().string());
        const app::VrmSprings vrm1 = app::ReadVrmSprings(app::LoadGltf(file.file.string()));
        ASSERT_EQ(vrm1.springs.size(), 1u);
        // The spring's joints are nodes 0 to 4 in chain order, each a child of the one before.
        EXPECT_EQ(vrm1.springs[0].joints, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(vrm1.springs[0].settings.size(), 4u);  // the last joint is the tip
        EXPECT_EQ(vrm1.springs[0].settings[0].hitRadius, 0.25f);
        EXPECT_EQ(vrm1.springs[0].settings[0].dragForce, 0.4f);
        ASSERT_EQ(vrm1.colliders.size(), 1u);
        EXPECT_EQ(vrm1.colliders[0].shape, file.shape);
        EXPECT_EQ(vrm1.colliders[0].radius, file.radius);
        EXPECT_EQ(vrm1.colliders[0].tail.z, file.tail.z);
        EXPECT_EQ(vrm1.springs[0].colliders, (std::vector<int>{0}));
    }
}

// An extended collider whose specVersion the reader does not take is ignored, and the collider's
// plain shape, with the values the plane file gives it, is read instead.
TEST_F(VrmReader, FallsBackToTheColliderShapeForAnExtensionItDoesNotKnow) {
    json document = JsonOf(kPlane);
    // Only the version string changes here, so the extended plane shape itself is still present.
    document["extensions"]["VRMC_springBone"]["colliders"][0]["extensions"]
            ["VRMC_springBone_extended_collider"]["specVersion"] = "2.0";
    const app::VrmSprings springs =
        app::ReadVrmSprings(app::LoadGltf(WriteChanged(kPlane, document, folder_).string()));
    EXPECT_EQ(springs.colliders[0].shape, ColliderShape::Sphere);
    EXPECT_EQ(springs.colliders[0].radius, 10000.0f);
    EXPECT_EQ(springs.colliders[0].offset.x, -10000.0f);
}

// Each case breaks one thing in the sphere avatar; the reader must refuse it with a message
// containing the expected text and fitting on one line.
TEST_F(VrmReader, RefusesBrokenVrm10SettingsNamingWhere) {
    // It returns a reference so that each case's edits land in the document passed in.
    auto springBone = [](json& d) -> json& { return d["extensions"]["VRMC_springBone"]; };
    const struct {
        const char* fault;
        std::function<void(json&)> change;
        const char* message;
    } kCases[] = {
        {"joints not a chain",
         [&](json& d) {
             // Joint 2 becomes node 3, skipping node 2, so it is not a child of joint 1 (node 1)
             // and the chain check fails.
             springBone(d)["springs"][0]["joints"][2] = {{"node", 3}};
         },
         "spring 0: joint 2: node 3 'Spring D' is not a child of the joint before it (node 1 "
         "'Spring B')"},
        {"joint node missing",
         [&](json& d) { springBone(d)["springs"][0]["joints"][1]["node"] = 40; },
         "spring 0: joint 1: node 40 does not exist (there are 6)"},
        {"joint in two springs",
         [&](json& d) { springBone(d)["springs"][1] = springBone(d)["springs"][0]; },
         "spring 1: joint 0: node 0 'Spring A' is already a joint of spring 0"},
        {"one joint",
         [&](json& d) {
             // Reference to the joint list, so that the assignment below replaces it in the
             // document.
             auto& j = springBone(d)["springs"][0]["joints"];
             // Only the first joint is left, below the two a spring needs.
             j = nlohmann::json::array({j[0]});
         },
         "spring 0: needs at least two joints"},
        {"negative hit radius",
         [&](json& d) { springBone(d)["springs"][0]["joints"][3]["hitRadius"] = -0.1; },
         "spring 0: joint 3: hitRadius must not be below 0 (is -0.1)"},
        {"drag above 1",
         [&](json& d) { springBone(d)["springs"][0]["joints"][0]["dragForce"] = 1.5; },
         "spring 0: joint 0: dragForce must lie in 0 to 1 (is 1.5)"},
        {"infinite stiffness",
         [&](json& d) { springBone(d)["springs"][0]["joints"][0]["stiffness"] = 1e39; },
         "spring 0: joint 0: stiffness must be a finite number"},
        {"missing collider group",
         [&](json& d) { springBone(d)["springs"][0]["colliderGroups"] = {2}; },
         "spring 0: collider group 2 does not exist (there are 1)"},
        {"missing collider",
         [&](json& d) { springBone(d)["colliderGroups"][0]["colliders"] = {1}; },
         "VRMC_springBone: collider group 0: collider 1 does not exist (there are 1)"},
        {"collider node missing", [&](json& d) { springBone(d)["colliders"][0]["node"] = -1; },
         "VRMC_springBone: collider 0: node -1 does not exist"},
        {"negative collider radius",
         [&](json& d) { springBone(d)["colliders"][0]["shape"]["sphere"]["radius"] = -1; },
         "VRMC_springBone: collider 0: sphere: radius must not be below 0"},
        {"center missing", [&](json& d) { springBone(d)["springs"][0]["center"] = 9; },
         "spring 0: center node 9 does not exist"},
        {"node cycle", [](json& d) { d["nodes"][4]["children"] = {0}; },
         "lies on a cycle: the node hierarchy is not a tree"},
    };
    // Every case starts from kSphere; the message is matched as a substring, so text before or
    // after it, such as the file name, does not matter.
    for (const auto& c : kCases) {
        const std::string error = ErrorOf(kSphere, c.change);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.fault << ": " << error;
        // A line break anywhere in the message fails the case, even when the expected text is
        // found.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.fault;
    }
    // The zero normal is tested on kPlane, because its collider carries the extended plane shape;
    // kSphere's collider has no plane normal to zero.
    const std::string zeroNormal = ErrorOf(kPlane, [&](json& d) {
        springBone(d)["colliders"][0]["extensions"]["VRMC_springBone_extended_collider"]["shape"]
                     ["plane"]["normal"] = {0, 0, 0};
    });
    EXPECT_NE(zeroNormal.find("collider 0: extended shape: the plane's normal must not be zero"),
              std::string::npos)
        << zeroNormal;
}

// The same pattern for the VRM 0.x fields under VRM secondaryAnimation; here each case only checks
// that the expected text is found.
TEST_F(VrmReader, RefusesBrokenVrm0SettingsNamingWhere) {
    // A reference, like springBone above, so that the edits change the document.
    auto secondary = [](json& d) -> json& { return d["extensions"]["VRM"]["secondaryAnimation"]; };
    const struct {
        const char* fault;
        std::function<void(json&)> change;
        const char* message;
    } kCases[] = {
        // The head (5) holds bone group 0's roots: they would move twice.
        {"bone moved twice", [&](json& d) { secondary(d)["boneGroups"][2]["bones"][0] = 5; },
         "bone group 2: node 22 'FrontHair_Center_L' is moved twice (also by bone group 0)"},
        {"bone missing", [&](json& d) { secondary(d)["boneGroups"][1]["bones"][0] = 71; },
         "bone group 1: bone 0: node 71 does not exist (there are 71)"},
        {"collider group missing",
         [&](json& d) { secondary(d)["boneGroups"][0]["colliderGroups"] = {2}; },
         "bone group 0: collider group 2 does not exist (there are 2)"},
        {"collider on a moved bone",
         [&](json& d) { secondary(d)["colliderGroups"][1]["node"] = 58; },
         "bone group 0: its collider group 1 is on node 58 'Ribbon', which bone group 1 moves"},
        {"negative collider radius",
         [&](json& d) { secondary(d)["colliderGroups"][1]["colliders"][0]["radius"] = -0.5; },
         "collider group 1: collider 0: radius must not be below 0 (is -0.5)"},
        {"negative stiffness", [&](json& d) { secondary(d)["boneGroups"][2]["stiffiness"] = -4; },
         "bone group 2: stiffiness must not be below 0 (is -4)"},
        {"drag above 1", [&](json& d) { secondary(d)["boneGroups"][1]["dragForce"] = 2; },
         "bone group 1: dragForce must lie in 0 to 1 (is 2)"},
        {"center missing", [&](json& d) { secondary(d)["boneGroups"][0]["center"] = 100; },
         "bone group 0: center node 100 does not exist"},
    };
    // Every case starts from kVrm0, whose 71 nodes make node 71 the first index that does not
    // exist.
    for (const auto& c : kCases) {
        const std::string error = ErrorOf(kVrm0, c.change);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.fault << ": " << error;
    }
}

// The importer takes VRM and VRMC_* in extensionsRequired: they add avatar data, change no mesh.
TEST_F(VrmReader, AvatarExtensionsRequiredAreKnown) {
    // The importer must accept the avatar extensions among the required ones and refuse an unknown
    // name.
    json document = JsonOf(kVrm0);
    document["extensionsRequired"] = {"VRM", "VRMC_springBone"};
    EXPECT_NO_THROW(app::LoadGltf(WriteChanged(kVrm0, document, folder_).string()));
    // This replaces the list instead of extending it, so VRMX is the only required extension, and
    // the throw can only come from it.
    document["extensionsRequired"] = {"VRMX"};
    EXPECT_THROW(app::LoadGltf(WriteChanged(kVrm0, document, folder_).string()), app::WorkError);
}

}  // namespace
