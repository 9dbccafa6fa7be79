/*
 * Turns a glTF VRM model into a live spring-bone simulation in the engine's scene and reports its
 * state back in the file's coordinates. The constructor reads the spring settings and humanoid
 * bones, then BuildScene creates one scene transform per node and fills transformOf_ and nodeOf_.
 * The VRM 1.0 or VRM 0.x builder runs after that, because it looks up transforms through those
 * maps. Each Step first poses one body node with a built-in motion, then runs the library's jobs
 * for whichever generation was built. Every query passes through the same Mirror going in and
 * coming out.
 */
#include "app/avatar_simulation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "app/errors.h"
#include "app/node_tree.h"
#include "app/vrm_humanoid.h"
#include "app/vrm_json.h"
#include "engine/engine_math.h"
#include "engine/native_array.h"

namespace app {

namespace {

namespace sb10 = engine::springbone10;
namespace sb0 = engine::springbone0;
using jobcore::Matrix4x4;

constexpr double kPi = 3.14159265358979323846;

// glTF is right-handed, the engine left-handed. Into the engine, VRM 1.0 mirrors x (as the mesh
// import does) and VRM 0.x mirrors z (its settings are written in the engine's axes already):
// positions and directions negate that axis, rotations the other two. Both ways are the same map.
struct Mirror {
    bool z = false;
    Vector3 operator()(Vector3 v) const {
        return z ? Vector3{v.x, v.y, -v.z} : Vector3{-v.x, v.y, v.z};
    }
    Quaternion operator()(Quaternion q) const {
        // A reflection keeps w and negates the two components other than the mirrored axis. For
        // example, (0.1, 0.2, 0.3, 0.9) mirrored in x becomes (0.1, -0.2, -0.3, 0.9); mirroring it
        // again restores the original.
        return z ? Quaternion{-q.x, -q.y, q.z, q.w} : Quaternion{q.x, -q.y, -q.z, q.w};
    }
};

// The half angle in radians is degrees·π/360, and the result is a unit quaternion only when axis
// has unit length. For example, 90 degrees about z gives half = π/4 and (0, 0, 0.7071, 0.7071).
Quaternion AngleAxis(double degrees, Vector3 axis) {
    const double half = degrees * kPi / 360.0;
    const float s = static_cast<float>(std::sin(half));
    return {axis.x * s, axis.y * s, axis.z * s, static_cast<float>(std::cos(half))};
}

}  // namespace

// The match is exact and case-sensitive, so "Sway" throws.
Motion MotionNamed(const std::string& name) {
    if (name == "sway") return Motion::Sway;
    if (name == "nod") return Motion::Nod;
    if (name == "still") return Motion::Still;
    throw UsageError("unknown motion '" + name + "' (sway, nod or still)");
}

struct AvatarSimulation::Vrm10 {
    sb10::SpringBoneBuffers avatar;    // the combined buffers point into its external data
    sb10::SpringBoneBuffers combined;  // springs ordered by wave
    // Built over combined.sceneTransforms and used by the pull and push jobs in Step.
    engine::TransformAccessArray access;
    std::vector<int> waveStarts;   // first spring of each wave, then the spring count
    std::vector<float> hitRadius;  // per joint record
};

struct AvatarSimulation::Vrm0 {
    std::unique_ptr<sb0::Avatar> avatar;
};

// Hips and head stay -1 when the humanoid lacks them, and BodyNode then falls back to a root node.
// The empty-springs check throws before the scene is touched.
AvatarSimulation::AvatarSimulation(const tinygltf::Model& model, engine::ParallelOptions options,
                                   engine::Variant variant)
    : engine_(engine::Engine::Get()), options_(options), variant_(variant) {
    springs_ = ReadVrmSprings(model);
    mirrorZ_ = springs_.generation == VrmGeneration::Vrm0;
    const std::map<std::string, int> humanoid = ReadHumanoid(model);
    if (const auto hips = humanoid.find("hips"); hips != humanoid.end()) hips_ = hips->second;
    if (const auto head = humanoid.find("head"); head != humanoid.end()) head_ = head->second;
    // VRM 1.0 fills springs and VRM 0.x fills boneGroups, so the check throws only when both are
    // empty.
    if (springs_.springs.empty() && springs_.boneGroups.empty())
        throw WorkError("the avatar has no spring bones");
    BuildScene(model);
    if (springs_.generation == VrmGeneration::Vrm1)
        BuildVrm10(model);
    else
        BuildVrm0();
}

AvatarSimulation::~AvatarSimulation() = default;

void AvatarSimulation::BuildScene(const tinygltf::Model& model) {
    const Mirror mirrored{mirrorZ_};
    const std::vector<int> parents = NodeParents(model);
    engine::Scene& scene = engine_.scene();
    // The scene is process-wide, so building another AvatarSimulation replaces the transforms that
    // an earlier one created.
    scene.Clear();
    const size_t count = model.nodes.size();
    transformOf_.assign(count, engine::Scene::kNoParent);
    restPosition_.resize(count);
    restRotation_.resize(count);
    // Parents come first, so transformOf_[parent] already holds a created transform when its child
    // is made. Rest poses are stored mirrored, in engine coordinates, while scale is passed
    // through unchanged. nodeOf_ grows in creation order and is read back indexed by transform
    // handle in BodyNode, BuildVrm0 and Tails.
    for (int node : ParentsFirst(model, parents)) {
        const NodePose pose = LocalPoseOf(model, node);
        restPosition_[node] = mirrored(pose.translation);
        restRotation_[node] = mirrored(pose.rotation);
        const int32_t parent =
            parents[node] < 0 ? engine::Scene::kNoParent : transformOf_[parents[node]];
        transformOf_[node] =
            scene.Create(parent, restPosition_[node], restRotation_[node], pose.scale);
        nodeOf_.push_back(node);
    }
}

void AvatarSimulation::BuildVrm10(const tinygltf::Model& model) {
    const Mirror mirrored{mirrorZ_};
    vrm10_ = std::make_unique<Vrm10>();
    const std::vector<Spring>& springs = springs_.springs;

    // Springs run in parallel within one update; a spring that reads (as parent of its root,
    // center or collider) a joint another spring moves runs in a later wave, after it.
    std::map<int, size_t> moverOf;  // head node -> spring
    // Every joint except a spring's last one (its tip) is a head the spring rotates. Spring 0 with
    // joints {4, 5, 6} maps 4 and 5 to spring 0. When two springs share a joint, the higher spring
    // index wins.
    for (size_t s = 0; s < springs.size(); ++s)
        for (size_t k = 0; k + 1 < springs[s].joints.size(); ++k) moverOf[springs[s].joints[k]] = s;
    std::vector<std::set<size_t>> after(springs.size());
    const std::vector<int> parents = NodeParents(model);
    for (size_t s = 0; s < springs.size(); ++s) {
        std::vector<int> reads{parents[springs[s].joints.front()], springs[s].center};
        for (int c : springs[s].colliders) reads.push_back(springs_.colliders[c].node);
        // A spring never waits on itself. A -1 parent or center finds no mover, since the keys are
        // joint nodes.
        for (int node : reads)
            if (const auto mover = moverOf.find(node); mover != moverOf.end() && mover->second != s)
                after[s].insert(mover->second);
    }
    // Each pass raises a spring's wave above the wave of every spring it waits on. Take spring 1
    // reading a joint of spring 0, and spring 2 reading a joint of spring 1: round 0 sets wave 1
    // to 1 and wave 2 to 2, and round 1 changes nothing, so the loop stops. An acyclic set settles
    // within springs.size() rounds, so a change in that round means a cycle.
    std::vector<int> wave(springs.size(), 0);
    for (size_t round = 0;; ++round) {
        bool changed = false;
        for (size_t s = 0; s < springs.size(); ++s)
            for (size_t t : after[s])
                if (wave[s] <= wave[t]) {
                    wave[s] = wave[t] + 1;
                    changed = true;
                }
        if (!changed) break;
        if (round == springs.size())
            throw WorkError(
                "VRMC_springBone: springs read each other's joints in a circle (spring " +
                std::to_string(std::max_element(wave.begin(), wave.end()) - wave.begin()) +
                " among them), so they cannot run one after the other");
    }
    std::vector<size_t> order(springs.size());
    for (size_t s = 0; s < order.size(); ++s) order[s] = s;
    // Stable sorting keeps the file's order among springs of the same wave.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return wave[a] < wave[b]; });

    sb10::AvatarDescription description;
    // Colliders keep the file's order, so the collider indices a chain copies still refer to the
    // right entries.
    for (const SpringCollider& collider : springs_.colliders)
        description.colliders.push_back(sb10::ColliderDescription{
            transformOf_[collider.node], collider.shape, mirrored(collider.offset), collider.radius,
            mirrored(collider.tail)});
    for (size_t s : order) {
        sb10::ChainDescription chain;
        for (int node : springs[s].joints) {
            chain.transforms.push_back(transformOf_[node]);
            // jointNodes_ follows the wave order of the chains, not the file's order of springs.
            jointNodes_.push_back(node);
        }
        chain.colliders.assign(springs[s].colliders.begin(), springs[s].colliders.end());
        chain.center =
            springs[s].center < 0 ? engine::Scene::kNoParent : transformOf_[springs[s].center];
        description.chains.push_back(std::move(chain));
        // order[chains.size() - 2] is the spring behind the previous chain. Ordered waves 0, 0, 1
        // give waveStarts {0, 2}, and the line after the loop appends 3.
        if (vrm10_->waveStarts.empty() || wave[s] != wave[order[description.chains.size() - 2]])
            vrm10_->waveStarts.push_back(static_cast<int>(description.chains.size()) - 1);
    }
    vrm10_->waveStarts.push_back(static_cast<int>(springs.size()));

    vrm10_->avatar = sb10::BuildAvatarBuffers(engine_.scene(), description);
    // Settings are per joint in VRM 1.0; the joint records follow the chains' order.
    size_t record = 0;
    // One settings entry is written per joint record, counting across chains in wave order.
    // hitRadius grows alongside those records, and Tails reads it by joint record index.
    for (size_t s : order)
        for (const SpringSettings& settings : springs[s].settings) {
            vrm10_->avatar.joints[record++] = sb10::BlittableJoint{
                settings.stiffness, settings.gravityPower, mirrored(settings.gravityDir),
                settings.dragForce, settings.hitRadius};
            vrm10_->hitRadius.push_back(settings.hitRadius);
        }
    // Only this one avatar is assembled, and the access array is built from the assembled
    // transforms rather than the avatar's own.
    vrm10_->combined = sb10::AssembleBuffers(engine_, {&vrm10_->avatar}, options_, variant_);
    vrm10_->access = engine_.scene().CreateAccessArray(vrm10_->combined.sceneTransforms);
}

void AvatarSimulation::BuildVrm0() {
    vrm0_ = std::make_unique<Vrm0>();
    sb0::AvatarDescription description;
    for (const SphereColliderGroup& group : springs_.colliderGroups) {
        sb0::ColliderGroupDescription out{transformOf_[group.node], {}};
        for (const sb0::SphereCollider& sphere : group.spheres) out.colliders.push_back(sphere);
        description.colliderGroups.push_back(std::move(out));
    }
    for (const BoneGroup& group : springs_.boneGroups) {
        sb0::BoneGroupDescription bones;
        for (int root : group.roots) bones.rootBones.push_back(transformOf_[root]);
        // Settings and sphere colliders are copied without Mirror, since VRM 0.x values are
        // already in engine axes. A negative center becomes kNoCenter.
        bones.center = group.center < 0 ? sb0::kNoCenter : transformOf_[group.center];
        bones.colliderGroups.assign(group.colliderGroups.begin(), group.colliderGroups.end());
        bones.stiffnessForce = group.settings.stiffness;
        bones.gravityStrength = group.settings.gravityPower;
        bones.gravityDirection = group.settings.gravityDir;
        bones.dragForce = group.settings.dragForce;
        bones.hitRadius = group.settings.hitRadius;
        description.boneGroups.push_back(std::move(bones));
    }
    vrm0_->avatar = std::make_unique<sb0::Avatar>(engine_.scene(), description);
    // The library's joints are transform handles, turned back into nodes through nodeOf_.
    for (int32_t s = 0; s < vrm0_->avatar->springCount(); ++s)
        for (int32_t transform : vrm0_->avatar->joints(s))
            jointNodes_.push_back(nodeOf_[transform]);
}

// The fallback needs at least one joint. It climbs from the first joint's transform through Parent
// to the topmost ancestor and returns that ancestor's node.
int AvatarSimulation::BodyNode(Motion motion) const {
    const int bone = motion == Motion::Nod ? head_ : hips_;
    if (bone >= 0) return bone;
    // No humanoid: the root above the first spring moves.
    int node = jointNodes_.front();
    for (int32_t t = transformOf_[node]; t != engine::Scene::kNoParent;
         t = engine_.scene().Parent(t))
        node = nodeOf_[t];
    return node;
}

void AvatarSimulation::PoseBody(Motion motion, double t) {
    const Mirror mirrored{mirrorZ_};
    engine::Scene& scene = engine_.scene();
    // Whatever moved last frame goes back to rest first (the simulation turns root joints too).
    for (Motion moved : {Motion::Sway, Motion::Nod}) {
        const int node = BodyNode(moved);
        scene.SetLocalPosition(transformOf_[node], restPosition_[node]);
        scene.SetLocalRotation(transformOf_[node], restRotation_[node]);
    }
    if (motion == Motion::Still) return;
    const int node = BodyNode(motion);
    Vector3 offset{0.0f, 0.0f, 0.0f};
    Quaternion turn{0.0f, 0.0f, 0.0f, 1.0f};
    if (motion == Motion::Sway) {
        // The phase is sin(π·t) at 0.5 Hz. At t = 0.5 it equals 1, giving a 0.05 offset along the
        // file's x and a 5 degree roll about z.
        const double phase = std::sin(2.0 * kPi * 0.5 * t);
        offset = {static_cast<float>(0.05 * phase), 0.0f, 0.0f};
        turn = AngleAxis(5.0 * phase, {0.0f, 0.0f, 1.0f});
    } else {
        turn = AngleAxis(15.0 * std::sin(2.0 * kPi * 0.7 * t), {1.0f, 0.0f, 0.0f});
    }
    const Vector3 rest = restPosition_[node];
    // The offset is given in the file's axes and mirrored into the engine's before it is added to
    // the rest position.
    const Vector3 moved = mirrored(offset);
    scene.SetLocalPosition(transformOf_[node],
                           {rest.x + moved.x, rest.y + moved.y, rest.z + moved.z});
    // The turn is given in the parent's axes, before the rest rotation.
    scene.SetLocalRotation(transformOf_[node],
                           engine::math::Multiply(mirrored(turn), restRotation_[node]));
}

void AvatarSimulation::Step(Motion motion, double t, float deltaTime) {
    PoseBody(motion, t);
    // VRM 0.x runs its own pull, update and push inside Avatar::Step.
    if (vrm0_) {
        vrm0_->avatar->Step(engine_, deltaTime, variant_, options_);
        return;
    }
    sb10::SpringBoneBuffers& buffers = vrm10_->combined;
    jobcore::springbone10::PullTransformsJob pull{engine::ArrayOf(buffers.transforms)};
    engine_.RunTransformJob(engine::ids::PullTransforms, pull, vrm10_->access, options_, variant_);
    // Waves run one after another. Each parallel-for covers only that wave's slice of springs, so
    // the springs updating together never read joints that another member of the same slice moves.
    for (size_t w = 0; w + 1 < vrm10_->waveStarts.size(); ++w) {
        const int first = vrm10_->waveStarts[w];
        const int count = vrm10_->waveStarts[w + 1] - first;
        // The job is rebuilt per wave and its springs view is rebased to the wave's first spring,
        // so the parallel-for's indices start at zero within the slice.
        sb10::UpdateSpringBoneJob update = sb10::UpdateJobOf(buffers, deltaTime);
        update.springs.buffer = buffers.springs.data() + first;
        update.springs.length = count;
        engine_.RunParallelFor(engine::ids::UpdateSpringBones, update, count, options_, variant_);
    }
    // The updated rotations are written back to the scene transforms only after every wave has
    // run.
    jobcore::springbone10::PushRotationsJob push{engine::ArrayOf(buffers.transforms)};
    engine_.RunTransformJob(engine::ids::PushRotations, push, vrm10_->access, options_, variant_);
}

Vector3 AvatarSimulation::Position(int node) const {
    const Mirror mirrored{mirrorZ_};
    // at throws for a node outside the model. The engine's world position is mirrored back into
    // the file's axes.
    return mirrored(engine_.scene().Position(transformOf_.at(node)));
}

Vector3 AvatarSimulation::PointOf(int node, Vector3 local) const {
    const Mirror mirrored{mirrorZ_};
    // The local point is mirrored into engine axes, carried through the node's world matrix, and
    // then mirrored back.
    return mirrored(engine::math::MultiplyPoint(engine_.scene().LocalToWorld(transformOf_.at(node)),
                                                mirrored(local)));
}

Vector3 AvatarSimulation::LocalPosition(int node) const {
    const Mirror mirrored{mirrorZ_};
    return mirrored(engine_.scene().LocalPosition(transformOf_.at(node)));
}

Quaternion AvatarSimulation::LocalRotation(int node) const {
    const Mirror mirrored{mirrorZ_};
    return mirrored(engine_.scene().LocalRotation(transformOf_.at(node)));
}

int AvatarSimulation::jointCount() const {
    // VRM 0.x counts point records and VRM 1.0 counts joint records, the same records that Tails
    // walks.
    if (vrm0_) return vrm0_->avatar->pointCount();
    return static_cast<int>(vrm10_->combined.joints.size());
}

std::vector<SimulatedTail> AvatarSimulation::Tails() const {
    const Mirror mirrored{mirrorZ_};
    std::vector<SimulatedTail> tails;
    const engine::Scene& scene = engine_.scene();
    if (vrm0_) {
        for (int32_t s = 0; s < vrm0_->avatar->springCount(); ++s) {
            const auto& points = vrm0_->avatar->points(s);
            const auto& joints = vrm0_->avatar->joints(s);
            for (size_t p = 0; p < points.size(); ++p) {
                const sb0::BlittablePoint& point = points[p];
                // A point with a center keeps its tail in the center's space, so it is moved to
                // world space through the center's matrix.
                const Vector3 tail = point.center
                                         ? engine::math::MultiplyPoint(
                                               point.center->localToWorldMatrix, point.currentTail)
                                         : point.currentTail;
                tails.push_back({nodeOf_[joints[p]], mirrored(scene.Position(joints[p])),
                                 mirrored(tail), point.length, point.radius});
            }
        }
        return tails;
    }
    const sb10::SpringBoneBuffers& buffers = vrm10_->combined;
    for (const sb10::BlittableSpringChain& spring : buffers.springs) {
        // centerIndex is relative to the spring's transformOffset. With no center, the identity
        // matrix leaves the tail already in world space.
        const Matrix4x4 center =
            spring.centerIndex >= 0
                ? buffers.transforms[spring.centerIndex + spring.transformOffset].localToWorldMatrix
                : engine::math::Identity();
        for (int32_t j = spring.jointStart; j < spring.jointStart + spring.jointCount; ++j) {
            const sb10::BlittableLogic& logic = buffers.logics[j];
            // headIndex is offset the same way and yields a scene transform, which nodeOf_ turns
            // back into a node.
            const int32_t head = buffers.sceneTransforms[logic.headIndex + spring.transformOffset];
            tails.push_back({nodeOf_[head], mirrored(scene.Position(head)),
                             mirrored(engine::math::MultiplyPoint(center, logic.currentTail)),
                             logic.length, vrm10_->hitRadius[j]});
        }
    }
    return tails;
}

}  // namespace app
