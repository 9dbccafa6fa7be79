// burst.initialize end to end: what it asks the resolver, the statics it sets, a second
// initialization, and the two trivial EntryPoints under every variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/services.h"
#include "frame/records.h"

namespace {

using engine::Engine;
using engine::Variant;
using jobcore::S;

// Reads an exported static of the current engine's library by its full symbol name; memcpy copies
// sizeof(T) bytes out of the export, so the read needs no alignment for T and makes no T pointer
// into the library.
template <class T>
T ReadExport(const std::string& name) {
    const void* address = Engine::Get().library().Require(name);
    T value;
    std::memcpy(&value, address, sizeof value);
    return value;
}

// Prefix of the allocator-handle exports; appending a field name such as "Temp" gives the full
// symbol of that handle.
const std::string kAllocatorHandle =
    "Unity.Collections.AllocatorManager/AllocatorHandle Unity.Collections.AllocatorManager::";
// Symbol of the shared static that holds the allocator table pointer; the snapshot and the table
// test read it as a 64-bit pointer.
const std::string kAllocatorTableRef =
    "Unity.Burst.SharedStatic`1<Unity.Collections.AllocatorManager/Array32768`1<"
    "Unity.Collections.AllocatorManager/TableEntry>> "
    "Unity.Collections.AllocatorManager/SharedStatics/TableEntry::Ref";

// Each of these four readers uses the width the symbol's type names: 16 bits for the two counts,
// 32 bits for the two indices. No neighbouring bytes are read.
uint16_t NumGlobalScratchAllocators() {
    return ReadExport<uint16_t>(
        "System.UInt16 Unity.Collections.AllocatorManager::NumGlobalScratchAllocators");
}
uint16_t MaxNumGlobalAllocators() {
    return ReadExport<uint16_t>(
        "System.UInt16 Unity.Collections.AllocatorManager::MaxNumGlobalAllocators");
}
uint32_t GlobalAllocatorBaseIndex() {
    return ReadExport<uint32_t>(
        "System.UInt32 Unity.Collections.AllocatorManager::GlobalAllocatorBaseIndex");
}
uint32_t FirstGlobalScratchpadAllocatorIndex() {
    return ReadExport<uint32_t>(
        "System.UInt32 Unity.Collections.AllocatorManager::FirstGlobalScratchpadAllocatorIndex");
}

// Everything burst.initialize writes: the 44 service slots and the 11 allocator statics.
std::vector<uint64_t> SnapshotOfWrittenGlobals() {
    // Every value is widened to uint64_t so one vector comparison covers slots, handles, counts
    // and the table pointer; the push order must stay the same for two snapshots to compare.
    std::vector<uint64_t> values;
    for (const auto& service : engine::Services())
        values.push_back(ReadExport<uint64_t>(std::string(service.name) + "_Ptr"));
    for (const char* field : {"Invalid", "None", "Temp", "TempJob", "Persistent", "AudioKernel"})
        values.push_back(ReadExport<uint32_t>(kAllocatorHandle + field));
    values.push_back(NumGlobalScratchAllocators());
    values.push_back(MaxNumGlobalAllocators());
    values.push_back(GlobalAllocatorBaseIndex());
    values.push_back(FirstGlobalScratchpadAllocatorIndex());
    values.push_back(ReadExport<uint64_t>(kAllocatorTableRef));
    return values;
}

class Initialization : public ::testing::Test {
  protected:
    void TearDown() override {
        // Leave the library as every other test expects it: the host's own answers.
        Engine::Get().recorder().SetThreadIndexCountAnswers({16});
        // The answer is set before Initialize because the allocator statics are recomputed from
        // the answers only during initialization.
        Engine::Get().Initialize();
    }
};

TEST_F(Initialization, AsksTheResolverForEveryServiceOfEveryEntryPointInTableOrder) {
    Engine& engine = Engine::Get();
    engine.Initialize();
    const std::vector<std::string> requests = engine.recorder().resolverRequests();

    // 352 is the sum of the service lists of all 148 rows, checked against the rebuilt list below;
    // the 44 distinct names are each service counted once, however many rows ask for it.
    ASSERT_EQ(requests.size(), 352u);
    EXPECT_EQ(requests.front(), "burst_abort");
    EXPECT_EQ(std::set<std::string>(requests.begin(), requests.end()).size(), 44u);

    // The externals initializers run in table order, each asking for its row's services in order,
    // burst_abort first.
    std::vector<std::string> expected;
    // abortOnly counts rows whose only service is burst_abort, the bool adding as 0 or 1; largest
    // is the longest service list.
    size_t abortOnly = 0, largest = 0;
    for (const auto& row : engine::EntryPoints()) {
        ASSERT_FALSE(row.services.empty());
        EXPECT_EQ(row.services.front(), S::BurstAbort) << row.name;
        abortOnly += row.services.size() == 1;
        largest = std::max(largest, row.services.size());
        // Concatenating each row's names in table order rebuilds the exact sequence the
        // initializers should produce, duplicates included.
        for (auto service : row.services) expected.emplace_back(engine::ServiceOf(service).name);
    }
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(engine::EntryPoints().size(), 148u);
    EXPECT_EQ(abortOnly, 51u);
    EXPECT_EQ(largest, 15u);
}

// The host's directory and its ids constants come from the same rows: the name a message prints for
// an identifier is the name code calls it by.
TEST(EntryPointDirectory, NamesEveryRowOnceAsItsIdsConstantDoes) {
    EXPECT_EQ(engine::NameOf(engine::ids::ForwardFftA), "ForwardFftA");
    EXPECT_EQ(engine::NameOf(engine::ids::ConvertInt8x3NormalizedFlipX),
              "ConvertInt8x3NormalizedFlipX");
    EXPECT_EQ(engine::FindEntryPoint(engine::ids::DisposeQueueFullStatics).subsystem, "containers");
    std::set<std::string_view> names, ids;
    for (const auto& row : engine::EntryPoints()) {
        // set::insert returns false in .second for a value already present, so any repeated name
        // or id fails here and prints the offending value.
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " names two rows";
        EXPECT_TRUE(ids.insert(row.id).second) << row.id << " is the id of two rows";
    }
    // An id no row carries throws out_of_range instead of yielding some default row.
    EXPECT_THROW(engine::FindEntryPoint("00000000000000000000000000000000"), std::out_of_range);
}

TEST_F(Initialization, SetsTheAllocatorStaticsFromTheThreadCountAndTheSharedTable) {
    Engine& engine = Engine::Get();
    engine.recorder().SetThreadIndexCountAnswers({16});
    engine.recorder().ResetServiceCalls();
    engine.Initialize();

    // With one answer given, one initialization is expected to make 17 shared-memory requests and
    // 8 thread-count requests; the 8 match the eight answers consumed in the next test.
    EXPECT_EQ(engine.recorder().ServiceCalls(S::GetOrCreateSharedMemory), 17u);
    EXPECT_EQ(engine.recorder().ServiceCalls(S::GetThreadIndexCount), 8u);
    EXPECT_EQ(NumGlobalScratchAllocators(), 16);
    EXPECT_EQ(MaxNumGlobalAllocators(), 16);
    // Both base indices sit MaxNumGlobalAllocators entries below the end of the 32768-entry table:
    // 32768 − 16 = 32752 here, and 32768 − 8 = 32760 in the next test.
    EXPECT_EQ(GlobalAllocatorBaseIndex(), 32752u);
    EXPECT_EQ(FirstGlobalScratchpadAllocatorIndex(), 32752u);
    // The six handle statics hold 0 through 5 in this order, Invalid being 0.
    const char* fields[] = {"Invalid", "None", "Temp", "TempJob", "Persistent", "AudioKernel"};
    for (uint32_t value = 0; value < 6; ++value)
        EXPECT_EQ(ReadExport<uint32_t>(kAllocatorHandle + fields[value]), value) << fields[value];

    // The table pointer is the engine's shared block for the allocator-table key: 32768 entries.
    const jobcore::SharedMemoryKey key{0xedfccb8b263b8f83ULL, 0};
    void* table = engine.sharedMemory().GetOrCreate(key, jobcore::kAllocatorTableBytes, 16);
    EXPECT_EQ(ReadExport<void*>(kAllocatorTableRef), table);
}

TEST_F(Initialization, TakesTheLastOfTheEightThreadCountAnswersInOrder) {
    Engine& engine = Engine::Get();
    engine.recorder().SetThreadIndexCountAnswers({1, 2, 3, 4, 5, 6, 7, 8});
    engine.Initialize();
    EXPECT_EQ(NumGlobalScratchAllocators(), 7);  // first answer of the last full-form initializer
    // MaxNumGlobalAllocators takes the eighth and last answer, giving a base of 32768 − 8 = 32760.
    EXPECT_EQ(MaxNumGlobalAllocators(), 8);
    EXPECT_EQ(GlobalAllocatorBaseIndex(), 32760u);
    EXPECT_EQ(FirstGlobalScratchpadAllocatorIndex(), 32760u);
}

TEST_F(Initialization, ConstantStaticsHoldTheirValues) {
    struct Case {
        std::string name;
        std::vector<float> components;
    };
    const Case cases[] = {
        {"UnityEngine.Quaternion UnityEngine.Quaternion::identityQuaternion", {0, 0, 0, 1}},
        {"UnityEngine.Vector3 UnityEngine.Vector3::rightVector", {1, 0, 0}},
        {"UnityEngine.Vector3 UnityEngine.Vector3::upVector", {0, 1, 0}},
        {"UnityEngine.Vector3 UnityEngine.Vector3::zeroVector", {0, 0, 0}},
        {"UnityEngine.Vector2 UnityEngine.Vector2::zeroVector", {0, 0}},
    };
    for (const auto& c : cases) {
        // Each export is read as consecutive floats, as many as the case lists, and compared
        // component by component.
        const auto* stored = static_cast<const float*>(Engine::Get().library().Require(c.name));
        EXPECT_EQ(std::vector<float>(stored, stored + c.components.size()), c.components) << c.name;
    }
    // IntPtr.Zero is read as a pointer-sized value and must be null.
    EXPECT_EQ(ReadExport<void*>("System.IntPtr System.IntPtr::Zero"), nullptr);
}

// Thread-count service passed to Initialize as an override; its answer of 8 replaces the
// recorder's 16.
int32_t AnotherThreadCount() {
    return 8;
}

TEST_F(Initialization, SecondInitializationRewritesEverythingFromTheNewAnswers) {
    Engine& engine = Engine::Get();
    engine.recorder().SetThreadIndexCountAnswers({16});
    engine.Initialize();
    const std::vector<uint64_t> first = SnapshotOfWrittenGlobals();

    engine.Initialize();  // the same answers: nothing changes
    EXPECT_EQ(SnapshotOfWrittenGlobals(), first);

    const std::string threadCount = "Unity.Jobs.LowLevel.Unsafe.JobsUtility::get_ThreadIndexCount";
    // The override map sends this one service name to AnotherThreadCount; its _Ptr slot then holds
    // that function, and the allocator statics follow its answer of 8.
    engine.Initialize({{threadCount, reinterpret_cast<void*>(&AnotherThreadCount)}});
    EXPECT_EQ(ReadExport<void*>(threadCount + "_Ptr"),
              reinterpret_cast<void*>(&AnotherThreadCount));
    EXPECT_EQ(MaxNumGlobalAllocators(), 8);
    EXPECT_EQ(GlobalAllocatorBaseIndex(), 32760u);
    // After three Initialize calls and an override, the request count is still one
    // initialization's 352. The record therefore covers only the latest Initialize, and the
    // overridden name is still among the requests.
    EXPECT_EQ(engine.recorder().resolverRequests().size(), 352u);
}

TEST(TrivialEntryPoints, ReturnOneAndDoNothingUnderEveryVariant) {
    Engine& engine = Engine::Get();
    // Each entry point is called under the dispatcher and both instruction-set variants;
    // SCOPED_TRACE names the variant in any failure.
    for (Variant variant : {Variant::Dispatcher, Variant::Avx2, Variant::Sse2}) {
        SCOPED_TRACE(engine::VariantName(variant));
        EXPECT_EQ(engine.Call(engine::ids::ReturnOne, variant), 1);

        engine.recorder().ResetServiceCalls();
        // The allocation counter is sampled before DoNothing, so any allocation the call made
        // would show as a difference.
        const uint64_t allocations = engine.memory().allocations();
        engine.Call(engine::ids::DoNothing, variant);
        // Every service id from 0 to kServiceCount − 1 must show zero calls; the key printed on
        // failure identifies the service.
        for (int id = 0; id < jobcore::kServiceCount; ++id)
            EXPECT_EQ(engine.recorder().ServiceCalls(static_cast<jobcore::ServiceId>(id)), 0u)
                << engine::Services()[id].key;
        EXPECT_EQ(engine.memory().allocations(), allocations);
    }
}

}  // namespace
