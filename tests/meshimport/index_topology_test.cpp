// Index and topology jobs: offsets, winding reversal, strips and fans with and without index
// arrays, generated lists and the identity, against the examples of their rules and against the
// primitive's own triangles over long random index arrays; parallel runs with canaries.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string_view>
#include <vector>

#include "meshimport/meshimport_harness.h"
#include "meshimport/primitive_triangles.h"

namespace meshimport_test {
namespace {

// One example for one entry point: packed source elements, the number of range indices to run, the
// packed bytes it must write, and the offset handed to every run (zero unless a case sets it).
struct IndexCase {
    std::string_view name;
    engine::EntryPoint id;
    Bytes source;
    int32_t count;  // range indices: indices, triangles or output indices
    Bytes expected;
    int32_t offset = 0;
};

class IndexTopology : public MeshImportTest {};

// Each case runs under both variants and every run shape, each time into a fresh guarded
// destination, so one wrong byte or stray write fails only that combination.
TEST_F(IndexTopology, EachJobFollowsItsRuleOnTheExamples) {
    const std::vector<IndexCase> cases = {
        {"O16: 65535 + 1 wraps to 0", ids::OffsetUInt16IndicesA, U16({65535, 0, 10}), 3,
         U16({0, 1, 11}), 1},
        {"O16 under its second name, offset -1", ids::OffsetUInt16IndicesB, U16({0, 5}), 2,
         U16({65535, 4}), -1},
        {"O32: uint16 widened before the addition", ids::OffsetUInt16IndicesToInt32,
         U16({65535, 0, 65535}), 3, I32({65536, 1, 65536}), 1},
        {"O32: uint16 with a negative offset", ids::OffsetUInt16IndicesToInt32, U16({65535, 0}), 2,
         I32({-4465, -70000}), -70000},
        {"O32: int32 addition wraps", ids::OffsetInt32Indices, I32({2147483647, -1, 5}), 3,
         I32({-2147483647 - 1, 0, 6}), 1},
        {"uint8 triangles reversed", ids::ReverseUInt8TriangleList, U8({1, 2, 3, 250, 251, 252}), 2,
         I32({1, 3, 2, 250, 252, 251})},
        {"uint16 triangle (0, 65535, 2) becomes (0, 2, 65535)", ids::ReverseUInt16TriangleList,
         U16({0, 65535, 2}), 1, I32({0, 2, 65535})},
        {"int32 triangles reversed", ids::ReverseInt32TriangleList, I32({-1, 5, 2147483647}), 1,
         I32({-1, 2147483647, 5})},
        {"list without indices, 6 vertices", ids::ReverseUnindexedTriangleList, Bytes(), 6,
         I32({2, 1, 0, 5, 4, 3})},
        {"strip with indices (10, 11, 12, 13)", ids::ExpandTriangleStrip, I32({10, 11, 12, 13}), 2,
         I32({11, 10, 12, 13, 11, 12})},
        {"strip without indices, 5 vertices", ids::ExpandUnindexedTriangleStrip, Bytes(), 9,
         I32({1, 0, 2, 3, 1, 2, 3, 2, 4})},
        {"fan with indices (7, 8, 9, 10)", ids::ExpandTriangleFan, I32({7, 8, 9, 10}), 2,
         I32({9, 8, 7, 10, 9, 7})},
        {"fan without indices, 5 vertices", ids::ExpandUnindexedTriangleFan, Bytes(), 9,
         I32({2, 1, 0, 3, 2, 0, 4, 3, 0})},
        {"identity", ids::GenerateIdentityIndices, Bytes(), 5, I32({0, 1, 2, 3, 4})},
    };
    for (const IndexCase& c : cases) {
        // The row supplies the element widths and the shape that decide how `count` maps to
        // outputs.
        const Row& row = RowOf(c.id);
        const bool offsets = row.shape == Shape::Offset16 || row.shape == Shape::Offset32;
        // Offset jobs run over padded strides; everything else is packed.
        const int32_t sourceStride = offsets ? row.sourceBytes + 2 : row.sourceBytes;
        // The two padding bytes after each destination element are never passed to Expect, so they
        // stay canaries and Check catches a job that writes past its element width.
        const int32_t destinationStride = offsets ? row.destinationBytes + 2 : row.destinationBytes;
        // A Triangles row turns each range index into three outputs; every other shape writes one
        // output per range index.
        const int32_t perIndex = row.shape == Shape::Triangles ? 3 : 1;
        const size_t outputs = size_t(c.count) * perIndex;
        // Ties the case table to the row's shape: a Triangles row run with count 2 must list 6
        // outputs, so with 4-byte outputs it needs 24 expected bytes.
        ASSERT_EQ(c.expected.size(), outputs * row.destinationBytes) << c.name;

        // The element count is the packed size divided by the element width, with the width
        // floored at 1 so rows that read nothing do not divide by zero; at least one byte is kept
        // so such cases still get a buffer, and 0x77 fills the padding.
        Bytes source(
            std::max<size_t>(1, c.source.size() / std::max(1, row.sourceBytes) * sourceStride),
            0x77);
        // Spreads the packed elements onto the padded stride: with a 2-byte element and stride 4,
        // element k lands at byte 4k and bytes 4k+2 and 4k+3 keep 0x77; rows with no source width
        // skip this.
        for (size_t k = 0; row.sourceBytes && k < c.source.size() / row.sourceBytes; ++k)
            std::copy_n(c.source.begin() + k * row.sourceBytes, row.sourceBytes,
                        source.begin() + k * sourceStride);
        for (engine::Variant variant : engine::kBothVariants) {
            for (const RunShape& shape : RunShapes()) {
                SCOPED_TRACE(std::string(c.name) + ", " + Describe(variant, shape));
                GuardedBuffer destination(outputs * destinationStride);
                for (size_t k = 0; k < outputs; ++k)
                    destination.Expect(int64_t(k) * destinationStride,
                                       Bytes(c.expected.begin() + k * row.destinationBytes,
                                             c.expected.begin() + (k + 1) * row.destinationBytes));
                RunIndexRow(row, variant, shape.options, source.data(), sourceStride,
                            destination.data(), destinationStride, c.count, c.offset);
                // Compares the whole buffer, guards included.
                EXPECT_TRUE(destination.Check());
            }
        }
    }
}

// Long primitives, so that every range of every run shape takes the vector steps where a job has
// them: every output triangle is the primitive's triangle with reversed winding, in the order of
// the primitive's triangles.
TEST_F(IndexTopology, LongPrimitivesBecomeTheirTrianglesWithReversedWinding) {
    // 2105 vertices: 701 whole list triangles with two vertices left over, and enough strip and
    // fan triangles that every range of every run shape is long.
    constexpr int32_t kVertices = 3 * 701 + 2;
    // A fixed seed keeps the index array, and so any failure message, the same on every run.
    std::mt19937 random(7);
    std::vector<int32_t> indices(kVertices);
    for (int32_t& index : indices) index = int32_t(random() % 100000);

    // The entry point, the primitive mode that builds the reference triangles, and whether the
    // reference reads the index array or the vertex numbers.
    struct Job {
        engine::EntryPoint id;
        PrimitiveMode mode;
        bool indexed;
    };
    const Job jobs[] = {
        {ids::ReverseInt32TriangleList, PrimitiveMode::Triangles, true},
        {ids::ReverseUnindexedTriangleList, PrimitiveMode::Triangles, false},
        {ids::ExpandTriangleStrip, PrimitiveMode::TriangleStrip, true},
        {ids::ExpandUnindexedTriangleStrip, PrimitiveMode::TriangleStrip, false},
        {ids::ExpandTriangleFan, PrimitiveMode::TriangleFan, true},
        {ids::ExpandUnindexedTriangleFan, PrimitiveMode::TriangleFan, false},
    };
    for (const Job& job : jobs) {
        const Row& row = RowOf(job.id);
        std::vector<int32_t> sequence(kVertices);
        // Without indices, vertex k stands for itself, so the reference is built from 0, 1, 2 and
        // so on.
        for (int32_t k = 0; k < kVertices; ++k) sequence[k] = job.indexed ? indices[k] : k;
        const std::vector<Triangle> source = PrimitiveTriangles(job.mode, sequence);
        // Generator rows count output indices and the others count triangles; for example, 701
        // triangles give a count of 2103 for a generator.
        const int32_t count =
            int32_t(row.shape == Shape::Generator ? 3 * source.size() : source.size());
        for (engine::Variant variant : engine::kBothVariants) {
            for (const RunShape& shape : RunShapes()) {
                SCOPED_TRACE(std::string(row.name) + ", " + Describe(variant, shape));
                // 12 bytes per triangle: three 4-byte indices.
                GuardedBuffer destination(source.size() * 12);
                // Every job gets the same packed int32 index array with a stride of 4 in and out.
                RunIndexRow(row, variant, shape.options, indices.data(), 4, destination.data(), 4,
                            count);
                const std::vector<int32_t> written =
                    Unpack<int32_t>(destination.data(), 3 * source.size());
                for (size_t t = 0; t < source.size(); ++t) {
                    const Triangle output{written[3 * t], written[3 * t + 1], written[3 * t + 2]};
                    // ASSERT stops at the first triangle that differs, so one mismatch does not
                    // flood the log.
                    ASSERT_TRUE(SameTriangle(output, Reversed(source[t])))
                        << "triangle " << t << ": " << ToString(output) << " for "
                        << ToString(source[t]);
                }
                // Once the triangles match, the written values become the expected bytes, so Check
                // now fails only on writes into the guards.
                for (size_t k = 0; k < written.size(); ++k)
                    destination.Expect(int64_t(4 * k), I32({written[k]}));
                EXPECT_TRUE(destination.Check());
            }
        }
    }
}

}  // namespace
}  // namespace meshimport_test
