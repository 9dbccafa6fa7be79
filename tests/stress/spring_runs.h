// The spring-bone runs of the stress test and of the comparison of the two library builds: two
// VRM 1.0 avatars assembled into combined buffers and stepped frame by frame, and a VRM 0.x swaying
// head stepped frame by frame. Each run returns every byte its jobs wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "springbone0/point_state.h"
#include "springbone0/swaying_head.h"
#include "springbone10/spring_fixtures.h"

namespace spring_runs {

using Bytes = std::vector<uint8_t>;
using engine::Engine;
using engine::ParallelOptions;
using engine::Variant;

inline constexpr int kFrames = 30;

template <class T>
inline void Append(Bytes& bytes, const std::vector<T>& values) {
    const auto* first = reinterpret_cast<const uint8_t*>(values.data());
    bytes.insert(bytes.end(), first, first + values.size() * sizeof(T));
}

// VRM 1.0: two swaying avatars (one with its tails in its root's space, one with a wind on a chain)
// appended into combined buffers by the four copy jobs, then frames of pull, update and push. The
// bytes: the combined buffers after the assembly and after every frame, and the scene's local
// rotations at the end.
inline Bytes RunSpringBones10(ParallelOptions options, Variant variant = Variant::Dispatcher) {
    using namespace engine::springbone10;
    Engine& host = Engine::Get();
    engine::Scene& scene = host.scene();
    const springtest::SwayScene a = springtest::BuildSwayScene(scene, 5, 4, false);
    springtest::SwayScene b =
        springtest::BuildSwayScene(scene, 3, 3, true, {1.0f, 0.0f, 0.0f}, /*clear=*/false);
    b.avatar.chains[0].externalForce = {0.6f, 0.0f, 0.2f};
    const SpringBoneBuffers first = BuildAvatarBuffers(scene, a.avatar);
    const SpringBoneBuffers second = BuildAvatarBuffers(scene, b.avatar);
    SpringBoneBuffers combined = AssembleBuffers(host, {&first, &second}, options, variant);

    Bytes bytes;
    // A spring's external data lies where its avatar keeps it: record whose it is, not where.
    Bytes springs;
    Append(springs, combined.springs);
    for (size_t s = 0; s < combined.springs.size(); ++s) {
        const SpringExternalData* data = combined.springs[s].externalData;
        int64_t owner = -1;
        for (const SpringBoneBuffers* avatar : {&first, &second})
            for (const auto& own : avatar->externalData)
                if (own.get() == data)
                    owner = (avatar == &first ? 0 : 1000) + (&own - avatar->externalData.data());
        std::memcpy(&springs[s * sizeof(BlittableSpringChain) +
                             offsetof(BlittableSpringChain, externalData)],
                    &owner, sizeof owner);
    }
    bytes.insert(bytes.end(), springs.begin(), springs.end());
    Append(bytes, combined.joints);
    Append(bytes, combined.logics);
    Append(bytes, combined.colliders);
    Append(bytes, combined.transforms);

    const engine::TransformAccessArray access = scene.CreateAccessArray(combined.sceneTransforms);
    for (int frame = 0; frame < kFrames; ++frame) {
        springtest::Sway(scene, a, frame);
        springtest::Sway(scene, b, frame, 1.0f);
        Step(host, combined, access, 1.0f / 60.0f, options, variant);
        Append(bytes, combined.logics);
        Append(bytes, combined.transforms);
    }
    std::vector<jobcore::Quaternion> rotations;
    for (int32_t t : combined.sceneTransforms) rotations.push_back(scene.LocalRotation(t));
    Append(bytes, rotations);
    return bytes;
}

// VRM 0.x: a swaying head with hair chains (every second one with its tails in the root's space),
// frames of pull, update and push. The bytes: every point's state after every frame, and the
// joints' local poses at the end.
inline Bytes RunSpringBones0(ParallelOptions options, Variant variant = Variant::Dispatcher) {
    using namespace springbone0_fixture;
    Engine& host = Engine::Get();
    engine::Scene& scene = host.scene();
    scene.Clear();
    const SwayingHead rig = BuildSwayingHead(scene, {6, 4, true, true});
    engine::springbone0::Avatar avatar(scene, rig.description);
    std::vector<float> state;
    for (int32_t frame = 1; frame <= kFrames; ++frame) {
        PoseSwayingHead(scene, rig, frame);
        avatar.Step(host, kFrameTime, variant, options);
        for (int32_t s = 0; s < avatar.springCount(); ++s)
            for (const auto& point : avatar.points(s)) AppendState(state, point);
    }
    for (int32_t s = 0; s < avatar.springCount(); ++s)
        for (int32_t joint : avatar.joints(s)) {
            const jobcore::Quaternion q = scene.LocalRotation(joint);
            const jobcore::Vector3 p = scene.LocalPosition(joint);
            state.insert(state.end(), {q.x, q.y, q.z, q.w, p.x, p.y, p.z});
        }
    Bytes bytes;
    Append(bytes, state);
    return bytes;
}

}  // namespace spring_runs
