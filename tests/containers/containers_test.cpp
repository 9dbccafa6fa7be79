// The engine-container jobs: each disposes one container, releasing its buffer and itself by the
// allocator's index, and raises its container kind's message for a container that does not exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "containers/container_records.h"
#include "engine/engine.h"

namespace {

using engine::Engine;
using jobcore::AllocationBlock;
using jobcore::ContainerHeader;
using jobcore::DisposeContainerJob;
using jobcore::S;

struct ContainerJob {
    const char* id;
    const char* destroyedMessage;
};

const std::string kQueue = "UnsafeQueue has yet to be created or has been destroyed!";
const std::string kBitArray = "UnsafeBitArray has yet to be created or has been destroyed!";
const std::string kRingQueue = "UnsafeRingQueue has yet to be created or has been destroyed!";
const std::string kText = "UnsafeText has yet to be created or has been destroyed!";
const std::string kHash = "Hash based container has yet to be created or has been destroyed!";

const ContainerJob kJobs[] = {
    {"760037f9e4b42ec56ef1759249aa8afe", kQueue.c_str()},
    {"9158ad0c7b1f439e6e4b8e153f6320c3", kQueue.c_str()},
    {"276b96e48754d7f5ba865bd7f5b37c11", kQueue.c_str()},
    {"b223785fcbdbe4a27e2d3722e3db36c3", kBitArray.c_str()},
    {"027d1c28103a1381ae64161c5340b997", kBitArray.c_str()},
    {"68a8ea65a4f1ea752d1138be3be73a9a", kBitArray.c_str()},
    {"9ec4cbd609d0ce32be9a43e477fa08be", kRingQueue.c_str()},
    {"36a800eeeae3c643da5520fa383c8c70", kRingQueue.c_str()},
    {"59142aef52ef9b6ab273da58974494a1", kText.c_str()},
    {"428d454056b9288c93f4435d6e6f7fda", kText.c_str()},
    {"baf840f8150b604b0fd300ceb19dd50e", kText.c_str()},
    {"4a1dc7df3f09b836e86a41d0d8fb4229", kHash.c_str()},
    {"959783104064e8c81fba5d33d94ead01", kHash.c_str()},
    {"164a9957f2c75e5d4b481d1ceff90393", kHash.c_str()},
    {"b78f808503c8b5fe97a83e833bd5871d", kHash.c_str()},
    {"1d663b8d3110406501ef71e24cbc8c20", kHash.c_str()},
    {"ca60ab232d19a9f4380a530fa0d222cf", kHash.c_str()},
};

constexpr engine::Variant kVariants[] = {engine::Variant::Dispatcher, engine::Variant::Avx2,
                                         engine::Variant::Sse2};

TEST(ContainerJobs, RaiseTheirKindsMessageForAContainerThatDoesNotExist) {
    ASSERT_EQ(std::size(kJobs), 17u);
    Engine& engine = Engine::Get();
    for (const auto& job : kJobs) {
        for (auto variant : kVariants) {
            DisposeContainerJob record{nullptr};
            engine.recorder().ResetServiceCalls();
            try {
                engine.RunSingleJob(job.id, record, variant);
                ADD_FAILURE() << job.id << " did not raise";
            } catch (const engine::KernelAbort& abort) {
                EXPECT_EQ(abort.type(), "System.InvalidOperationException") << job.id;
                EXPECT_EQ(abort.message(), job.destroyedMessage) << job.id;
            }
            EXPECT_EQ(engine.recorder().ServiceCalls(S::FreeTracked), 0u) << job.id;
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
                const size_t before = engine.memory().OutstandingBlocks();
                auto* container = static_cast<ContainerHeader*>(
                    engine.memory().Allocate(sizeof(ContainerHeader), 8, label));
                *container = ContainerHeader{engine.memory().Allocate(64, 16, label), label, 0};
                DisposeContainerJob record{container};
                engine.RunSingleJob(job.id, record, variant);
                EXPECT_EQ(engine.memory().OutstandingBlocks(), before)
                    << job.id << " label " << label;
                EXPECT_EQ(record.container, nullptr);
            }
        }
    }
}

TEST(ContainerJobs, ReleaseNothingForAllocatorNone) {
    Engine& engine = Engine::Get();
    for (const auto& job : kJobs) {
        char buffer[32];
        ContainerHeader container{buffer, jobcore::kAllocatorNone, 0};
        DisposeContainerJob record{&container};
        engine.recorder().ResetServiceCalls();
        engine.RunSingleJob(job.id, record, engine::Variant::Dispatcher);
        EXPECT_EQ(engine.recorder().ServiceCalls(S::FreeTracked), 0u) << job.id;
        EXPECT_EQ(record.container, nullptr);
    }
}

// A custom allocator at index 70 of the engine's allocator table.
std::vector<AllocationBlock> releaseRequests;
int32_t state = 0;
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
    auto* table = *static_cast<jobcore::TableEntry**>(engine.library().Require(tableName));
    ASSERT_NE(table, nullptr);
    const jobcore::TableEntry saved = table[70];
    table[70] = jobcore::TableEntry{&RecordingAllocator, &state};
    const jobcore::AllocatorHandle custom = (5u << 16) | 70u;  // version 5, index 70

    for (const auto& job : kJobs) {
        for (auto variant : kVariants) {
            char buffer[8];
            ContainerHeader container{buffer, custom, 0};
            DisposeContainerJob record{&container};
            releaseRequests.clear();
            engine.recorder().ResetServiceCalls();
            engine.RunSingleJob(job.id, record, variant);
            ASSERT_EQ(releaseRequests.size(), 2u) << job.id;
            EXPECT_EQ(releaseRequests[0].pointer, buffer);
            EXPECT_EQ(releaseRequests[1].pointer, &container);
            for (const AllocationBlock& block : releaseRequests) {
                EXPECT_EQ(block.itemCount, 0);
                EXPECT_EQ(block.allocatorIndex, 70);
                EXPECT_EQ(block.allocatorVersion, 5);
            }
            EXPECT_EQ(engine.recorder().ServiceCalls(S::FreeTracked), 0u);
        }
    }
    table[70] = saved;
}

}  // namespace
