// All 79 mesh-import EntryPoints give the same bits under both variants, over random inputs,
// strides and ranges; the vector paths give the same bits as the one-element path, and
// overlapping ranges take the one-element path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "meshimport/meshimport_trials.h"

namespace meshimport_test {
namespace {

using engine::Engine;
using engine::Variant;

class VariantEquality : public MeshImportTest {};

TEST_F(VariantEquality, EveryEntryPointGivesTheSameBitsUnderBothVariantsAndEveryRangeShape) {
    std::mt19937 random(20240613);
    EXPECT_EQ(Rows().size(), 79u);
    for (const Row& row : Rows()) {
        ASSERT_EQ(engine::FindEntryPoint(row).subsystem, "meshimport");
        for (int repeat = 0; repeat < 3; ++repeat) {
            const Trial trial = MakeTrial(row, random);
            const engine::ParallelOptions shapes[] = {
                {1, 3, false},            // one element per range
                {trial.count, 1, false},  // one range
                {Uniform(random, 2, 40), Uniform(random, 1, 4), false},
            };
            const Bytes reference = trial.run(Variant::Avx2, shapes[1]);
            for (Variant variant : engine::kBothVariants) {
                for (const engine::ParallelOptions& options : shapes) {
                    const Bytes result = trial.run(variant, options);
                    ASSERT_TRUE(result.size() == reference.size() &&
                                std::memcmp(result.data(), reference.data(), result.size()) == 0)
                        << row.name << " differs under " << engine::VariantName(variant)
                        << " with batches of " << options.batchSize << " over " << options.jobs
                        << " jobs (" << trial.count << " elements)";
                }
            }
        }
    }
}

// One long range (vector steps, then the remainder), ranges shorter than one vector step (one
// element at a time) and short vector ranges give the same bits, with a destination that starts
// 4 bytes past a 16-byte boundary.
TEST_F(VariantEquality, VectorStepsMatchTheOneElementPath) {
    std::mt19937 random(5);
    for (const Row& row : Rows()) {
        if (!row.vectorPath) continue;
        const int32_t count = 64 * 1024 / row.destinationBytes + 5;
        const Bytes source = RandomBytes(random, size_t(count) * row.sourceBytes);
        Bytes reference;
        for (Variant variant : engine::kBothVariants) {
            for (const engine::ParallelOptions& options :
                 {engine::ParallelOptions{count, 1, false}, engine::ParallelOptions{3, 2, false},
                  engine::ParallelOptions{101, 3, false}}) {
                Bytes storage(size_t(count) * row.destinationBytes + 32, 0xCD);
                uint8_t* destination =
                    storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16 +
                    4;
                if (row.shape == Shape::Generator) {
                    jobcore::meshimport::LayoutD1 job{destination};
                    Engine::Get().RunParallelFor(
                        engine::EntryPointAs<engine::ParallelForEntryPoint<decltype(job)>>(row),
                        job, count, options, variant);
                } else {
                    RunElements(row, variant, source.data(), row.sourceBytes, destination,
                                row.destinationBytes, count, options);
                }
                const Bytes result(destination, destination + size_t(count) * row.destinationBytes);
                if (reference.empty()) reference = result;
                ASSERT_EQ(std::memcmp(result.data(), reference.data(), reference.size()), 0)
                    << row.name << " under " << engine::VariantName(variant) << " with batches of "
                    << options.batchSize;
            }
        }
    }
}

// In-place and shifted conversions: when the destination range overlaps the source range, each
// element is read just before it is written, in ascending order. A single range must give exactly
// what ranges of one element in ascending order give.
TEST_F(VariantEquality, OverlappingRangesConvertOneElementAtATime) {
    std::mt19937 random(9);
    constexpr int32_t kCount = 203;
    for (const Row& row : Rows()) {
        if (!row.vectorPath || row.shape != Shape::Elements) continue;
        for (int32_t shift : {0, 4, 12, -16}) {
            const Bytes initial = RandomBytes(
                random, size_t(kCount) * std::max(row.sourceBytes, row.destinationBytes) + 128);
            const size_t sourceAt = 64;
            Bytes results[2];
            for (Variant variant : engine::kBothVariants) {
                int k = 0;
                for (const engine::ParallelOptions& options :
                     {engine::ParallelOptions{kCount, 1, false},
                      engine::ParallelOptions{1, 1, false}}) {
                    Bytes buffer = initial;
                    RunElements(row, variant, buffer.data() + sourceAt, row.sourceBytes,
                                buffer.data() + sourceAt + shift, row.destinationBytes, kCount,
                                options);
                    if (results[k].empty()) results[k] = buffer;
                    EXPECT_EQ(buffer, results[k])
                        << row.name << " shift " << shift << " differs between variants";
                    ++k;
                }
            }
            EXPECT_EQ(results[0], results[1])
                << row.name << " shift " << shift
                << ": one range differs from ascending single elements";
        }
    }
}

// Three- and four-component normalized rows convert their components in one vector. Over every 8-
// and 16-bit value each component gives exactly the bits of the scalar row's one-element path
// (ranges of one index), with the sign flipped where the row negates the component.
TEST_F(VariantEquality, VectorComponentsMatchTheScalarRuleOnEveryValue) {
    struct Pair {
        engine::EntryPoint vectorRow, scalarRow;
        uint32_t negated;  // bit k: component k negated
    };
    const Pair pairs[] = {
        {ids::ConvertInt8x4NormalizedFlipYZ, ids::ConvertInt8x1Normalized, 0b0110},
        {ids::ConvertInt16x4NormalizedFlipYZ, ids::ConvertInt16x1Normalized, 0b0110},
        {ids::ConvertUInt8x4NormalizedS4, ids::ConvertUInt8x1Normalized, 0},
        {ids::ConvertUInt16x4NormalizedS4, ids::ConvertUInt16x1Normalized, 0},
        {ids::ConvertInt8x3NormalizedFlipX, ids::ConvertInt8x1Normalized, 0b001},
        {ids::ConvertInt16x3NormalizedFlipX, ids::ConvertInt16x1Normalized, 0b001},
        {ids::ConvertUInt8x3NormalizedFlipX, ids::ConvertUInt8x1Normalized, 0b001},
        {ids::ConvertUInt16x3NormalizedFlipX, ids::ConvertUInt16x1Normalized, 0b001},
    };
    for (const Pair& pair : pairs) {
        const Row& row = RowOf(pair.vectorRow);
        const int components = row.destinationBytes / 4;
        const int componentBytes = row.sourceBytes / components;
        const int32_t count = 1 << (8 * componentBytes);
        Bytes values(size_t(count) * componentBytes), elements(size_t(count) * row.sourceBytes);
        for (int32_t i = 0; i < count; ++i) {
            std::memcpy(&values[size_t(i) * componentBytes], &i, componentBytes);
            for (int k = 0; k < components; ++k)
                std::memcpy(&elements[size_t(i) * row.sourceBytes + k * componentBytes], &i,
                            componentBytes);
        }
        for (Variant variant : engine::kBothVariants) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::string(engine::VariantName(variant)));
            std::vector<uint32_t> scalar(count), converted(size_t(count) * components);
            RunElements(RowOf(pair.scalarRow), variant, values.data(), componentBytes,
                        scalar.data(), 4, count, {1, 2, false});
            RunElements(row, variant, elements.data(), row.sourceBytes, converted.data(),
                        row.destinationBytes, count, {count, 1, false});
            for (int32_t i = 0; i < count; ++i)
                for (int k = 0; k < components; ++k)
                    ASSERT_EQ(converted[size_t(i) * components + k],
                              scalar[i] ^ (((pair.negated >> k) & 1) ? 0x80000000u : 0u))
                        << "value " << i << " component " << k;
        }
    }
}

}  // namespace
}  // namespace meshimport_test
