// The typed EntryPoint handles: a call compiles only with its row's record or parameter types, a
// handle made from a row at run time is checked against the row's own types, and the addresses the
// engine resolves at load are the library's exports, row by row, or the load fails naming the
// first symbol that is missing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/engine.h"

namespace {

using engine::Engine;
using engine::EntryPoint;
using engine::Variant;
namespace ids = engine::ids;
namespace meshimport = jobcore::meshimport;

// Whether a call through the handle compiles with the given record or arguments.
template <class Handle, class Record>
concept RunsAsParallelFor = requires(Engine& engine, const Handle& handle, Record& job) {
    // The requires-expression only checks that this call is well formed, so a record of the wrong
    // type makes the concept false instead of a compile error; nothing is run, and 1 merely
    // supplies the call's third argument.
    engine.RunParallelFor(handle, job, 1);
};
template <class Handle, class Record>
concept RunsAsSingleJob = requires(Engine& engine, const Handle& handle, Record& job) {
    engine.RunSingleJob(handle, job);
};
template <class Handle, class... Arguments>
concept CallsWith = requires(Engine& engine, const Handle& handle, Arguments... arguments) {
    // Arguments are declared with exactly the listed types, so a const float* where the handle's
    // function takes float* makes CallsWith false.
    engine.Call(handle, Variant::Dispatcher, arguments...);
};

using ConvertInt8x1 = decltype(ids::ConvertInt8x1Normalized);         // P2 record
using ConvertInt16x3Plain = decltype(ids::ConvertInt16x3PlainFlipX);  // S4b record
using CopyBlock = decltype(ids::CopyBlock);                           // a single job
using ReturnOne = decltype(ids::ReturnOne);                           // int32_t()
using ForwardFft = decltype(ids::ForwardFftA);  // void(float*, float*, int32_t)

// Each pair shows that a record fits only the parallel-for handle of its own row: LayoutP2 is
// accepted by the P2 conversion and LayoutS4 is rejected.
static_assert(RunsAsParallelFor<ConvertInt8x1, meshimport::LayoutP2>);
static_assert(!RunsAsParallelFor<ConvertInt8x1, meshimport::LayoutS4>);
static_assert(RunsAsParallelFor<ConvertInt16x3Plain, meshimport::LayoutS4b>);
static_assert(!RunsAsParallelFor<ConvertInt16x3Plain, meshimport::LayoutS4>);
// The kind is part of the handle's type: a single-job handle accepts RunSingleJob and refuses
// RunParallelFor with the same record, and a parallel-for handle refuses RunSingleJob.
static_assert(RunsAsSingleJob<CopyBlock, meshimport::BlockCopyJob>);
static_assert(!RunsAsParallelFor<CopyBlock, meshimport::BlockCopyJob>);
static_assert(!RunsAsSingleJob<ConvertInt8x1, meshimport::LayoutP2>);
static_assert(!RunsAsSingleJob<ReturnOne, meshimport::BlockCopyJob>);
// Call checks arity as well as types: ReturnOne takes no argument, so passing an int32_t fails,
// and so does leaving out ForwardFft's third argument.
static_assert(CallsWith<ReturnOne>);
static_assert(!CallsWith<ReturnOne, int32_t>);
static_assert(CallsWith<ForwardFft, float*, float*, int32_t>);
static_assert(!CallsWith<ForwardFft, const float*, float*, int32_t>);
static_assert(!CallsWith<ForwardFft, float*, float*>);
// Call yields the row's own return type, here int32_t for ReturnOne.
static_assert(
    std::is_same_v<decltype(Engine::Get().Call(ids::ReturnOne, Variant::Dispatcher)), int32_t>);
// A handle exposes its function pointer type as the member Function, checked here for a row that
// takes a jobcore::FlagByte and a float.
static_assert(std::is_same_v<std::remove_const_t<decltype(ids::HzToMelWholeByteFlag)>::Function,
                             float (*)(jobcore::FlagByte, float)>);

TEST(EntryPointHandles, NumberTheRowsInTableOrder) {
    const auto& rows = engine::EntryPoints();
    ASSERT_EQ(rows.size(), engine::kEntryPointCount);
    // Each row's row field equals its index, which lets a handle's row index EntryPoints()
    // directly, as the lines below do.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].row, i) << rows[i].name;
    EXPECT_EQ(rows[ids::ReturnOne.row].name, "ReturnOne");
    EXPECT_EQ(rows[ids::ConvertInt8x1Normalized.row].id, "514429dd537b26cb14867441e56cf889");
    // ConvertElementFloat32x3FlipX must be the last row, at index size() - 1.
    EXPECT_EQ(rows[ids::ConvertElementFloat32x3FlipX.row].row, rows.size() - 1);
    EXPECT_EQ(engine::FindEntryPoint(ids::DisposeQueueFullStatics).subsystem, "containers");
    EXPECT_EQ(rows[ids::TwoBoneIKJob.row].kind, engine::Kind::AnimationJob);
}

// How many rows a handle type made from every row fits.
template <class Handle>
size_t RowsTaking() {
    size_t count = 0;
    for (const engine::EntryPointInfo& row : engine::EntryPoints()) {
        try {
            // EntryPointAs throws std::invalid_argument when the row's kind or types differ from
            // Handle's; a row that does convert must compare equal to the row it came from, and
            // only then is it counted.
            EXPECT_EQ(engine::EntryPointAs<Handle>(row), row);
            ++count;
        } catch (const std::invalid_argument&) {
        }
    }
    return count;
}

TEST(EntryPointHandles, MadeFromARowTheyMustHaveTheRowsOwnTypes) {
    using P2Job = engine::ParallelForEntryPoint<meshimport::LayoutP2>;
    const auto& rows = engine::EntryPoints();
    const P2Job handle = engine::EntryPointAs<P2Job>(rows[ids::ConvertInt8x1Normalized.row]);
    EXPECT_EQ(handle, ids::ConvertInt8x1Normalized);
    EXPECT_EQ(handle.name, "ConvertInt8x1Normalized");

    // Each of the four calls below is rejected for one reason: a row with another record, a handle
    // of another kind, a function with other parameters, or a row number of kEntryPointCount, one
    // past the last index.
    EXPECT_THROW(engine::EntryPointAs<P2Job>(rows[ids::ConvertFloat32x3FlipXS4.row]),
                 std::invalid_argument);  // another record
    EXPECT_THROW(engine::EntryPointAs<engine::SingleJobEntryPoint<meshimport::LayoutP2>>(handle),
                 std::invalid_argument);  // another kind
    EXPECT_THROW(engine::EntryPointAs<engine::FunctionEntryPoint<int32_t(int32_t)>>(
                     rows[ids::ReturnOne.row]),
                 std::invalid_argument);  // other parameters
    EXPECT_THROW(engine::EntryPointAs<P2Job>(EntryPoint{engine::kEntryPointCount, "", "beyond",
                                                        engine::Kind::ParallelForJob}),
                 std::invalid_argument);

    // Per-type counts: for example, 15 rows take LayoutP2 as their parallel-for record, while
    // LayoutS4b belongs to a single row.
    EXPECT_EQ(RowsTaking<P2Job>(), 15u);
    EXPECT_EQ(RowsTaking<engine::ParallelForEntryPoint<meshimport::LayoutS4b>>(), 1u);
    EXPECT_EQ(RowsTaking<engine::SingleJobEntryPoint<jobcore::containers::DisposeContainerJob>>(),
              17u);
    EXPECT_EQ(RowsTaking<engine::FunctionEntryPoint<int32_t(const void*, int32_t)>>(), 5u);
    EXPECT_EQ(RowsTaking<engine::FunctionEntryPoint<void(void*, const void*)>>(), 11u);
    EXPECT_EQ(RowsTaking<engine::FunctionEntryPoint<int32_t()>>(), 1u);
}

TEST(EntryPointHandles, TheAddressesResolvedAtLoadAreTheLibrarysExportsRowByRow) {
    Engine& engine = Engine::Get();
    const engine::Library& library = engine.library();
    // One address set per row, indexed by the row number and then by the Variant cast to size_t.
    const std::vector<engine::EntryPointAddresses> addresses = engine::ResolveEntryPoints(library);
    ASSERT_EQ(addresses.size(), engine::kEntryPointCount);
    // For every row and variant, the resolved address must equal what the library gives for the
    // symbol built from the row's id and that variant; the streamed text names the failing row and
    // variant.
    for (const engine::EntryPointInfo& row : engine::EntryPoints())
        for (Variant variant : engine::kAllVariants)
            EXPECT_EQ(addresses[row.row][static_cast<size_t>(variant)],
                      library.Require(engine::SymbolName(row.id, variant)))
                << row.name << " " << engine::VariantName(variant);
    // The engine calls through the same table.
    for (Variant variant : engine::kAllVariants)
        EXPECT_EQ(reinterpret_cast<void*>(engine.FunctionAddress(ids::ReturnOne, variant)),
                  addresses[ids::ReturnOne.row][static_cast<size_t>(variant)]);
}

TEST(EntryPointHandles, ALibraryWithoutTheTablesSymbolsFailsAtLoadNamingTheMissingOne) {
    // The probe library exports none of the table's symbols, so resolution must throw, and its
    // message must contain ReturnOne's id in the form does not export "<id>".
    const engine::Library probe(JOBCORE_FRAME_PROBE);  // the frame's probe exports no EntryPoint
    try {
        engine::ResolveEntryPoints(probe);
        // Reaching this line means resolution succeeded, which is a failure; only
        // std::runtime_error is caught here, so any other exception type also fails the test.
        ADD_FAILURE() << "resolved";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what())
                      .find("does not export \"" + std::string(ids::ReturnOne.id) + "\""),
                  std::string::npos)
            << error.what();
    }
}

}  // namespace
