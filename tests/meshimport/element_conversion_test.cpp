// Accessor element conversion and index copies: every family against a table of cases from its
// rule, run as parallel jobs on several workers with odd range sizes, packed and strided (forward
// and backward), with canary bytes around and between all destination elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "meshimport/meshimport_harness.h"

namespace meshimport_test {
namespace {

// One table row: the entry point under test, and source samples whose element k must convert to
// expected[k]; every sample must be exactly as long as its row's source or destination element.
struct ElementCase {
    std::string_view name;
    engine::EntryPoint id;
    std::vector<Bytes> sources;
    std::vector<Bytes> expected;
};

// Expected component when two equal nonzero components are scaled to unit length, as with (0, 127,
// 127) below.
constexpr float kHalfSqrt2 = 0.70710677f;  // 1 / sqrt(2) in float

// Built once on first call and shared by every test. Signed normalised values are expected as c /
// 127 or c / 32767, with the lowest value clamped to -1, so -128 and -127 both give -1. Flipped v
// is 1 - v after normalising, so int8 v = -128 gives 1 - (-1) = 2, while plain uint8 v = 255 gives
// 1 - 255 = -254.
const std::vector<ElementCase>& Cases() {
    static const std::vector<ElementCase> cases = {
        // scalar arrays, normalized
        {"int8 normalized: -128 and -127 both give -1",
         ids::ConvertInt8x1Normalized,
         {I8({-128}), I8({-127}), I8({127}), I8({0}), I8({64})},
         {F32({-1}), F32({-1}), F32({1}), F32({0}), F32({64.0f / 127.0f})}},
        {"int16 normalized",
         ids::ConvertInt16x1Normalized,
         {I16({-32768}), I16({-32767}), I16({32767}), I16({-1})},
         {F32({-1}), F32({-1}), F32({1}), F32({-1.0f / 32767.0f})}},
        {"uint8 normalized",
         ids::ConvertUInt8x1Normalized,
         {U8({0}), U8({255}), U8({128})},
         {F32({0}), F32({1}), F32({128.0f / 255.0f})}},
        {"uint16 normalized: 65535 gives exactly 1",
         ids::ConvertUInt16x1Normalized,
         {U16({65535}), U16({0}), U16({1})},
         {F32({1}), F32({0}), F32({1.0f / 65535.0f})}},

        // texture coordinates (u, 1 - v)
        {"int8 normalized texture: v = -128 gives 2",
         ids::ConvertInt8x2NormalizedFlipV,
         {I8({-128, -128}), I8({127, 127}), I8({0, 0})},
         {F32({-1, 2}), F32({1, 0}), F32({0, 1})}},
        {"int16 normalized texture",
         ids::ConvertInt16x2NormalizedFlipV,
         {I16({-32768, -32768}), I16({0, 32767})},
         {F32({-1, 2}), F32({0, 0})}},
        {"uint8 normalized texture",
         ids::ConvertUInt8x2NormalizedFlipV,
         {U8({255, 255}), U8({0, 51})},
         {F32({1, 0}), F32({0, 1.0f - 51.0f / 255.0f})}},
        {"uint16 normalized texture",
         ids::ConvertUInt16x2NormalizedFlipV,
         {U16({65535, 0})},
         {F32({1, 1})}},
        {"float texture",
         ids::ConvertFloat32x2FlipV,
         {F32({0.25f, 0.25f}), F32({1.5f, -2})},
         {F32({0.25f, 0.75f}), F32({1.5f, 3})}},
        {"int8 plain texture: 1 - v in integers",
         ids::ConvertInt8x2PlainFlipV,
         {I8({-128, -128}), I8({0, 0})},
         {F32({-128, 129}), F32({0, 1})}},
        {"uint8 plain texture",
         ids::ConvertUInt8x2PlainFlipV,
         {U8({255, 255})},
         {F32({255, -254})}},
        {"int16 plain texture",
         ids::ConvertInt16x2PlainFlipV,
         {I16({-32768, -32768})},
         {F32({-32768, 32769})}},
        {"uint16 plain texture",
         ids::ConvertUInt16x2PlainFlipV,
         {U16({65535, 65535})},
         {F32({65535, -65534})}},

        // positions and normals mirrored in x
        {"int8 normalized x flip",
         ids::ConvertInt8x3NormalizedFlipX,
         {I8({127, -128, 0}), I8({-128, 0, 1})},
         {F32({-1, -1, 0}), F32({1, 0, 1.0f / 127.0f})}},
        {"int16 normalized x flip",
         ids::ConvertInt16x3NormalizedFlipX,
         {I16({-32768, 1, 0}), I16({0, 0, 0})},
         {F32({1, 1.0f / 32767.0f, 0}), F32({-0.0f, 0, 0})}},
        {"uint8 normalized x flip: c / -255",
         ids::ConvertUInt8x3NormalizedFlipX,
         {U8({0, 255, 0}), U8({255, 0, 0})},
         {F32({-0.0f, 1, 0}), F32({-1, 0, 0})}},
        {"uint16 normalized x flip",
         ids::ConvertUInt16x3NormalizedFlipX,
         {U16({65535, 65535, 0})},
         {F32({-1, 1, 0})}},
        {"int8 plain x flip: (0, 5, 7) keeps +0",
         ids::ConvertInt8x3PlainFlipX,
         {I8({0, 5, 7}), I8({-128, 1, 2})},
         {F32({0.0f, 5, 7}), F32({128, 1, 2})}},
        {"uint8 plain x flip: (0, 5, 7) gives -0",
         ids::ConvertUInt8x3PlainFlipX,
         {U8({0, 5, 7}), U8({255, 0, 0})},
         {F32({-0.0f, 5, 7}), F32({-255, 0, 0})}},
        {"int16 plain x flip, S4b",
         ids::ConvertInt16x3PlainFlipX,
         {I16({0, -32768, 7}), I16({-32768, 0, 0})},
         {F32({0.0f, -32768, 7}), F32({32768, 0, 0})}},
        {"uint16 plain x flip",
         ids::ConvertUInt16x3PlainFlipX,
         {U16({0, 65535, 1})},
         {F32({-0.0f, 65535, 1})}},
        {"float x flip, S4",
         ids::ConvertFloat32x3FlipXS4,
         {F32({1.5f, -2, 0}), F32({0, 1, 2})},
         {F32({-1.5f, -2, 0}), F32({-0.0f, 1, 2})}},
        {"float x flip, P2",
         ids::ConvertFloat32x3FlipXP2,
         {F32({1.5f, -2, 0}), F32({-0.0f, 1, 2})},
         {F32({-1.5f, -2, 0}), F32({0.0f, 1, 2})}},

        // unit length; a zero vector stays zero
        {"int8 normals: (127, 0, 0) gives (-1, 0, 0)",
         ids::ConvertInt8x3NormalizedFlipXUnitLength,
         {I8({127, 0, 0}), I8({-128, -128, 0}), I8({0, 127, 127}), I8({0, 0, 0})},
         {F32({-1, 0, 0}), F32({kHalfSqrt2, -kHalfSqrt2, 0}), F32({-0.0f, kHalfSqrt2, kHalfSqrt2}),
          F32({-0.0f, 0, 0})}},
        {"int16 normals",
         ids::ConvertInt16x3NormalizedFlipXUnitLength,
         {I16({0, 32767, 0}), I16({0, 0, 0})},
         {F32({-0.0f, 1, 0}), F32({-0.0f, 0, 0})}},

        // four components
        {"int8 negate y z: -128 gives +1 after the clamp",
         ids::ConvertInt8x4NormalizedFlipYZ,
         {I8({-128, -128, -128, -128}), I8({127, 127, 0, 127})},
         {F32({-1, 1, 1, -1}), F32({1, -1, -0.0f, 1})}},
        {"int16 negate y z",
         ids::ConvertInt16x4NormalizedFlipYZ,
         {I16({-32768, 32767, -32768, 0})},
         {F32({-1, -1, 1, 0})}},
        {"float negate y z",
         ids::ConvertFloat32x4FlipYZ,
         {F32({1, 2, 3, 4})},
         {F32({1, -2, -3, 4})}},
        {"int8 negate z, unit length over four",
         ids::ConvertInt8x4NormalizedFlipZUnitLength,
         {I8({0, 0, 127, 127}), I8({0, 0, 0, 0})},
         {F32({0, 0, -kHalfSqrt2, kHalfSqrt2}), F32({0, 0, -0.0f, 0})}},
        {"int16 negate z, unit length over four",
         ids::ConvertInt16x4NormalizedFlipZUnitLength,
         {I16({32767, 0, 0, 0}), I16({0, 32767, 0, -32768})},
         {F32({1, 0, -0.0f, 0}), F32({0, kHalfSqrt2, -0.0f, -kHalfSqrt2})}},
        {"float negate z, not rescaled",
         ids::ConvertFloat32x4FlipZ,
         {F32({1, 2, 3, 4})},
         {F32({1, 2, -3, 4})}},
        {"matrix flip",
         ids::ConvertMatrix4x4FlipX,
         {F32({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
         {F32({1, -2, -3, 4, -5, 6, 7, 8, -9, 10, 11, 12, -13, 14, 15, 16})}},
        {"uint8 x4 normalized, S3",
         ids::ConvertUInt8x4NormalizedS3,
         {U8({255, 0, 51, 128})},
         {F32({1, 0, 51.0f / 255.0f, 128.0f / 255.0f})}},
        {"uint16 x4 normalized, S3",
         ids::ConvertUInt16x4NormalizedS3,
         {U16({65535, 0, 1, 32768})},
         {F32({1, 0, 1.0f / 65535.0f, 32768.0f / 65535.0f})}},
        {"uint8 x4 normalized, S4",
         ids::ConvertUInt8x4NormalizedS4,
         {U8({255, 0, 51, 128})},
         {F32({1, 0, 51.0f / 255.0f, 128.0f / 255.0f})}},
        {"uint16 x4 normalized, S4",
         ids::ConvertUInt16x4NormalizedS4,
         {U16({65535, 0, 1, 32768})},
         {F32({1, 0, 1.0f / 65535.0f, 32768.0f / 65535.0f})}},
        {"uint8 x3 with w = 1",
         ids::ConvertUInt8x3NormalizedAppendOne,
         {U8({255, 0, 51})},
         {F32({1, 0, 51.0f / 255.0f, 1})}},
        {"uint16 x3 with w = 1",
         ids::ConvertUInt16x3NormalizedAppendOne,
         {U16({65535, 0, 0})},
         {F32({1, 0, 0, 1})}},
        {"float x3 with w = 1",
         ids::ConvertFloat32x3AppendOne,
         {F32({1.5f, -2, 3})},
         {F32({1.5f, -2, 3, 1})}},

        // byte copies and widening
        {"16-byte copy, S3: bits unchanged",
         ids::CopyUInt32x4S3,
         {U32({0x7fc00001, 0x80000000, 0xffffffff, 1})},
         {U32({0x7fc00001, 0x80000000, 0xffffffff, 1})}},
        {"16-byte copy, S4",
         ids::CopyUInt32x4S4,
         {U32({0xff800000, 0, 0x12345678, 7})},
         {U32({0xff800000, 0, 0x12345678, 7})}},
        {"uint8 x4 to uint32",
         ids::WidenUInt8x4ToUInt32,
         {U8({0, 255, 7, 128})},
         {U32({0, 255, 7, 128})}},
        {"uint16 x4 to uint32",
         ids::WidenUInt16x4ToUInt32,
         {U16({65535, 0, 1, 32768})},
         {U32({65535, 0, 1, 32768})}},

        // index copies and widening
        {"int32 index copy",
         ids::CopyUInt32Indices,
         {I32({-1}), I32({0}), I32({2147483647})},
         {I32({-1}), I32({0}), I32({2147483647})}},
        {"uint8 indices widened",
         ids::WidenUInt8Indices,
         {U8({255}), U8({0}), U8({128})},
         {I32({255}), I32({0}), I32({128})}},
        {"uint16 indices widened",
         ids::WidenUInt16Indices,
         {U16({65535}), U16({0}), U16({32768})},
         {I32({65535}), I32({0}), I32({32768})}},
    };
    return cases;
}

// Runs the case's row over count elements (element i is sample i mod n) under both variants and
// every run shape, packed or with padded strides, and for strided sources also walking backward
// (negative stride). Every destination byte outside the elements must keep its canary.
void ExpectConversions(const ElementCase& c, int32_t count) {
    // The row found for the case's entry point gives its element sizes and its layout.
    const Row& row = RowOf(c.id);
    const size_t n = c.sources.size();
    // A sample of the wrong length would throw off every offset below, so the case stops here;
    // ASSERT_EQ returns only from this function, and the caller goes on to the next case.
    for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(c.sources[k].size(), size_t(row.sourceBytes)) << c.name;
        ASSERT_EQ(c.expected[k].size(), size_t(row.destinationBytes)) << c.name;
    }
    // Strided sources get 3 extra bytes per element, so a 4-byte source has pitch 7 and its
    // element 1 starts at byte 7; packed sources keep the pitch equal to the element size.
    const int32_t sourcePitch = row.sourceBytes + (SourceIsStrided(row.layout) ? 3 : 0);
    // Strided destinations leave 4 bytes after each element, which count as outside the elements;
    // packed destinations have no gap.
    const int32_t destinationStride =
        row.destinationBytes + (DestinationIsStrided(row.layout) ? 4 : 0);
    for (bool backward : {false, true}) {
        // A packed source is only ever read forward, so the backward pass runs for strided layouts
        // alone.
        if (backward && !SourceIsStrided(row.layout)) continue;
        // Every byte starts as 0x5A; the loop below overwrites only the element slots, so the
        // padding keeps that value.
        Bytes source(size_t(sourcePitch) * count, 0x5A);
        for (int32_t i = 0; i < count; ++i) {
            // Walking backward stores element i in slot count - 1 - i, so reading from the last
            // slot with a negative stride meets the samples in their usual order: with 41
            // elements, element 0 sits in slot 40.
            const int32_t slot = backward ? count - 1 - i : i;
            std::copy(c.sources[i % n].begin(), c.sources[i % n].end(),
                      source.begin() + int64_t(slot) * sourcePitch);
        }
        // first is the element the job reads first, which is the last slot when walking backward;
        // with stride -sourcePitch the job then steps down to slot 0.
        const uint8_t* first = source.data() + (backward ? int64_t(count - 1) * sourcePitch : 0);
        const int32_t sourceStride = backward ? -sourcePitch : sourcePitch;

        // Every variant and every run shape gets a fresh destination, so a stray write in one run
        // cannot be hidden by another.
        for (engine::Variant variant : engine::kBothVariants) {
            for (const RunShape& shape : RunShapes()) {
                // The trace names case, variant, shape and direction, so a failed Check shows
                // which combination broke.
                SCOPED_TRACE(std::string(c.name) + ", " + Describe(variant, shape) +
                             (backward ? ", backward" : ""));
                GuardedBuffer destination(size_t(destinationStride) * count);
                // Element i expects sample i mod n at offset i × destinationStride; only the
                // element's own bytes are given, so the stride gap after it counts as outside the
                // elements.
                for (int32_t i = 0; i < count; ++i)
                    destination.Expect(int64_t(i) * destinationStride, c.expected[i % n]);
                // The job reads count elements from first at sourceStride and writes them at
                // destinationStride, with the shape's options.
                RunElements(row, variant, first, sourceStride, destination.data(),
                            destinationStride, count, shape.options);
                // One Check covers the expected elements and every other byte of the buffer.
                EXPECT_TRUE(destination.Check());
            }
        }
    }
}

class ElementConversion : public MeshImportTest {};

// Count is max(41, 4n + 3); every case above has at most five samples, so each runs over 41
// elements and each sample repeats at least eight times.
TEST_F(ElementConversion, EveryFamilyFollowsItsRuleOnItsEdgeCases) {
    for (const ElementCase& c : Cases())
        ExpectConversions(c, int32_t(std::max<size_t>(41, 4 * c.sources.size() + 3)));
}

// For every element-shaped row under both variants, a run of zero elements must leave the whole
// 64-byte destination as it was; rows of other shapes are skipped.
TEST_F(ElementConversion, AnEmptyIndexSpaceWritesNothing) {
    for (const Row& row : Rows()) {
        if (row.shape != Shape::Elements) continue;
        for (engine::Variant variant : engine::kBothVariants) {
            // A real source buffer with ordinary strides, so only the zero count tells the job
            // there is nothing to do.
            Bytes source(64, 0x11);
            GuardedBuffer destination(64);
            RunElements(row, variant, source.data(), row.sourceBytes, destination.data(),
                        row.destinationBytes, 0, {});
            EXPECT_TRUE(destination.Check()) << row.name;
        }
    }
}

}  // namespace
}  // namespace meshimport_test
