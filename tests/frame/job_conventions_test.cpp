// The frame's job conventions, driven through the frame probe (a library built from the same
// job-kind code as every kernel) with the host's services or scripted ones.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace {

using engine::Engine;
using jobcore::AnimationStream;
using jobcore::NativeArray;
using jobcore::RangeRecord;
using jobcore::S;
using jobcore::TransformJobArgs;
using jobcore::Vector3;

// Job data handed to the probe library's functions, so its field order and types must match what
// the probe reads and writes.
struct ProbeJob {
    // One counter per index; after one run the tests expect 1 for each index processed and 0 for
    // the rest.
    int32_t* touched;
    // Filled per user index by the transform job with that transform's local position; null in the
    // parallel-for runs.
    Vector3* positions;
    // Incremented by the animation pass; method 0 and the raising methods leave it unchanged.
    int32_t calls;
};

// Ranges the scripted work-stealing service hands out, in order, before it answers 0.
std::vector<std::pair<int32_t, int32_t>> scriptedRanges;
// Counts every call, including those answered 0 after the script ends, so tests can check how
// often the loop asked.
size_t scriptedCalls = 0;

// Ignores the range record and job index and hands out the next scripted pair; past the end it
// returns 0 and leaves begin and end unwritten.
uint8_t ScriptedWorkStealingRange(RangeRecord*, int32_t, int32_t* begin, int32_t* end) {
    if (scriptedCalls >= scriptedRanges.size()) {
        ++scriptedCalls;
        return 0;
    }
    std::tie(*begin, *end) = scriptedRanges[scriptedCalls++];
    return 1;
}

class Probe {
  public:
    // Function-local static: the probe library is loaded and its bind entry found once per
    // process, then shared by every test here.
    static Probe& Get() {
        static Probe probe;
        return probe;
    }
    // Binds the probe's slots: the host's services, with the work-stealing service scripted or not.
    void Bind(bool scripted) {
        // scripted_ is set first because the probe calls Resolve during bind_, and Resolve reads
        // this flag.
        scripted_ = scripted;
        bind_(&Resolve);
    }
    template <class Function>
    Function Find(const char* name) {
        // Converts an exported address of the probe library into the function pointer type the
        // caller names; that type must match the export's real signature.
        return reinterpret_cast<Function>(library_.Require(name));
    }

  private:
    Probe() : library_(JOBCORE_FRAME_PROBE) {
        Engine::Get();  // the host's services answer through the current engine
        // probe_bind_all_services takes a resolver callback and fills the probe's service slots
        // from it.
        bind_ = reinterpret_cast<void (*)(void* (*)(const char*))>(
            library_.Require("probe_bind_all_services"));
    }
    // Static so it can be passed as a plain function pointer; it reaches the flag through the
    // singleton. When scripted, only the work-stealing name is diverted, and every other name goes
    // to the current engine.
    static void* Resolve(const char* name) {
        if (Get().scripted_ &&
            std::strcmp(name, "Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange") == 0)
            return reinterpret_cast<void*>(&ScriptedWorkStealingRange);
        return Engine::Current().ResolveService(name);
    }
    engine::Library library_;
    // Kept from construction because each test calls Bind again to switch between scripted and
    // host services.
    void (*bind_)(void* (*)(const char*));
    bool scripted_ = false;
};

using JobFunction = Engine::ParallelJobFunction;

// Runs the probe's parallel-for job on job index 0 of a scripted range sequence.
std::vector<int32_t> TouchedByScript(std::vector<std::pair<int32_t, int32_t>> script) {
    // The probe is rebound and the script and counter reset before the job runs, so an earlier
    // test leaves no scripted state behind.
    Probe& probe = Probe::Get();
    probe.Bind(/*scripted=*/true);
    scriptedRanges = std::move(script);
    scriptedCalls = 0;
    std::vector<int32_t> touched(16, 0);
    ProbeJob job{touched.data(), nullptr, 0};
    RangeRecord ranges{};
    // Job index 0, with null second and third arguments; the zeroed range record is passed, but
    // the scripted service ignores it.
    probe.Find<JobFunction>("probe_parallel_for")(&job, nullptr, nullptr, &ranges, 0);
    return touched;
}

TEST(ParallelForLoop, ProcessesEveryRangeUntilTheServiceAnswersZero) {
    // Trace: {2,4} marks 2 and 3, {4,4} is empty, {7,5} is reversed and marks nothing, {9,11}
    // marks 9 and 10, and the fifth call answers 0.
    const std::vector<int32_t> touched = TouchedByScript({{2, 4}, {4, 4}, {7, 5}, {9, 11}});
    EXPECT_EQ(scriptedCalls, 5u);  // empty and inverted ranges make the loop ask again
    const std::vector<int32_t> expected = {0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(touched, expected);
}

TEST(ParallelForLoop, AServiceThatAnswersZeroAtOnceLeavesTheJobWithoutEffect) {
    // With no script the first call already answers 0, so the job processes nothing.
    const std::vector<int32_t> touched = TouchedByScript({});
    EXPECT_EQ(scriptedCalls, 1u);
    EXPECT_EQ(touched, std::vector<int32_t>(16, 0));
}

// The host's own parallel jobs: 100 000 indices on several threads, every index exactly once.
TEST(ParallelForLoop, TouchesEveryIndexExactlyOnceOnSeveralThreads) {
    Probe::Get().Bind(/*scripted=*/false);
    Engine& engine = Engine::Get();
    auto probeJob = Probe::Get().Find<JobFunction>("probe_parallel_for");
    constexpr int32_t kCount = 100000;
    // The fields are batch size, job count and fixed ranges, in the order the failure message
    // prints them; one case sets both counts to zero.
    for (engine::ParallelOptions options :
         {engine::ParallelOptions{7, 4, false}, engine::ParallelOptions{1000, 3, false},
          engine::ParallelOptions{0, 0, false}, engine::ParallelOptions{0, 4, true}}) {
        std::vector<int32_t> touched(kCount, 0);
        ProbeJob job{touched.data(), nullptr, 0};
        engine.recorder().ResetServiceCalls();
        engine.RunParallelForFunction(probeJob, &job, kCount, options);
        // touched has kCount entries, so counting kCount ones means every entry is exactly 1: no
        // index is skipped and none is processed twice.
        EXPECT_EQ(std::count(touched.begin(), touched.end(), 1), kCount)
            << "batch " << options.batchSize << ", jobs " << options.jobs << ", fixed "
            << options.fixedRanges;
        // All four option sets, fixedRanges included, still reach GetWorkStealingRange on this
        // parallel-for path.
        EXPECT_GT(engine.recorder().ServiceCalls(S::GetWorkStealingRange), 0u);
    }
}

// Ranges chosen by the caller reach the job as given: only their indices are processed, once each;
// empty and reversed ranges process nothing.
TEST(ParallelForLoop, GivenRangesAreProcessedAsTheyStand) {
    Probe::Get().Bind(/*scripted=*/false);
    auto probeJob = Probe::Get().Find<JobFunction>("probe_parallel_for");
    std::vector<int32_t> touched(16, 0);
    ProbeJob job{touched.data(), nullptr, 0};
    Engine::Get().RunParallelForRangesFunction(probeJob, &job,
                                               {{{2, 5}, {9, 9}}, {{7, 6}, {12, 16}, {0, 1}}, {}});
    const std::vector<int32_t> expected = {1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(touched, expected);
}

class TransformWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        Probe::Get().Bind(/*scripted=*/false);
        Engine& engine = Engine::Get();
        // Clearing the scene first keeps transforms from earlier tests out of the hierarchy and
        // the access array.
        engine.scene().Clear();
        // Two hierarchies; the user order lists children before parents on purpose.
        const int32_t rootA = engine.scene().Create();
        const int32_t rootB = engine.scene().Create();
        for (int32_t i = 0; i < 10; ++i) {
            // Odd i goes under rootA and even i under rootB, each with local position (i, 2i,
            // 0.5), so every child's position is distinct.
            const int32_t t =
                engine.scene().Create(i % 2 ? rootA : rootB, Vector3{float(i), float(2 * i), 0.5f});
            // Inserting at the front reverses creation order; the roots appended afterwards come
            // last, giving 12 transforms.
            transforms_.insert(transforms_.begin(), t);
        }
        transforms_.push_back(rootA);
        transforms_.push_back(rootB);
    }

    // Runs the probe's transform job; returns how often each user index was processed.
    std::vector<int32_t> Run(const engine::TransformAccessArray& array,
                             engine::ParallelOptions options) {
        Engine& engine = Engine::Get();
        touched_.assign(array.size(), 0);
        // The fill of −1 matches no local position made in SetUp, so a position the job never
        // wrote cannot pass the memcmp check.
        positions_.assign(array.size(), Vector3{-1, -1, -1});
        ProbeJob job{touched_.data(), positions_.data(), 0};
        engine.recorder().ResetServiceCalls();
        engine.RunTransformJobFunction(
            Probe::Get().Find<Engine::TransformJobFunction>("probe_transform"), &job, array,
            options);
        return touched_;
    }

    std::vector<int32_t> transforms_;
    std::vector<int32_t> touched_;
    std::vector<Vector3> positions_;
};

TEST_F(TransformWalk, GivesEachSortedTransformTheRecordOfItsUserIndex) {
    Engine& engine = Engine::Get();
    const engine::TransformAccessArray array = engine.scene().CreateAccessArray(transforms_);
    std::vector<int32_t> identity(array.size());
    std::iota(identity.begin(), identity.end(), 0);
    // If sorted order equalled user order, a walk that ignored sortedToUser would pass too.
    ASSERT_NE(array.sortedToUser(), identity);  // the walk must use the map

    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed pairs (mode 0)" : "work stealing (mode 1)");
        // Batch size 3 and 3 jobs over 12 transforms, first with work stealing, then with fixed
        // pairs.
        const auto touched = Run(array, engine::ParallelOptions{3, 3, fixed});
        EXPECT_EQ(touched, std::vector<int32_t>(array.size(), 1));
        for (int32_t user = 0; user < array.size(); ++user) {
            const Vector3 expected = engine.scene().LocalPosition(transforms_[user]);
            // memcmp compares the three floats bit for bit against the scene's local position for
            // that user index.
            EXPECT_EQ(std::memcmp(&positions_[user], &expected, sizeof expected), 0)
                << "user index " << user;
        }
        // The two sorted arrays are fetched once per job index; fixed pairs never ask for ranges.
        EXPECT_EQ(engine.recorder().ServiceCalls(S::GetSortedToUserIndex), 3u);
        EXPECT_EQ(engine.recorder().ServiceCalls(S::GetSortedTransformAccess), 3u);
        // The bool comparison requires zero range requests exactly when fixed pairs are used, and
        // at least one otherwise.
        EXPECT_EQ(engine.recorder().ServiceCalls(S::GetWorkStealingRange) == 0, fixed);
    }
}

TEST_F(TransformWalk, AnyModeOtherThanOneProcessesOnlyTheFixedPairOfTheJobIndex) {
    Engine& engine = Engine::Get();
    const engine::TransformAccessArray array = engine.scene().CreateAccessArray(transforms_);
    auto probeTransform = Probe::Get().Find<Engine::TransformJobFunction>("probe_transform");
    for (int32_t mode : {0, 2, -1}) {
        touched_.assign(array.size(), 0);
        positions_.assign(array.size(), Vector3{});
        ProbeJob job{touched_.data(), positions_.data(), 0};
        // 12 sorted entries over 4 job indices with fixed ranges; the range state supplies the
        // pair the job reads for its index.
        engine::RangeState ranges(array.size(), 4, 1, /*fixedRanges=*/true);
        // The mode travels in the args beside the access array; the array is const here, so
        // const_cast supplies the non-const pointer the struct holds.
        TransformJobArgs args{const_cast<engine::TransformAccessArray*>(&array), mode};
        engine.recorder().ResetServiceCalls();
        probeTransform(&job, &args, nullptr, ranges.record(),
                       2);  // job index 2 of 4: sorted [6, 9)
        // Modes 0, 2 and −1 all take the fixed-pair path, so none asks for work-stealing ranges.
        EXPECT_EQ(engine.recorder().ServiceCalls(S::GetWorkStealingRange), 0u) << "mode " << mode;
        for (int32_t sorted = 0; sorted < array.size(); ++sorted)
            EXPECT_EQ(touched_[array.sortedToUser()[sorted]], sorted >= 6 && sorted < 9 ? 1 : 0)
                << "mode " << mode << ", sorted " << sorted;
    }
}

TEST(AnimationEntry, MethodZeroReturnsOneRunsThePassOthersRaise) {
    Probe::Get().Bind(/*scripted=*/false);
    Engine& engine = Engine::Get();
    auto animation = Probe::Get().Find<Engine::AnimationJobFunction>("probe_animation");
    ProbeJob job{nullptr, nullptr, 0};
    AnimationStream stream{};
    engine.recorder().ResetServiceCalls();
    // Method 0 leaves calls at 0 and raises no abort.
    animation(&job, &stream, 0);
    EXPECT_EQ(job.calls, 0);
    EXPECT_EQ(engine.recorder().ServiceCalls(S::BurstAbort), 0u);
    // Method 1 runs the pass once.
    animation(&job, &stream, 1);
    EXPECT_EQ(job.calls, 1);
    for (int32_t method : {2, -1}) {
        try {
            animation(&job, &stream, method);
            // Reached only if the call returned instead of throwing KernelAbort.
            ADD_FAILURE() << "method " << method << " did not raise";
        } catch (const engine::KernelAbort& abort) {
            EXPECT_EQ(abort.type(), "System.NotImplementedException");
            EXPECT_EQ(abort.message(), "Invalid Animation jobs method index.");
        }
    }
    // The raising methods did not run the pass: calls is still 1 from method 1.
    EXPECT_EQ(job.calls, 1);
}

TEST(ScratchMemory, IsZeroFilledTrackedMemoryWithLabelTemp) {
    Probe::Get().Bind(/*scripted=*/false);
    Engine& engine = Engine::Get();
    auto take = Probe::Get().Find<NativeArray (*)(int32_t)>("probe_take_scratch_array");
    auto dispose = Probe::Get().Find<void (*)(NativeArray*)>("probe_dispose");
    const size_t before = engine.memory().OutstandingBlocks(jobcore::kAllocatorTemp);
    // 37 four-byte elements, so the checks below expect at least 37 × 4 = 148 bytes outstanding
    // and 37 zero words.
    NativeArray array = take(37);
    EXPECT_EQ(array.length, 37);
    EXPECT_EQ(array.allocator, jobcore::kAllocatorTemp);
    EXPECT_EQ(engine.memory().OutstandingBlocks(jobcore::kAllocatorTemp), before + 1);
    EXPECT_EQ(engine.memory().OutstandingBytes() >= 37 * 4, true);
    const auto* words = static_cast<const uint32_t*>(array.buffer);
    EXPECT_EQ(std::count(words, words + 37, 0u), 37);
    // Disposing nulls the buffer, resets the label to Invalid and returns the Temp block count to
    // its earlier value.
    dispose(&array);
    EXPECT_EQ(array.buffer, nullptr);
    EXPECT_EQ(array.allocator, jobcore::kAllocatorInvalid);
    EXPECT_EQ(engine.memory().OutstandingBlocks(jobcore::kAllocatorTemp), before);
}

TEST(CheckedRelease, FollowsTheLabelRules) {
    Probe::Get().Bind(/*scripted=*/false);
    Engine& engine = Engine::Get();
    auto dispose = Probe::Get().Find<void (*)(NativeArray*)>("probe_dispose");
    // A stack integer the engine never allocated; no case may hand it to FreeTracked, whether it
    // raises or not.
    int32_t notTracked = 0;
    struct Case {
        const char* name;
        jobcore::AllocatorHandle label;
        const char* message;  // nullptr: no error
    };
    // Only the None case releases without error. Invalid, the custom-allocator handles and Temp
    // with a higher version each raise InvalidOperationException with the message given.
    const Case cases[] = {
        {"None releases nothing", jobcore::kAllocatorNone, nullptr},
        {"Invalid", jobcore::kAllocatorInvalid,
         "The NativeArray can not be Disposed because it was not allocated with a valid "
         "allocator."},
        {"custom index 64", 64,
         "The NativeArray can not be Disposed because it was allocated with a custom allocator, "
         "use "
         "CollectionHelper.Dispose in com.unity.collections package."},
        {"custom index 64, version 1", 0x10040,
         "The NativeArray can not be Disposed because it was allocated with a custom allocator, "
         "use "
         "CollectionHelper.Dispose in com.unity.collections package."},
        {"Temp with a version above 1", 0x20002,
         "The NativeArray can not be Disposed because it was allocated with a custom allocator, "
         "use "
         "CollectionHelper.Dispose in com.unity.collections package."},
    };
    for (const auto& c : cases) {
        NativeArray array{&notTracked, 1, c.label};
        engine.recorder().ResetServiceCalls();
        try {
            dispose(&array);
            EXPECT_EQ(c.message, nullptr) << c.name << " did not raise";
            // On success the buffer is nulled even though nothing was freed.
            EXPECT_EQ(array.buffer, nullptr) << c.name;
        } catch (const engine::KernelAbort& abort) {
            ASSERT_NE(c.message, nullptr) << c.name << " raised " << abort.what();
            EXPECT_EQ(abort.type(), "System.InvalidOperationException") << c.name;
            EXPECT_EQ(abort.message(), c.message) << c.name;
            EXPECT_EQ(array.buffer, &notTracked) << c.name;  // nothing changes before the error
        }
        EXPECT_EQ(engine.recorder().ServiceCalls(S::FreeTracked), 0u) << c.name;
    }

    // A null buffer is left alone, whatever the label.
    NativeArray empty{nullptr, 0, jobcore::kAllocatorInvalid};
    // With a null buffer, even the Invalid label, which raises above, passes without error.
    EXPECT_NO_THROW(dispose(&empty));

    // Persistent memory is released with its label.
    NativeArray persistent{engine.memory().Allocate(16, 4, jobcore::kAllocatorPersistent), 4,
                           jobcore::kAllocatorPersistent};
    const size_t before = engine.memory().OutstandingBlocks();
    dispose(&persistent);
    EXPECT_EQ(engine.memory().OutstandingBlocks(), before - 1);
    EXPECT_EQ(persistent.allocator, jobcore::kAllocatorInvalid);
}

}  // namespace
