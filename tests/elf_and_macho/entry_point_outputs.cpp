// entry_point_outputs LIBRARY OUTPUT: loads one build of the library (the ELF .so or the Mach-O
// .dylib), runs every EntryPoint under both variants on fixed inputs, and writes every byte each
// run wrote to OUTPUT, one record per run:
//     name TAB variant TAB id[,id...] TAB byte count NEWLINE bytes NEWLINE
// The inputs are the ones the subsystem tests use: seeded, and built afresh for every run, so
// that two processes with two builds see exactly the same ones.
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "containers/container_records.h"
#include "engine/engine.h"
#include "lipsync/analysis_job_fixture.h"
#include "lipsync/kernel_cases.h"
#include "meshimport/meshimport_trials.h"
#include "rigging/scene_sync_rig.h"
#include "stress/spring_runs.h"

namespace {

using engine::Engine;
using engine::ParallelOptions;
using engine::Variant;
using Bytes = std::vector<uint8_t>;

// One run's worth of work: the EntryPoints it calls and the bytes it returns for a variant.
struct Workload {
    // First field of the record header. Workloads may share a name, as the mesh-import rows do,
    // because DigestsOf keys records on name, EntryPoint names and variant together; two workloads
    // equal in all three make it throw.
    std::string name;
    // Joined with commas into the header's third field. Each id must appear in
    // engine::EntryPoints(), or EntryPointNames throws when the digests are taken.
    std::vector<engine::EntryPoint> ids;
    // Called once per variant by main. It builds its inputs afresh on each call, so that both
    // variants and both builds start from the same state.
    std::function<Bytes(Variant)> run;
};

// Appends the value's object representation, sizeof value bytes in host order. A record struct is
// therefore compared byte for byte, including any pointer it holds; that is why EvaluationBytes
// clears the pose override's cache pointer.
template <class T>
void AppendBytes(Bytes& bytes, const T& value) {
    const auto* first = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), first, first + sizeof value);
}
// The trailing 0 closes each string, so "ab" followed by "c" gives other bytes than "a" followed
// by "bc".
void AppendText(Bytes& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

// Keeps the table's order; a subsystem with no rows gives an empty list.
std::vector<engine::EntryPoint> IdsOf(std::string_view subsystem) {
    std::vector<engine::EntryPoint> ids;
    for (const auto& entryPoint : engine::EntryPoints())
        if (entryPoint.subsystem == subsystem) ids.push_back(entryPoint);
    return ids;
}

void AddTrivial(std::vector<Workload>& workloads) {
    constexpr auto kReturnOne = engine::ids::ReturnOne;
    constexpr auto kDoNothing = engine::ids::DoNothing;
    workloads.push_back({"return one", {kReturnOne}, [=](Variant variant) {
                             Bytes bytes;
                             AppendBytes(bytes, Engine::Get().Call(kReturnOne, variant));
                             return bytes;
                         }});
    // The record has 0 bytes. It still shows that the call returned and that the run exists under
    // both variants.
    workloads.push_back({"do nothing", {kDoNothing}, [=](Variant variant) {
                             Engine::Get().Call(kDoNothing, variant);
                             return Bytes{};
                         }});
}

// Each container job disposes a tracked container, then meets one that does not exist.
void AddContainers(std::vector<Workload>& workloads) {
    using DisposeJob = engine::SingleJobEntryPoint<jobcore::containers::DisposeContainerJob>;
    // One workload per containers row, all named "dispose"; the rows are told apart by their
    // EntryPoints.
    for (const engine::EntryPoint& row : IdsOf("containers")) {
        const auto id = engine::EntryPointAs<DisposeJob>(row);
        workloads.push_back(
            {"dispose", {id}, [id](Variant variant) {
                 Engine& engine = Engine::Get();
                 Bytes bytes;
                 const jobcore::AllocatorHandle label = jobcore::kAllocatorPersistent;
                 // Two blocks are allocated below, the header and a 64-byte buffer. The appended
                 // difference is therefore 2 minus whatever the job freed, 0 if it freed both.
                 const size_t before = engine.memory().OutstandingBlocks();
                 auto* container =
                     static_cast<jobcore::containers::ContainerHeader*>(engine.memory().Allocate(
                         sizeof(jobcore::containers::ContainerHeader), 8, label));
                 *container = {engine.memory().Allocate(64, 16, label), label, 0};
                 jobcore::containers::DisposeContainerJob record{container};
                 engine.RunSingleJob(id, record, variant);
                 // Appended after the run, so whatever the job wrote into the record is part of
                 // the digest.
                 AppendBytes(bytes, record);
                 AppendBytes(bytes, engine.memory().OutstandingBlocks() - before);
                 // A null container. The abort's type and message become bytes; if nothing is
                 // thrown, nothing is appended and the record's size and digest change.
                 jobcore::containers::DisposeContainerJob missing{nullptr};
                 try {
                     engine.RunSingleJob(id, missing, variant);
                 } catch (const engine::KernelAbort& abort) {
                     AppendText(bytes, abort.type());
                     AppendText(bytes, abort.message());
                 }
                 return bytes;
             }});
    }
}

void AddLipSync(std::vector<Workload>& workloads) {
    for (const lipsync_test::KernelCase& kernel : lipsync_test::KernelCases()) {
        for (const engine::EntryPoint& id : *kernel.ids) {
            workloads.push_back({kernel.name, {id}, [&kernel, id](Variant variant) {
                                     Bytes bytes;
                                     // Each length gets a generator seeded from that length alone,
                                     // so a length's bytes do not depend on which lengths ran
                                     // before it.
                                     for (int32_t n : lipsync_test::CaseLengths()) {
                                         lipsync_test::Random random(lipsync_test::CaseSeed(n));
                                         const Bytes out = kernel.run({id, variant}, n, random);
                                         bytes.insert(bytes.end(), out.begin(), out.end());
                                     }
                                     return bytes;
                                 }});
        }
    }
    // Only the first id in kLipSyncJob is exercised.
    const engine::EntryPoint job = lipsync_test::id::kLipSyncJob[0];
    workloads.push_back(
        {"lip-sync analysis", {job}, [job](Variant variant) {
             using lipsync_test::Signal;
             Bytes bytes;
             // Four signals times three score methods gives 12 analyses, whose outputs are
             // concatenated in that order.
             for (Signal signal : {Signal::Silence, Signal::Sine, Signal::Noise, Signal::Vowel})
                 for (int32_t method = 0; method < 3; ++method) {
                     lipsync_test::AnalysisSettings settings;
                     settings.signal = signal;
                     settings.scoreMethod = method;
                     // The ring start moves with the method: 0, 100 and 200.
                     settings.ringStart = 100 * method;
                     lipsync_test::AnalysisJob analysis(settings);
                     analysis.Run({job, variant});
                     const Bytes out = analysis.Outputs();
                     bytes.insert(bytes.end(), out.begin(), out.end());
                 }
             return bytes;
         }});
}

// Three random trials of every mesh-import EntryPoint, on a few job indices.
void AddMeshImport(std::vector<Workload>& workloads) {
    // Row k, counting from 0, gets seed k + 1. The seed is captured by value, so both variants of
    // a row draw the same trials.
    uint32_t seed = 1;
    for (const meshimport_test::Row& row : meshimport_test::Rows()) {
        workloads.push_back({"mesh import", {row}, [&row, seed](Variant variant) {
                                 // Created inside the lambda, so each variant call replays the
                                 // same three trials from the start.
                                 std::mt19937 random(seed);
                                 Bytes bytes;
                                 for (int trial = 0; trial < 3; ++trial) {
                                     const Bytes out =
                                         meshimport_test::MakeTrial(row, random)
                                             .run(variant, ParallelOptions{7, 3, false});
                                     bytes.insert(bytes.end(), out.begin(), out.end());
                                 }
                                 return bytes;
                             }});
        ++seed;
    }
}

void AddSpringBones(std::vector<Workload>& workloads) {
    // Every EntryPoint of the subsystem is listed, and the whole byte record comes from the run
    // helper.
    workloads.push_back({"VRM 1.0 avatars", IdsOf("springbone10"), [](Variant variant) {
                             return spring_runs::RunSpringBones10({3, 2, false}, variant);
                         }});
    workloads.push_back({"VRM 0.x swaying head", IdsOf("springbone0"), [](Variant variant) {
                             return spring_runs::RunSpringBones0({3, 2, false}, variant);
                         }});
}

// What an animation job leaves: its record, the stream's poses and values, the blend weights it
// asked for and what it raised. (The pose override's record points to the rig's cache: the cache's
// floats are compared, not its address.)
template <class Job>
Bytes EvaluationBytes(const rigtest::Evaluation<Job>& evaluation, const rigtest::Rig& rig) {
    Bytes bytes;
    // A copy, so clearing the pointer leaves the evaluation untouched. For any other Job the
    // record is appended as it is.
    Job job = evaluation.job;
    if constexpr (std::is_same_v<Job, jobcore::rigging::PoseOverrideJob>)
        job.cache.buffer = nullptr;
    AppendBytes(bytes, job);
    for (float value : rig.cache) AppendBytes(bytes, value);
    for (float value : rigtest::PoseFloats(*evaluation.state, true)) AppendBytes(bytes, value);
    for (float weight : evaluation.blendWeights) AppendBytes(bytes, weight);
    // Only the second member of what was raised is recorded; if nothing was raised, nothing is
    // appended.
    if (evaluation.raised) AppendText(bytes, evaluation.raised->second);
    return bytes;
}

void AddRigging(std::vector<Workload>& workloads) {
    using rigtest::Rig;
    using rigtest::RigShape;
    // Shape 0 keeps the defaults, and the others each change one thing.
    const std::vector<RigShape> shapes = [] {
        std::vector<RigShape> list(4);
        list[1].target = {0.3f, 2.5f, -0.4f};  // beyond reach
        list[2].target = {0.0f, 0.2f, 0.0f};   // close to the root
        list[3].hint = {0.0f, 0.0f, -1.0f};
        return list;
    }();
    // Four shapes times two weights gives 8 evaluations per variant.
    workloads.push_back({"two-bone IK", {engine::ids::TwoBoneIKJob}, [shapes](Variant variant) {
                             Bytes bytes;
                             for (const RigShape& shape : shapes)
                                 for (float weight : {1.0f, 0.5f}) {
                                     // Each Rig is built in an emptied scene, so every iteration
                                     // starts from the same scene state as the first.
                                     Engine::Get().scene().Clear();
                                     Rig rig(shape);
                                     rig.SetWeights(weight, 1.0f, weight, 0.75f);
                                     const Bytes out = EvaluationBytes(
                                         rigtest::Evaluate(engine::ids::TwoBoneIKJob, variant, rig,
                                                           rig.TwoBoneIK()),
                                         rig);
                                     bytes.insert(bytes.end(), out.begin(), out.end());
                                 }
                             return bytes;
                         }});
    workloads.push_back(
        {"pose override", {engine::ids::PoseOverrideJob}, [shapes](Variant variant) {
             Bytes bytes;
             for (const RigShape& shape : shapes)
                 for (float space : {0.0f, 1.0f, 2.0f}) {
                     Engine::Get().scene().Clear();
                     Rig rig(shape);
                     rig.cache[0] = space;
                     rig.SetWeights(0.8f, 0.6f, 0.9f, 1.0f);
                     const Bytes out =
                         EvaluationBytes(rigtest::Evaluate(engine::ids::PoseOverrideJob, variant,
                                                           rig, rig.PoseOverride()),
                                         rig);
                     bytes.insert(bytes.end(), out.begin(), out.end());
                 }
             return bytes;
         }});
    workloads.push_back(
        {"scene to stream", {engine::ids::RigSyncSceneToStreamJob}, [](Variant variant) {
             Engine::Get().scene().Clear();
             rigtest::SyncRig rig;
             rigtest::SyncEvaluation evaluation = rigtest::EvaluateSync(
                 variant, rig, rig.Arrays({0.75f, 0.5f}, {1.0f, 0.25f}, {1, 0.5f, 0, 2, 1}));
             Bytes bytes = evaluation.arrays.Bytes();
             for (float value : rigtest::PoseFloats(*evaluation.state, true))
                 AppendBytes(bytes, value);
             return bytes;
         }});
}

// The order of records in the output follows this order. DigestsOf sorts the lines anyway, so the
// order matters only to someone reading the file.
std::vector<Workload> Workloads() {
    std::vector<Workload> workloads;
    AddTrivial(workloads);
    AddContainers(workloads);
    AddLipSync(workloads);
    AddMeshImport(workloads);
    AddSpringBones(workloads);
    AddRigging(workloads);
    return workloads;
}

}  // namespace

// Exits with 2 on a usage error and 1 on any std::exception; RunEntryPointOutputs treats any
// nonzero status as a failure.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: entry_point_outputs LIBRARY OUTPUT\n");
        return 2;
    }
    try {
        // The path is set before the first Engine::Get(), and Get is called once before OUTPUT is
        // opened or any workload runs.
        engine::SetDefaultLibraryPath(argv[1]);
        Engine::Get();
        std::ofstream out(argv[2], std::ios::binary);
        for (const Workload& workload : Workloads()) {
            // Each workload runs once under each variant in kBothVariants, giving one record per
            // pair.
            for (Variant variant : engine::kBothVariants) {
                const Bytes bytes = workload.run(variant);
                std::string ids;
                for (const engine::EntryPoint& id : workload.ids)
                    ids += (ids.empty() ? "" : ",") + std::string(id.id);
                out << workload.name << '\t' << engine::VariantName(variant) << '\t' << ids << '\t'
                    << bytes.size() << '\n';
                // The bytes may contain newlines. The reader goes by the count in the header, and
                // the newline after the bytes only confirms the record is complete.
                out.write(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::streamsize>(bytes.size()));
                out << '\n';
            }
        }
        // A failed write sets the stream's state and it stays set, so one check after the last
        // record covers every write.
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "entry_point_outputs: %s\n", error.what());
        return 1;
    }
    return 0;
}
