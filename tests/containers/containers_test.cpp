// The engine-container jobs: each disposes one container, releasing its buffer and itself by the
// allocator's index, and raises its container kind's message for a container that does not exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "containers/container_records.h"
#include "engine/engine.h"

namespace {

using engine::Engine;
using jobcore::AllocationBlock;
using jobcore::S;
using jobcore::containers::ContainerHeader;
using jobcore::containers::DisposeContainerJob;

namespace ids = engine::ids;

// Pairs a dispose job with the message its container kind raises; several jobs share each message.
struct ContainerJob {
    engine::SingleJobEntryPoint<DisposeContainerJob> id;
    const char* destroyedMessage;
};

// These strings are defined above kJobs in the same unit, so they are constructed before kJobs
// takes pointers to their characters.
const std::string kQueue = "UnsafeQueue has yet to be created or has been destroyed!";
const std::string kBitArray = "UnsafeBitArray has yet to be created or has been destroyed!";
const std::string kRingQueue = "UnsafeRingQueue has yet to be created or has been destroyed!";
const std::string kText = "UnsafeText has yet to be created or has been destroyed!";
const std::string kHash = "Hash based container has yet to be created or has been destroyed!";

const ContainerJob kJobs[] = {
    {ids::DisposeQueueFullStatics, kQueue.c_str()},
    {ids::DisposeQueueA, kQueue.c_str()},
    {ids::DisposeQueueB, kQueue.c_str()},
    {ids::DisposeBitArrayFullStatics, kBitArray.c_str()},
    {ids::DisposeBitArrayA, kBitArray.c_str()},
    {ids::DisposeBitArrayB, kBitArray.c_str()},
    {ids::DisposeRingQueueFullStatics, kRingQueue.c_str()},
    {ids::DisposeRingQueue, kRingQueue.c_str()},
    {ids::DisposeTextA, kText.c_str()},
    {ids::DisposeTextB, kText.c_str()},
    {ids::DisposeTextC, kText.c_str()},
    {ids::DisposeHashContainerFullStatics, kHash.c_str()},
    {ids::DisposeHashContainerA, kHash.c_str()},
    {ids::DisposeHashContainerB, kHash.c_str()},
    {ids::DisposeHashContainerC, kHash.c_str()},
    {ids::DisposeHashContainerD, kHash.c_str()},
    {ids::DisposeHashContainerE, kHash.c_str()},
};

constexpr engine::Variant kVariants[] = {engine::Variant::Dispatcher, engine::Variant::Avx2,
                                         engine::Variant::Sse2};

TEST(ContainerJobs, RaiseTheirKindsMessageForAContainerThatDoesNotExist) {
    // Guards against a job being added to or dropped from the table unnoticed.
    ASSERT_EQ(std::size(kJobs), 17u);
    Engine& engine = Engine::Get();
    for (const auto& job : kJobs) {
        for (auto variant : kVariants) {
            // A null container is the case that must raise.
            DisposeContainerJob record{nullptr};
            // Resetting here makes the count below cover this run alone.
            engine.recorder().ResetServiceCalls();
            try {
                engine.RunSingleJob(job.id, record, variant);
                ADD_FAILURE() << engine::NameOf(job.id) << " did not raise";
            } catch (const engine::KernelAbort& abort) {
                EXPECT_EQ(abort.type(), "System.InvalidOperationException")
                    << engine::NameOf(job.id);
                EXPECT_EQ(abort.message(), job.destroyedMessage) << engine::NameOf(job.id);
            }
            // Raising must not release tracked memory.
            EXPECT_EQ(engine.recorder().ServiceCalls(S::FreeTracked), 0u) << engine::NameOf(job.id);
        }
    }
}

TEST(ContainerJobs, ReleaseTrackedMemoryOfBuiltInAllocatorsWithTheirLabel) {
    Engine& engine = Engine::Get();
    for (const auto& job : kJobs) {
        for (auto variant : kVariants) {
            for (jobcore::AllocatorHandle label :
                 {jobcore::AllocatorHandle{jobcore::kAllocatorPersistent},
                  jobcore::AllocatorHandle{0x30003}}) {
                // Taken before the header and its buffer are allocated, so both must be released
                // for the count to match again.
                const size_t before = engine.memory().OutstandingBlocks();
                auto* container = static_cast<ContainerHeader*>(
                    engine.memory().Allocate(sizeof(ContainerHeader), 8, label));
                *container = ContainerHeader{engine.memory().Allocate(64, 16, label), label, 0};
                DisposeContainerJob record{container};
                engine.RunSingleJob(job.id, record, variant);
                EXPECT_EQ(engine.memory().OutstandingBlocks(), before)
                    << engine::NameOf(job.id) << " label " << label;
                // Each job must also clear the record's container pointer.
                EXPECT_EQ(record.container, nullptr);
            }
        }
    }
}

TEST(ContainerJobs, ReleaseNothingForAllocatorNone) {
    Engine& engine = Engine::Get();
    for (const auto& job : kJobs) {
        char buffer[32];
        // A stack buffer under kAllocatorNone: the job must free nothing, yet still clear the
        // pointer.
        ContainerHeader container{buffer, jobcore::kAllocatorNone, 0};
        DisposeContainerJob record{&container};
        engine.recorder().ResetServiceCalls();
        engine.RunSingleJob(job.id, record, engine::Variant::Dispatcher);
        EXPECT_EQ(engine.recorder().ServiceCalls(S::FreeTracked), 0u) << engine::NameOf(job.id);
        EXPECT_EQ(record.container, nullptr);
    }
}

// A custom allocator at index 70 of the engine's allocator table.
std::vector<AllocationBlock> releaseRequests;
int32_t state = 0;
// Checks that each call receives state's address as the allocator state, and keeps a copy of every
// block it is handed.
int32_t RecordingAllocator(void* allocatorState, AllocationBlock* block) {
    EXPECT_EQ(allocatorState, &state);
    releaseRequests.push_back(*block);
    return 0;
}

TEST(ContainerJobs, HandCustomAllocatorsAReleaseRequestThroughTheTable) {
    Engine& engine = Engine::Get();
    const std::string tableName =
        "Unity.Burst.SharedStatic`1<Unity.Collections.AllocatorManager/Array32768`1<"
        "Unity.Collections.AllocatorManager/TableEntry>> "
        "Unity.Collections.AllocatorManager/SharedStatics/TableEntry::Ref";
    // Require gives the address of the static that holds the table pointer, hence the dereference.
    auto* table = *static_cast<jobcore::TableEntry**>(engine.library().Require(tableName));
    ASSERT_NE(table, nullptr);
    // Saved so the entry can be put back at the end for later tests.
    const jobcore::TableEntry saved = table[70];
    table[70] = jobcore::TableEntry{&RecordingAllocator, &state};
    // The index sits in the low 16 bits and the version above them: (5<<16)|70 = 0x50046.
    const jobcore::AllocatorHandle custom = (5u << 16) | 70u;  // version 5, index 70

    for (const auto& job : kJobs) {
        for (auto variant : kVariants) {
            char buffer[8];
            ContainerHeader container{buffer, custom, 0};
            DisposeContainerJob record{&container};
            releaseRequests.clear();
            engine.recorder().ResetServiceCalls();
            engine.RunSingleJob(job.id, record, variant);
            // One request for the buffer, then one for the header itself, in that order.
            ASSERT_EQ(releaseRequests.size(), 2u) << engine::NameOf(job.id);
            EXPECT_EQ(releaseRequests[0].pointer, buffer);
            EXPECT_EQ(releaseRequests[1].pointer, &container);
            for (const AllocationBlock& block : releaseRequests) {
                // A release request carries a zero item count and the handle's index and version
                // split back out.
                EXPECT_EQ(block.itemCount, 0);
                EXPECT_EQ(block.allocatorIndex, 70);
                EXPECT_EQ(block.allocatorVersion, 5);
            }
            // Custom allocators are reached only through the table, never through tracked free.
            EXPECT_EQ(engine.recorder().ServiceCalls(S::FreeTracked), 0u);
        }
    }
    table[70] = saved;
}

}  // namespace
