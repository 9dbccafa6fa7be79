/*
 * Runs spring bones over synthetic avatars in the engine singleton's scene. The constructor clears
 * the scene and adds one body per avatar, 1.5 apart along x. It then builds either a VRM 0.x
 * Avatar per body, or VRM 1.0 buffers per body merged into one combined set with a transform
 * access array. Only the state for the chosen version exists, and vrm0_ decides which one every
 * later method reads. Step sways the bodies, then advances the springs; the other methods read
 * tails, or the first avatar's chain tips and hips, back from that state or from the scene.
 */
#include "app/spring_simulation.h"

#include "engine/engine_math.h"

namespace app {

struct SpringSimulation::Vrm10 {
    std::vector<engine::springbone10::SpringBoneBuffers>
        avatars;  // the combined buffers point into them
    engine::springbone10::SpringBoneBuffers combined;
    engine::TransformAccessArray access;
};

struct SpringSimulation::Vrm0 {
    std::vector<std::unique_ptr<engine::springbone0::Avatar>> avatars;
};

SpringSimulation::SpringSimulation(int avatars, bool vrm0, engine::ParallelOptions options,
                                   engine::Variant variant)
    : engine_(engine::Engine::Get()), vrm0_(vrm0), options_(options), variant_(variant) {
    engine::Scene& scene = engine_.scene();
    scene.Clear();
    for (int a = 0; a < avatars; ++a) bodies_.push_back(AddSyntheticBody(scene, 1.5f * a, {}));
    if (vrm0_) {
        vrm0State_ = std::make_unique<Vrm0>();
        for (const auto& body : bodies_) {
            vrm0State_->avatars.push_back(
                std::make_unique<engine::springbone0::Avatar>(scene, SpringBones0Of(body)));
            // For VRM 0.x the joint count is the sum of each avatar's points.
            joints_ += vrm0State_->avatars.back()->pointCount();
        }
    } else {
        vrm10State_ = std::make_unique<Vrm10>();
        std::vector<const engine::springbone10::SpringBoneBuffers*> parts;
        // parts keeps pointers into avatars, so the vector must not reallocate while it fills;
        // without the reserve, earlier pointers would dangle.
        vrm10State_->avatars.reserve(bodies_.size());
        for (const auto& body : bodies_) {
            vrm10State_->avatars.push_back(
                engine::springbone10::BuildAvatarBuffers(scene, SpringBones10Of(body)));
            parts.push_back(&vrm10State_->avatars.back());
            joints_ += static_cast<int>(vrm10State_->avatars.back().joints.size());
        }
        // All avatars are merged into one set of buffers, so each Step runs a single pass over
        // every avatar.
        vrm10State_->combined =
            engine::springbone10::AssembleBuffers(engine_, parts, options_, variant_);
        vrm10State_->access = scene.CreateAccessArray(vrm10State_->combined.sceneTransforms);
    }
}

// Defaulted here, where Vrm10 and Vrm0 are complete types, so that the unique_ptr members can be
// destroyed.
SpringSimulation::~SpringSimulation() = default;

void SpringSimulation::Step(double t, float deltaTime) {
    // Bodies are swayed first so the springs react to this frame's pose.
    for (const auto& body : bodies_) Sway(engine_.scene(), body, t);
    if (vrm0_) {
        for (auto& avatar : vrm0State_->avatars)
            avatar->Step(engine_, deltaTime, variant_, options_);
    } else {
        engine::springbone10::Step(engine_, vrm10State_->combined, vrm10State_->access, deltaTime,
                                   options_, variant_);
    }
}

std::vector<jobcore::Vector3> SpringSimulation::Tails() const {
    std::vector<jobcore::Vector3> tails;
    if (vrm0_) {
        for (const auto& avatar : vrm0State_->avatars)
            for (int32_t s = 0; s < avatar->springCount(); ++s)
                for (const auto& point : avatar->points(s))
                    tails.push_back(point.center
                                        ? engine::math::MultiplyPoint(
                                              point.center->localToWorldMatrix, point.currentTail)
                                        : point.currentTail);
        return tails;
    }
    const auto& buffers = vrm10State_->combined;
    for (const auto& spring : buffers.springs) {
        const bool hasCenter = spring.centerIndex >= 0;
        // centerIndex is local to its avatar; transformOffset shifts it into the combined
        // transforms. A negative index means no center, and the identity leaves the tails
        // unchanged.
        const jobcore::Matrix4x4 center =
            hasCenter
                ? buffers.transforms[spring.centerIndex + spring.transformOffset].localToWorldMatrix
                : engine::math::Identity();
        // A spring's joints are the contiguous range from jointStart in logics.
        for (int32_t j = spring.jointStart; j < spring.jointStart + spring.jointCount; ++j)
            tails.push_back(engine::math::MultiplyPoint(center, buffers.logics[j].currentTail));
    }
    return tails;
}

std::vector<std::string> SpringSimulation::ChainNames() const {
    std::vector<std::string> names;
    // With no avatars the name list is empty; ChainTips is then empty too, and HipsPosition
    // returns the origin.
    if (bodies_.empty()) return names;
    for (size_t k = 0; k < bodies_[0].hair.size(); ++k)
        names.push_back("hair " + std::to_string(k + 1));
    for (size_t k = 0; k < bodies_[0].skirt.size(); ++k)
        names.push_back("skirt " + std::to_string(k + 1));
    return names;
}

std::vector<jobcore::Vector3> SpringSimulation::ChainTips() const {
    std::vector<jobcore::Vector3> tips;
    if (bodies_.empty()) return tips;
    // The order is the same as ChainNames, and each chain's tip is its last transform.
    for (const auto* chains : {&bodies_[0].hair, &bodies_[0].skirt})
        for (const auto& chain : *chains) tips.push_back(engine_.scene().Position(chain.back()));
    return tips;
}

jobcore::Vector3 SpringSimulation::HipsPosition() const {
    return bodies_.empty() ? jobcore::Vector3{0, 0, 0} : engine_.scene().Position(bodies_[0].hips);
}

}  // namespace app
