// A VRM avatar's spring bones in motion, the way the application runs them each frame: the model's
// nodes become the engine's scene (mirrored into the engine's handedness: in x for VRM 1.0, in z
// for VRM 0.x, whose settings are written in the engine's axes), a built-in motion
// moves the body, and the library's own jobs move the chains: VRM 1.0 through the combined
// buffers (assembly, pull, update, push), VRM 0.x through its point records (pull, update, push).
// Everything it reports is converted back into the file's own coordinates.
#pragma once

#include <tiny_gltf.h>

#include <memory>
#include <string>
#include <vector>

#include "app/vrm_springs.h"
#include "engine/engine.h"

namespace app {

using jobcore::Quaternion;

// The built-in motions of the body. Sway: the hips 5 cm side to side with a 5 degree roll, at
// 0.5 Hz. Nod: the head +-15 degrees at 0.7 Hz. Still: the body rests, so the chains settle.
enum class Motion { Sway, Nod, Still };

// A motion by its name (sway, nod, still); throws UsageError for any other.
Motion MotionNamed(const std::string& name);

// One simulated tail, in the file's coordinates: a joint's head, where its tail is, and what the
// simulation keeps (the bone length, the tail's collision radius).
struct SimulatedTail {
    int joint = 0;  // node of the head
    Vector3 head{0.0f, 0.0f, 0.0f};
    Vector3 tail{0.0f, 0.0f, 0.0f};
    float length = 0.0f;
    float hitRadius = 0.0f;
};

class AvatarSimulation {
  public:
    // Builds the scene from the model's nodes (in the engine's process-wide scene, cleared first)
    // and the spring-bone records from its settings. Throws WorkError when the model is not a VRM
    // avatar, its settings are wrong (ReadVrmSprings) or it has no spring bones, and when VRM 1.0
    // springs read each other's joints both ways (they cannot be run one after the other).
    explicit AvatarSimulation(const tinygltf::Model& model, engine::ParallelOptions options = {},
                              engine::Variant variant = engine::Variant::Dispatcher);
    ~AvatarSimulation();
    AvatarSimulation(const AvatarSimulation&) = delete;
    AvatarSimulation& operator=(const AvatarSimulation&) = delete;

    VrmGeneration generation() const { return springs_.generation; }
    const VrmSprings& springs() const { return springs_; }
    // The node a motion moves: the humanoid's hips (sway) or head (nod); without a humanoid, the
    // root node above the first spring.
    int BodyNode(Motion motion) const;

    // Poses the body for the motion at time t (seconds), then runs one frame of deltaTime.
    void Step(Motion motion, double t, float deltaTime);

    // Every node that is a spring joint, spring by spring from the root to the tip (VRM 0.x: each
    // bone group's bones, depth first from each root).
    const std::vector<int>& jointNodes() const { return jointNodes_; }
    // A node's world position, and a point given in its local space, in the file's coordinates.
    Vector3 Position(int node) const;
    Vector3 PointOf(int node, Vector3 local) const;
    // A node's local position and rotation (relative to its parent), in the file's coordinates.
    Vector3 LocalPosition(int node) const;
    Quaternion LocalRotation(int node) const;
    // Every simulated tail, in the order of the library's records.
    std::vector<SimulatedTail> Tails() const;
    int jointCount() const;

  private:
    struct Vrm10;
    struct Vrm0;
    void BuildScene(const tinygltf::Model& model);
    void BuildVrm10(const tinygltf::Model& model);
    void BuildVrm0();
    void PoseBody(Motion motion, double t);

    engine::Engine& engine_;
    engine::ParallelOptions options_;
    engine::Variant variant_;
    VrmSprings springs_;
    bool mirrorZ_ = false;  // into the engine's handedness: VRM 0.x mirrors z, VRM 1.0 x
    std::vector<int32_t> transformOf_;   // node -> scene transform
    std::vector<int> nodeOf_;            // scene transform -> node
    std::vector<Vector3> restPosition_;  // per node, engine coordinates
    std::vector<Quaternion> restRotation_;
    int hips_ = -1;
    int head_ = -1;
    std::vector<int> jointNodes_;
    std::unique_ptr<Vrm10> vrm10_;
    std::unique_ptr<Vrm0> vrm0_;
};

}  // namespace app
