// The real avatars' spring bones under the built-in motions, as a person watching would judge them:
// the chains trail the body and come to rest when it stops, the tails keep out of sphere colliders,
// on the normal side of planes and inside inside-colliders, bones keep their lengths, and the
// result is the same bit for bit on both variants and any number of workers.
#include "app/avatar_simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "app/gltf_file.h"
#include "avatar/avatar_files.h"
#include "engine/engine_math.h"

namespace {

using namespace avatar_files;
using app::Motion;
using app::SimulatedTail;
using engine::springbone10::ColliderShape;
using jobcore::Vector3;

constexpr float kFps = 60.0f;

float Distance(Vector3 a, Vector3 b) {
    return engine::math::Length(engine::math::Subtract(a, b));
}

// Every frame's tails, and every joint node's position, for a motion of some frames.
struct Recording {
    std::vector<std::vector<SimulatedTail>> tails;
    std::vector<std::vector<Vector3>> positions;
};

Recording Simulate(app::AvatarSimulation& simulation, Motion motion, int frames,
                   int firstFrame = 0) {
    Recording run;
    for (int f = firstFrame; f < firstFrame + frames; ++f) {
        simulation.Step(motion, f / double(kFps), 1.0f / kFps);
        run.tails.push_back(simulation.Tails());
        std::vector<Vector3> positions;
        for (int node : simulation.jointNodes()) positions.push_back(simulation.Position(node));
        run.positions.push_back(positions);
    }
    return run;
}

class AvatarSimulation : public testing_support::TemporaryFolderTest {};

TEST_F(AvatarSimulation, ChainsTrailTheBodyAndSettleWhenItStops) {
    // The chain of the sphere file hangs from the node that sways (its collider out of reach):
    // starting to move, every joint below the top one moves less than the top, and the tip least.
    {
        app::AvatarSimulation simulation(app::LoadGltf(kSphere.string()));
        const Recording sway = Simulate(simulation, Motion::Sway, 10);
        for (int f = 1; f < 10; ++f) {
            const float top = Distance(sway.positions[f][0], sway.positions[0][0]);
            EXPECT_GT(top, 0.0f);
            for (size_t j = 1; j < sway.positions[f].size(); ++j)
                EXPECT_LT(Distance(sway.positions[f][j], sway.positions[0][j]), 0.5f * top)
                    << "frame " << f << ", joint " << j;
        }
    }
    for (const fs::path& file : {kVrm0, kSphere}) {
        SCOPED_TRACE(file.filename().string());
        app::AvatarSimulation simulation(app::LoadGltf(file.string()));
        // Rest: where the chains come to lie without motion (the VRM 0.x file has tails inside
        // colliders in its own pose, which the first frames push out).
        Simulate(simulation, Motion::Still, 120);
        const std::vector<SimulatedTail> rest = simulation.Tails();
        // The chains bend out of their rest pose while the body sways ...
        const Recording sway = Simulate(simulation, Motion::Sway, 180);
        float largest = 0.0f;
        for (const auto& frame : sway.tails)
            for (size_t j = 0; j < frame.size(); ++j)
                largest = std::max(largest, Distance(frame[j].tail, rest[j].tail));
        EXPECT_GT(largest, 0.005f);
        // ... and when the body stops, come to rest where they were (no gravity here).
        const Recording still = Simulate(simulation, Motion::Still, 480, 180);
        const auto& last = still.tails.back();
        for (size_t j = 0; j < last.size(); ++j) {
            EXPECT_LT(Distance(last[j].tail, still.tails[still.tails.size() - 60][j].tail), 1e-4f)
                << "joint node " << last[j].joint << " still moves";
            EXPECT_LT(Distance(last[j].tail, rest[j].tail), 1e-3f)
                << "joint node " << last[j].joint << " does not return to rest";
        }
    }
}

// Each tail against each collider of its spring, every frame of a sway; the closest approach
// shows that the collider was touched.
struct ColliderCheck {
    Vector3 center;  // sphere center or a point on the plane
    Vector3 normal;  // planes
    float limit;     // distance the tail keeps from the center (outside) or within (inside)
    ColliderShape shape;
};

// The world geometry of the VRM 1.0 colliders acting on the (single) spring.
std::vector<ColliderCheck> Vrm10Colliders(const app::AvatarSimulation& simulation, float hit) {
    std::vector<ColliderCheck> checks;
    for (const app::SpringCollider& c : simulation.springs().colliders) {
        const Vector3 center = simulation.PointOf(c.node, c.offset);
        float scale = 0.0f;  // the largest axis scale of the collider's node
        for (Vector3 axis : {Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{0, 0, 1}})
            scale = std::max(scale, Distance(simulation.PointOf(
                                                 c.node, {c.offset.x + axis.x, c.offset.y + axis.y,
                                                          c.offset.z + axis.z}),
                                             center));
        ColliderCheck check{center, {0, 0, 0}, 0.0f, c.shape};
        if (c.shape == ColliderShape::Sphere) check.limit = c.radius * scale + hit;
        if (c.shape == ColliderShape::SphereInside) check.limit = c.radius - hit;
        if (c.shape == ColliderShape::Plane) {
            const Vector3 end = simulation.PointOf(
                c.node, {c.offset.x + c.tail.x, c.offset.y + c.tail.y, c.offset.z + c.tail.z});
            const Vector3 n = engine::math::Subtract(end, center);
            const float length = engine::math::Length(n);
            check.normal = {n.x / length, n.y / length, n.z / length};
            check.limit = hit;
        }
        checks.push_back(check);
    }
    return checks;
}

// How far inside the allowed region the tail lies (negative: it broke through).
float Margin(const ColliderCheck& check, Vector3 tail) {
    switch (check.shape) {
        case ColliderShape::Sphere:
            return Distance(tail, check.center) - check.limit;
        case ColliderShape::SphereInside:
            return check.limit - Distance(tail, check.center);
        default:
            return engine::math::Dot(engine::math::Subtract(tail, check.center), check.normal) -
                   check.limit;
    }
}

TEST_F(AvatarSimulation, TailsKeepToTheirVrm10Colliders) {
    // The sphere file's collider is out of the chain's reach; the copy moves it to overlap it.
    nlohmann::json closer = JsonOf(kSphere);
    closer["nodes"][5]["translation"] = {0.4, 1, 0};
    const fs::path sphere = WriteChanged(kSphere, closer, folder_);
    for (const fs::path& file : {sphere, kPlane, kInside}) {
        SCOPED_TRACE(file.filename().string());
        app::AvatarSimulation simulation(app::LoadGltf(file.string()));
        float closest = 1e9f;
        for (int f = 0; f < 240; ++f) {
            simulation.Step(Motion::Sway, f / double(kFps), 1.0f / kFps);
            for (const SimulatedTail& tail : simulation.Tails())
                for (const ColliderCheck& check : Vrm10Colliders(simulation, tail.hitRadius)) {
                    const float margin = Margin(check, tail.tail);
                    // A sphere pushes the tail out, then puts it back at its bone's length,
                    // which may leave it inside by less than its hit radius: the tip itself
                    // never enters the collider. Planes and inside shapes hold exactly.
                    const float allowed =
                        check.shape == ColliderShape::Sphere ? tail.hitRadius : 1e-4f;
                    EXPECT_GE(margin, -allowed) << "frame " << f << ", joint node " << tail.joint;
                    closest = std::min(closest, margin);
                }
        }
        EXPECT_LT(closest, 1e-3f) << "the chain never touched the collider";
    }
}

TEST_F(AvatarSimulation, Vrm0TailsKeepOutOfTheirSphereColliders) {
    const tinygltf::Model model = app::LoadGltf(kVrm0.string());
    app::AvatarSimulation simulation(model);
    const app::VrmSprings& springs = simulation.springs();
    // The bone group that moves each node.
    std::map<int, size_t> groupOf;
    for (size_t g = 0; g < springs.boneGroups.size(); ++g)
        for (int root : springs.boneGroups[g].roots) {
            std::vector<int> pending{root};
            while (!pending.empty()) {
                const int node = pending.back();
                pending.pop_back();
                groupOf[node] = g;
                for (int child : model.nodes[node].children) pending.push_back(child);
            }
        }
    int checked = 0;
    for (Motion motion : {Motion::Sway, Motion::Nod})
        for (int f = 0; f < 240; ++f) {
            simulation.Step(motion, f / double(kFps), 1.0f / kFps);
            for (const SimulatedTail& tail : simulation.Tails()) {
                const app::BoneGroup& group = springs.boneGroups[groupOf.at(tail.joint)];
                for (int g : group.colliderGroups)
                    for (const auto& sphere : springs.colliderGroups[g].spheres) {
                        // VRM 0.x writes offsets in the engine's axes: z mirrored from the
                        // file's.
                        const Vector3 center = simulation.PointOf(
                            springs.colliderGroups[g].node,
                            {sphere.offset.x, sphere.offset.y, -sphere.offset.z});
                        EXPECT_GE(Distance(tail.tail, center), sphere.radius)
                            << "frame " << f << ", joint node " << tail.joint;
                        ++checked;
                    }
            }
        }
    EXPECT_GT(checked, 0);
}

TEST_F(AvatarSimulation, BonesKeepTheirLengths) {
    for (const fs::path& file : {kVrm0, kSphere, kPlane, kInside}) {
        SCOPED_TRACE(file.filename().string());
        const tinygltf::Model model = app::LoadGltf(file.string());
        app::AvatarSimulation simulation(model);
        const Recording run = Simulate(simulation, Motion::Sway, 240);
        // The simulation keeps each tail at its bone's length (planes and inside shapes move the
        // tail without restoring it, so those files are judged by their nodes only).
        if (file == kVrm0 || file == kSphere)
            for (const auto& frame : run.tails)
                for (const SimulatedTail& tail : frame)
                    EXPECT_NEAR(Distance(tail.head, tail.tail), tail.length, 1e-4f * tail.length);
        // Each joint node keeps its distance from its parent joint node.
        const std::vector<int>& joints = simulation.jointNodes();
        const auto& first = run.positions.front();
        int pairs = 0;
        for (size_t parent = 0; parent < joints.size(); ++parent)
            for (int child : model.nodes[joints[parent]].children) {
                const size_t j = std::find(joints.begin(), joints.end(), child) - joints.begin();
                if (j == joints.size()) continue;
                ++pairs;
                for (const auto& frame : run.positions)
                    EXPECT_NEAR(Distance(frame[j], frame[parent]),
                                Distance(first[j], first[parent]), 1e-5f);
            }
        EXPECT_GT(pairs, 0);
    }
}

TEST_F(AvatarSimulation, SameResultOnBothVariantsAndAnyNumberOfWorkers) {
    engine::Engine& engine = engine::Engine::Get();
    const int32_t workers = engine.workerCount();
    for (const fs::path& file : {kVrm0, kInside}) {
        SCOPED_TRACE(file.filename().string());
        const tinygltf::Model model = app::LoadGltf(file.string());
        auto run = [&](engine::Variant variant, int32_t threads) {
            engine.SetWorkerCount(threads);
            app::AvatarSimulation simulation(model, {}, variant);
            return Simulate(simulation, Motion::Sway, 120);
        };
        const Recording avx2 = run(engine::Variant::Avx2, 1);
        for (const Recording& other :
             {run(engine::Variant::Sse2, 1), run(engine::Variant::Avx2, 4)})
            for (size_t f = 0; f < avx2.positions.size(); ++f) {
                ASSERT_EQ(std::memcmp(avx2.positions[f].data(), other.positions[f].data(),
                                      avx2.positions[f].size() * sizeof(Vector3)),
                          0)
                    << "frame " << f;
                for (size_t j = 0; j < avx2.tails[f].size(); ++j)
                    ASSERT_EQ(std::memcmp(&avx2.tails[f][j].tail, &other.tails[f][j].tail,
                                          sizeof(Vector3)),
                              0)
                        << "frame " << f;
            }
    }
    engine.SetWorkerCount(workers);
}

}  // namespace
