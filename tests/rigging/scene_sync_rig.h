// The scene-to-stream synchronisation job's rig and record: three bound transforms with their
// scene handles, scene floats bound to stream properties (plain, group weights and member weights),
// and one evaluation of the job with a variant. Shared by the job's tests and the comparison of the
// two library builds.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rig_fixture.h"

namespace rigtest {

using engine::PropertySceneHandle;
using jobcore::NativeArray;
using jobcore::PropertyStreamHandle;
using jobcore::rigging::RigSyncSceneToStreamJob;

// A pointer for arrays of length 0: the job must see a non-null pointer there.
inline int32_t emptyArrayStorage;

template <class T>
NativeArray View(std::vector<T>& elements) {
    void* data = elements.empty() ? static_cast<void*>(&emptyArrayStorage) : elements.data();
    return {data, static_cast<int32_t>(elements.size()), jobcore::kAllocatorPersistent};
}

// The arrays of one job record.
struct SyncArrays {
    struct Syncer {
        std::vector<PropertySceneHandle> scene;
        std::vector<PropertyStreamHandle> stream;
        std::vector<float> buffer;
        jobcore::rigging::PropertySyncer Record() {
            return {View(scene), View(stream), View(buffer)};
        }
    };
    std::vector<jobcore::TransformSceneHandle> transformScene;
    std::vector<jobcore::TransformStreamHandle> transformStream;
    Syncer properties, groups, members;
    std::vector<float> groupFactors;
    std::vector<int32_t> groupEnds;
    std::vector<PropertyStreamHandle> memberWeightHandles;

    RigSyncSceneToStreamJob Record() {
        return {{View(transformScene), View(transformStream)},
                properties.Record(),
                groups.Record(),
                members.Record(),
                View(groupFactors),
                View(groupEnds),
                View(memberWeightHandles)};
    }
    // Everything the job may write, for comparing the variants.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> bytes;
        const auto add = [&bytes](const auto& v) {
            const auto* p = reinterpret_cast<const uint8_t*>(v.data());
            bytes.insert(bytes.end(), p, p + v.size() * sizeof(v[0]));
        };
        add(transformScene), add(transformStream), add(memberWeightHandles);
        for (const Syncer* s : {&properties, &groups, &members})
            add(s->scene), add(s->stream), add(s->buffer);
        return bytes;
    }
};

// Three bound transforms with their scene handles, and scene floats bound to stream properties:
// two plain properties, group weights and member weights (groups of 2 and 3 members), plus the
// member-weight outputs.
struct SyncRig {
    SyncRig() : scene(Engine::Get().scene()), skeleton(scene) {
        const int32_t parent =
            scene.Create(engine::Scene::kNoParent, {0, 2, 0}, AboutAxis(20, {0, 0, 1}));
        spare = skeleton.BindTransform(scene.Create(parent));
        transforms[0] =
            scene.Create(parent, {0.1f, 0.2f, 0.3f}, AboutAxis(10, {1, 0, 0}), {1, 2, 3});
        transforms[1] = scene.Create(transforms[0], {-1.0f, 0.5f, 0.0f}, AboutAxis(-70, {0, 1, 1}));
        transforms[2] = scene.Create(parent, {4.0f, 0.0f, -2.0f}, AboutAxis(120, {1, 1, 1}),
                                     {0.5f, 0.5f, 0.5f});
        for (int32_t i = 0; i < 3; ++i) bindings[i] = skeleton.BindTransform(transforms[i]);
    }

    // A stream property fed from a new scene float.
    void AddProperty(SyncArrays::Syncer& syncer, float sceneValue) {
        syncer.scene.push_back(skeleton.SceneFloatHandle(skeleton.AddSceneFloat(sceneValue)));
        const int32_t binding = skeleton.BindProperty(PropertyType::Float);
        propertyBindings.push_back(binding);
        syncer.stream.push_back(skeleton.PropertyHandle(binding));
        syncer.buffer.push_back(0.0f);
    }

    // groupWeights and memberWeights are the scene values; memberOutputs receive the results.
    SyncArrays Arrays(std::vector<float> groupWeights = {1.0f, 0.5f},
                      std::vector<float> groupFactors = {1.0f, 1.0f},
                      std::vector<float> memberWeights = {1, 1, 1, 1, 1}) {
        SyncArrays arrays;
        for (int32_t i = 0; i < 3; ++i) {
            arrays.transformScene.push_back(skeleton.SceneHandle(transforms[i]));
            arrays.transformStream.push_back(skeleton.StreamHandle(bindings[i]));
        }
        for (float value : {0.25f, -3.0f}) AddProperty(arrays.properties, value);
        for (float value : groupWeights) AddProperty(arrays.groups, value);
        for (float value : memberWeights) AddProperty(arrays.members, value);
        for (size_t i = 0; i < memberWeights.size(); ++i) {
            const int32_t output = skeleton.BindProperty(PropertyType::Float);
            memberOutputs.push_back(output);
            arrays.memberWeightHandles.push_back(skeleton.PropertyHandle(output));
        }
        arrays.groupFactors = std::move(groupFactors);
        arrays.groupEnds = {2, 5};
        // Handles made before the last binding are of an older version: refresh them all, so that
        // a test decides itself which ones are stale.
        for (auto* syncer : {&arrays.properties, &arrays.groups, &arrays.members})
            for (auto& handle : syncer->stream)
                handle = skeleton.PropertyHandle(handle.bindingIndex);
        for (auto& handle : arrays.memberWeightHandles)
            handle = skeleton.PropertyHandle(handle.bindingIndex);
        for (auto& handle : arrays.transformStream)
            handle = skeleton.StreamHandle(handle.bindingIndex);
        return arrays;
    }

    float StreamValue(const AnimationStreamState& state, int32_t binding) const {
        return state.Value(skeleton.ValueIndexOf(binding));
    }

    engine::Scene& scene;
    Skeleton skeleton;
    int32_t spare;
    int32_t transforms[3], bindings[3];
    std::vector<int32_t> propertyBindings, memberOutputs;
};

// A pose no scene transform has: what each stream transform holds before the job copies into it.
inline constexpr Vector3 kMarkerPosition{9.0f, 9.0f, 9.0f};

struct SyncEvaluation {
    SyncArrays arrays;
    std::unique_ptr<AnimationStreamState> state;
    std::optional<std::pair<std::string, std::string>> raised;
};

using EditRecord = std::function<void(RigSyncSceneToStreamJob&, AnimationStream&)>;

inline SyncEvaluation EvaluateSync(Variant variant, SyncRig& rig, SyncArrays arrays,
                                   const EditRecord& edit = {}) {
    SyncEvaluation evaluation{
        std::move(arrays), std::make_unique<AnimationStreamState>(rig.skeleton), {}};
    for (int32_t i = 0; i < evaluation.state->transformCount(); ++i)
        evaluation.state->SetLocalPose(i, kMarkerPosition, kIdentity, {1, 1, 1});
    RigSyncSceneToStreamJob job = evaluation.arrays.Record();
    AnimationStream stream = evaluation.state->record();
    if (edit) edit(job, stream);
    try {
        Engine::Get().RunAnimationJob(ids::RigSyncSceneToStreamJob, job, stream, 1, variant);
    } catch (const engine::KernelAbort& abort) {
        evaluation.raised = std::make_pair(abort.type(), abort.message());
    }
    return evaluation;
}

}  // namespace rigtest
