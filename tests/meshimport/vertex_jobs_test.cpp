// Vertex streams, skin weights, the indexed scatter with the library's own readers and converters
// in its function pointers, the block copy, and the readers and converters as plain functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string_view>
#include <vector>

#include "meshimport/meshimport_harness.h"

namespace meshimport_test {
namespace {

using engine::Engine;
using engine::Variant;

// ---- interleaving -------------------------------------------------------------------------------

// One attribute array: `components` floats per element at a padded stride, with distinct bit
// patterns (NaN payloads included) so that a copy that is not bit for bit shows.
struct Attribute {
    // Stride is four bytes per float plus four bytes of padding, so a 3-component attribute has a
    // 16-byte stride with 12 element bytes. Every byte, padding included, comes from an mt19937
    // seeded per attribute, so each attribute's bytes are distinct and the same on every run.
    Attribute(int components, int32_t count, uint32_t seed)
        : components(components), stride(4 * components + 4), bytes(size_t(stride) * count) {
        std::mt19937 random(seed);
        for (auto& b : bytes) b = uint8_t(random());
    }
    // Returns only the 4 * components element bytes at index i and leaves out the trailing
    // padding. The offset is computed in int64 so that i * stride cannot overflow int32.
    Bytes Element(int32_t i) const {
        return Bytes(bytes.begin() + int64_t(i) * stride,
                     bytes.begin() + int64_t(i) * stride + 4 * components);
    }
    // The third field is 1 when the attribute is present and 0 otherwise; the job takes it as the
    // attribute's presence flag.
    jobcore::StridedView View(bool present) { return {bytes.data(), stride, present ? 1 : 0}; }
    int components;
    int32_t stride;
    Bytes bytes;
};

class VertexJobs : public MeshImportTest {};

TEST_F(VertexJobs, InterleavingCopiesPresentAttributesAndFillsDefaults) {
    constexpr int32_t kCount = 53;
    constexpr int32_t kStreamStride = 28;  // 24-byte elements, 4 canary bytes between them
    Attribute positions(3, kCount, 1), normals(3, kCount, 2), texCoords0(2, kCount, 3),
        colors(4, kCount, 4), extraVectors(4, kCount, 5), texCoords1(2, kCount, 6);
    struct Presence {
        const char* name;
        bool normals, texCoords0, colors, extraVectors, texCoords1;
    };
    // Each entry is one combination of optional attributes. Positions are not listed because every
    // element carries them whatever the flags say.
    const Presence presences[] = {
        {"only positions", false, false, false, false, false},
        {"every attribute", true, true, true, true, true},
        {"normals and second coordinates", true, false, false, false, true},
        {"colours, extra vectors and first coordinates", false, true, true, true, false},
    };
    for (const Presence& p : presences) {
        for (Variant variant : engine::kBothVariants) {
            for (const RunShape& shape : RunShapes()) {
                SCOPED_TRACE(std::string(p.name) + ", " + Describe(variant, shape));
                // Each 24-byte stream element is built from two attributes. Stream 0 holds
                // position (12) and normal (12), stream 1 holds colour (16) and first coordinates
                // (8), and stream 2 holds extra vectors (16) and second coordinates (8).
                GuardedBuffer stream0(kStreamStride * kCount), stream1(kStreamStride * kCount),
                    stream2(kStreamStride * kCount);
                for (int32_t i = 0; i < kCount; ++i) {
                    // Picks the attribute's element bytes when it is present and the given default
                    // when it is not. Colours default to all ones; every other attribute defaults
                    // to zeros.
                    const auto either = [&](bool present, const Attribute& a, const Bytes& absent) {
                        return present ? a.Element(i) : absent;
                    };
                    Bytes e0 = positions.Element(i), e1, e2;
                    const Bytes normal = either(p.normals, normals, F32({0, 0, 0}));
                    e0.insert(e0.end(), normal.begin(), normal.end());
                    e1 = either(p.colors, colors, F32({1, 1, 1, 1}));
                    const Bytes uv0 = either(p.texCoords0, texCoords0, F32({0, 0}));
                    e1.insert(e1.end(), uv0.begin(), uv0.end());
                    e2 = either(p.extraVectors, extraVectors, F32({0, 0, 0, 0}));
                    const Bytes uv1 = either(p.texCoords1, texCoords1, F32({0, 0}));
                    e2.insert(e2.end(), uv1.begin(), uv1.end());
                    // Expectations start at i * 28 and cover 24 bytes, so the 4 bytes after each
                    // element carry no expectation.
                    stream0.Expect(int64_t(i) * kStreamStride, e0);
                    stream1.Expect(int64_t(i) * kStreamStride, e1);
                    stream2.Expect(int64_t(i) * kStreamStride, e2);
                }
                // The brace order is the job's field order: the three output streams at stride 28,
                // then positions, normals, first coordinates, colours, extra vectors and second
                // coordinates.
                jobcore::meshimport::VertexInterleaveJob job{
                    {stream0.data(), kStreamStride, 0},
                    {stream1.data(), kStreamStride, 0},
                    {stream2.data(), kStreamStride, 0},
                    positions.View(false),  // positions are read whatever their flag says
                    normals.View(p.normals),
                    texCoords0.View(p.texCoords0),
                    colors.View(p.colors),
                    extraVectors.View(p.extraVectors),
                    texCoords1.View(p.texCoords1)};
                // Runs every presence combination under both variants and every run shape over all
                // 53 elements.
                Engine::Get().RunParallelFor(ids::InterleaveVertices, job, kCount, shape.options,
                                             variant);
                EXPECT_TRUE(stream0.Check());
                EXPECT_TRUE(stream1.Check());
                EXPECT_TRUE(stream2.Check());
            }
        }
    }
}

// ---- skin weights -------------------------------------------------------------------------------

struct SkinCase {
    // Names the case in the scoped trace.
    const char* name;
    // How many of the four weights are rescaled, applied to every element of the run.
    int32_t influenceCount;
    // The influence as preset before the job runs.
    jobcore::meshimport::SkinInfluence before;
    // The exact bytes expected afterwards.
    jobcore::meshimport::SkinInfluence after;
};

// Raw bytes of the influence, so the comparison is bit for bit and a NaN weight can still match
// itself.
Bytes BytesOf(const jobcore::meshimport::SkinInfluence& influence) {
    Bytes bytes(sizeof influence);
    std::memcpy(bytes.data(), &influence, sizeof influence);
    return bytes;
}

TEST_F(VertexJobs, SkinWeightsAreSortedWithTheirJointsAndRescaledOverTheCount) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float offBy2Ulps = 0.5f + 0.50000018f;  // rounds to 1 + 2^-22: more than 2e-7 from 1
    // Summed in the descending order the sort produces, so the expected quotients in the "count
    // above 4" case match a sum taken in that order.
    const float sumOfFour = ((0.6f + 0.3f) + 0.2f) + 0.1f;
    // In every case except count 0 and a negative count, all four weights are sorted in descending
    // order with their joints moved along. Then the first influenceCount weights are divided by
    // their sum. Example: "count 2" sorts (0.1, 0.6, 0.3, 0) to (0.6, 0.3, 0.1, 0); the first two
    // sum to 0.9, giving 0.6666667 and 0.33333334, and the last two are kept. In "one ulp from 1",
    // the sum 1 + 2^-23 is about 1.2e-7 from 1 and is left unscaled.
    const SkinCase cases[] = {
        {"sorted, sum 1 kept",
         4,
         {{0.1f, 0.6f, 0.2f, 0.1f}, {1, 2, 3, 4}},
         {{0.6f, 0.2f, 0.1f, 0.1f}, {2, 3, 1, 4}}},
        {"in order, rescaled from 0.4",
         4,
         {{0.2f, 0.2f, 0, 0}, {1, 2, 3, 4}},
         {{0.5f, 0.5f, 0, 0}, {1, 2, 3, 4}}},
        {"count 2: all four sorted, two rescaled",
         2,
         {{0.1f, 0.6f, 0.3f, 0}, {1, 2, 3, 4}},
         {{0.6666667f, 0.33333334f, 0.1f, 0}, {2, 3, 1, 4}}},
        {"count 1",
         1,
         {{0.2f, 0.5f, 0.1f, 0.3f}, {1, 2, 3, 4}},
         {{1, 0.2f, 0.1f, 0.3f}, {2, 1, 3, 4}}},
        {"the first of equal weights wins",
         3,
         {{0.25f, 0.25f, 0.5f, 0}, {1, 2, 3, 4}},
         {{0.5f, 0.25f, 0.25f, 0}, {3, 2, 1, 4}}},
        {"a sum of 0 is left unscaled",
         4,
         {{0, 0, 0, 0}, {1, 2, 3, 4}},
         {{0, 0, 0, 0}, {1, 2, 3, 4}}},
        {"one ulp from 1 is left",
         4,
         {{0.5f, 0.50000006f, 0, 0}, {1, 2, 3, 4}},
         {{0.50000006f, 0.5f, 0, 0}, {2, 1, 3, 4}}},
        {"two ulps from 1 is rescaled",
         2,
         {{0.5f, 0.50000018f, 0, 0}, {1, 2, 3, 4}},
         {{0.50000018f / offBy2Ulps, 0.5f / offBy2Ulps, 0, 0}, {2, 1, 3, 4}}},
        {"NaN compares as in order and stops the rescale",
         4,
         {{nan, 0.5f, 0.2f, 0.1f}, {1, 2, 3, 4}},
         {{nan, 0.5f, 0.2f, 0.1f}, {1, 2, 3, 4}}},
        {"count 0 changes nothing",
         0,
         {{0.1f, 0.6f, 0.2f, 0.1f}, {1, 2, 3, 4}},
         {{0.1f, 0.6f, 0.2f, 0.1f}, {1, 2, 3, 4}}},
        {"a negative count changes nothing",
         -3,
         {{0.2f, 0.2f, 0, 0}, {1, 2, 3, 4}},
         {{0.2f, 0.2f, 0, 0}, {1, 2, 3, 4}}},
        {"a count above 4 is taken as 4",
         7,
         {{0.1f, 0.6f, 0.2f, 0.3f}, {1, 2, 3, 4}},
         {{0.6f / sumOfFour, 0.3f / sumOfFour, 0.2f / sumOfFour, 0.1f / sumOfFour}, {2, 4, 3, 1}}},
    };
    // 29 influences per run, the same case preset in each.
    constexpr int32_t kCount = 29;
    for (const SkinCase& c : cases) {
        for (Variant variant : engine::kBothVariants) {
            for (const RunShape& shape : RunShapes()) {
                SCOPED_TRACE(std::string(c.name) + ", " + Describe(variant, shape));
                // The offsets i * 32 below assume that each SkinInfluence takes 32 bytes, which is
                // what sizeof gives for this buffer's size.
                GuardedBuffer influences(kCount * sizeof(jobcore::meshimport::SkinInfluence));
                for (int32_t i = 0; i < kCount; ++i) {
                    influences.Preset(i * 32, BytesOf(c.before));
                    influences.Expect(i * 32, BytesOf(c.after));
                }
                // The job sees all kCount influences through one array view and applies the case's
                // count to every element.
                jobcore::meshimport::SkinWeightJob job{
                    {influences.data(), kCount, jobcore::kAllocatorTempJob}, c.influenceCount};
                Engine::Get().RunParallelFor(ids::SortSkinWeights, job, kCount, shape.options,
                                             variant);
                EXPECT_TRUE(influences.Check());
            }
        }
    }
}

// ---- readers and converters ---------------------------------------------------------------------

TEST_F(VertexJobs, IndexReadersWidenByType) {
    // Each case holds one reader, its packed input bytes and the int32 values expected for each
    // element.
    struct ReaderCase {
        IndexReader id;
        Bytes data;
        std::vector<int32_t> expected;
    };
    // Unsigned readers widen by zero extension and signed ones by sign extension. The 32-bit
    // reader reinterprets 0xffffffff as -1 and 0x80000000 as the int32 minimum; that minimum is
    // written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const ReaderCase cases[] = {
        {ids::ReadUInt8Index, U8({0, 255, 128}), {0, 255, 128}},
        {ids::ReadInt8Index, I8({0, -1, -128, 127}), {0, -1, -128, 127}},
        {ids::ReadUInt16Index, U16({0, 65535, 32768}), {0, 65535, 32768}},
        {ids::ReadInt16Index, I16({0, -1, -32768, 32767}), {0, -1, -32768, 32767}},
        {ids::ReadInt32Index, U32({0, 0xffffffff, 0x80000000}), {0, -1, -2147483647 - 1}},
    };
    // Each reader is called element by element, by index into the packed array, under the
    // dispatcher and both instruction-set variants.
    for (const ReaderCase& c : cases)
        for (Variant variant : {Variant::Dispatcher, Variant::Avx2, Variant::Sse2})
            for (size_t i = 0; i < c.expected.size(); ++i)
                EXPECT_EQ(Engine::Get().Call(c.id, variant, c.data.data(), int32_t(i)),
                          c.expected[i])
                    << engine::NameOf(c.id) << " element " << i;
}

// One direct converter call: the three packed source components and the 12 float bytes expected.
struct ConverterCase {
    std::string_view name;
    ElementConverter id;
    Bytes source;
    Bytes expected;
};

// Built once in a function-local static. Only x is negated, and how it is negated decides the sign
// of zero. Float negation after the convert-and-clamp turns signed 0 into -0 and -128 into 1.
// Integer negation before conversion keeps +0 for unsigned inputs and turns 255 into -255/255 =
// -1. For uint32 plain, -4294967295 computed in 64 bits rounds to the float -4294967296, and
// 16777217 rounds to 16777216.
const std::vector<ConverterCase>& ConverterCases() {
    static const std::vector<ConverterCase> cases = {
        {"int8 normalized: float negation after the clamp",
         ids::ConvertElementInt8x3NormalizedFlipX, I8({-128, 0, 127}), F32({1, 0, 1})},
        {"int8 normalized: zero becomes -0", ids::ConvertElementInt8x3NormalizedFlipX,
         I8({0, -127, 64}), F32({-0.0f, -1, 64.0f / 127.0f})},
        {"int16 normalized", ids::ConvertElementInt16x3NormalizedFlipX, I16({-32768, 0, 0}),
         F32({1, 0, 0})},
        {"int16 normalized: zero becomes -0", ids::ConvertElementInt16x3NormalizedFlipX,
         I16({0, 32767, -32767}), F32({-0.0f, 1, -1})},
        {"uint8 normalized: integer negation keeps +0", ids::ConvertElementUInt8x3NormalizedFlipX,
         U8({0, 255, 51}), F32({0.0f, 1, 51.0f / 255.0f})},
        {"uint8 normalized: -255 / 255", ids::ConvertElementUInt8x3NormalizedFlipX, U8({255, 0, 0}),
         F32({-1, 0, 0})},
        {"uint16 normalized", ids::ConvertElementUInt16x3NormalizedFlipX, U16({65535, 0, 1}),
         F32({-1, 0, 1.0f / 65535.0f})},
        {"uint16 normalized: integer negation keeps +0", ids::ConvertElementUInt16x3NormalizedFlipX,
         U16({0, 0, 0}), F32({0.0f, 0, 0})},
        {"uint32 normalized: (4294967295, 0, 2147483648) gives (-1, 0, 0.5)",
         ids::ConvertElementUInt32x3NormalizedFlipX, U32({4294967295u, 0, 2147483648u}),
         F32({-1, 0, 0.5f})},
        {"uint32 normalized: zero stays +0", ids::ConvertElementUInt32x3NormalizedFlipX,
         U32({0, 1, 4294967295u}), F32({0.0f, 0x1p-32f, 1})},
        {"int8 plain", ids::ConvertElementInt8x3PlainFlipX, I8({-128, 0, 5}), F32({128, 0, 5})},
        {"int8 plain: zero stays +0", ids::ConvertElementInt8x3PlainFlipX, I8({0, -128, 127}),
         F32({0.0f, -128, 127})},
        {"uint8 plain: zero stays +0", ids::ConvertElementUInt8x3PlainFlipX, U8({0, 5, 7}),
         F32({0.0f, 5, 7})},
        {"uint8 plain", ids::ConvertElementUInt8x3PlainFlipX, U8({255, 0, 1}), F32({-255, 0, 1})},
        {"int16 plain", ids::ConvertElementInt16x3PlainFlipX, I16({-32768, 0, 32767}),
         F32({32768, 0, 32767})},
        {"uint16 plain", ids::ConvertElementUInt16x3PlainFlipX, U16({65535, 0, 0}),
         F32({-65535, 0, 0})},
        {"uint16 plain: zero stays +0", ids::ConvertElementUInt16x3PlainFlipX, U16({0, 65535, 1}),
         F32({0.0f, 65535, 1})},
        {"uint32 plain: negated in 64 bits, rounded", ids::ConvertElementUInt32x3PlainFlipX,
         U32({4294967295u, 0, 16777217}), F32({-4294967296.0f, 0, 16777216})},
        {"uint32 plain: zero stays +0", ids::ConvertElementUInt32x3PlainFlipX, U32({0, 1, 2}),
         F32({0.0f, 1, 2})},
        {"float: float negation", ids::ConvertElementFloat32x3FlipX, F32({0, 1.5f, -2}),
         F32({-0.0f, 1.5f, -2})},
        {"float: negative x", ids::ConvertElementFloat32x3FlipX, F32({-3.25f, 0, 0}),
         F32({3.25f, 0, 0})},
    };
    return cases;
}

// The 12-byte destination holds exactly three floats. Expectations are bytes, so +0 and -0 count
// as different results.
TEST_F(VertexJobs, ConvertersWriteThreeFloatsWithTheFirstNegated) {
    for (const ConverterCase& c : ConverterCases()) {
        for (Variant variant : {Variant::Dispatcher, Variant::Avx2, Variant::Sse2}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::string(engine::VariantName(variant)));
            GuardedBuffer destination(12);
            destination.Expect(0, c.expected);
            Engine::Get().Call(c.id, variant, destination.data(), c.source.data());
            EXPECT_TRUE(destination.Check());
        }
    }
}

// ---- indexed scatter ----------------------------------------------------------------------------

jobcore::meshimport::IndexedScatterJob ScatterJob(const void* indices, const IndexReader& reader,
                                                  const Bytes& source, int32_t sourceStride,
                                                  const ElementConverter& converter,
                                                  void* destination, int32_t destinationStride,
                                                  Variant variant) {
    // Looks up each function's address for the requested variant, so the job calls the reader and
    // converter of that same variant through its function pointers. The brace order follows
    // IndexedScatterJob's fields.
    Engine& e = Engine::Get();
    return {indices,       e.FunctionAddress(reader, variant),    sourceStride,
            source.data(), e.FunctionAddress(converter, variant), destinationStride,
            destination};
}

TEST_F(VertexJobs, ScatterFollowsTheIndexArrayAndLeavesOtherElements) {
    // Index array (2, 0): source 0 goes to destination 2, source 1 to destination 0; destination 1
    // keeps what it held.
    const Bytes indices = U8({2, 0});
    const Bytes source = F32({1, 2, 3, 4, 5, 6});
    for (Variant variant : {Variant::Dispatcher, Variant::Avx2, Variant::Sse2}) {
        GuardedBuffer destination(36);
        // Slot 1 is preset and given no expectation because no index names it.
        destination.Preset(12, F32({7, 8, 9}));
        // Source 0 (1, 2, 3) goes to slot 2 at byte 24 with x negated; source 1 (4, 5, 6) goes to
        // slot 0.
        destination.Expect(24, F32({-1, 2, 3}));
        destination.Expect(0, F32({-4, 5, 6}));
        auto job = ScatterJob(indices.data(), ids::ReadUInt8Index, source, 12,
                              ids::ConvertElementFloat32x3FlipX, destination.data(), 12, variant);
        Engine::Get().RunParallelFor(ids::ScatterElements, job, 2, {1, 2, false}, variant);
        EXPECT_TRUE(destination.Check()) << engine::VariantName(variant);
    }
}

// Every reader with every converter: a shuffled index array (negative through the signed readers)
// names a part of the destination slots; each named slot holds the converter's result for its
// source element, every other slot keeps its preset bytes.
TEST_F(VertexJobs, ScatterThroughEveryReaderAndConverter) {
    struct Reader {
        IndexReader id;
        int bytes;
        bool isSigned;
    };
    const Reader readers[] = {{ids::ReadUInt8Index, 1, false},
                              {ids::ReadInt8Index, 1, true},
                              {ids::ReadUInt16Index, 2, false},
                              {ids::ReadInt16Index, 2, true},
                              {ids::ReadInt32Index, 4, true}};
    constexpr int32_t kSlots =
        200;  // destination slots -100 .. 99 for signed readers, 0 .. 199 else
    // Only the first 150 of the 200 shuffled slots become indices, so 50 slots are never named and
    // must keep their preset bytes.
    constexpr int32_t kCount = 150;
    std::mt19937 random(11);
    for (const Reader& reader : readers) {
        std::vector<int32_t> slots(kSlots);
        // Values run from -100 to 99 for signed readers and from 0 to 199 otherwise, so each one
        // fits even the one-byte readers.
        std::iota(slots.begin(), slots.end(), reader.isSigned ? -kSlots / 2 : 0);
        std::shuffle(slots.begin(), slots.end(), random);
        Bytes indices(kCount * reader.bytes);
        // Copies the first reader.bytes bytes of each int32. On a little-endian host these are its
        // low bytes, which hold the whole value for the ranges above.
        for (int32_t i = 0; i < kCount; ++i)
            std::memcpy(&indices[i * reader.bytes], &slots[i], reader.bytes);

        // Only the rows registered as converters are paired with the reader.
        for (const Row& converter : Rows()) {
            if (converter.shape != Shape::Converter) continue;
            const auto convert = engine::EntryPointAs<ElementConverter>(converter);
            // The extra byte packs source elements at a stride that is not a multiple of their
            // size, which puts them at unaligned addresses.
            const int32_t sourceStride = converter.sourceBytes + 1;
            // Leaves 4 bytes after each 12-byte result.
            const int32_t destinationStride = 16;
            Bytes source(size_t(sourceStride) * kCount);
            for (auto& b : source) b = uint8_t(random());
            for (Variant variant : engine::kBothVariants) {
                SCOPED_TRACE(std::string(engine::NameOf(reader.id)) + " with " +
                             std::string(converter.name) + ", " +
                             std::string(engine::VariantName(variant)));
                GuardedBuffer destination(size_t(destinationStride) * kSlots);
                // For signed readers, the job's slot 0 sits at buffer slot 100. An index of -37,
                // for example, lands in buffer slot 63 at byte 1008.
                const int32_t first = reader.isSigned ? kSlots / 2 : 0;  // slot 0 of the job
                for (int32_t i = 0; i < kCount; ++i) {
                    Bytes converted(12);
                    // The expected bytes come from the same converter and variant called directly,
                    // so this test checks where results go, not the converted values.
                    Engine::Get().Call(convert, variant, converted.data(),
                                       source.data() + i * sourceStride);
                    destination.Expect(int64_t(first + slots[i]) * destinationStride, converted);
                }
                // The destination pointer is moved by first * 16 so that negative indices still
                // land inside the guarded buffer.
                auto job = ScatterJob(indices.data(), reader.id, source, sourceStride, convert,
                                      destination.data() + int64_t(first) * destinationStride,
                                      destinationStride, variant);
                Engine::Get().RunParallelFor(ids::ScatterElements, job, kCount, {7, 3, false},
                                             variant);
                EXPECT_TRUE(destination.Check());
            }
        }
    }
}

// ---- block copy ---------------------------------------------------------------------------------

TEST_F(VertexJobs, BlockCopyCopiesExactlyTheByteCount) {
    Bytes source(1000);
    std::mt19937 random(3);
    for (auto& b : source) b = uint8_t(random());
    for (Variant variant : {Variant::Dispatcher, Variant::Avx2, Variant::Sse2}) {
        // Zero and -5 get no expectation, so the test expects nothing written for a non-positive
        // count.
        for (int64_t count : {int64_t{0}, int64_t{1}, int64_t{17}, int64_t{999}, int64_t{-5}}) {
            SCOPED_TRACE(std::string(engine::VariantName(variant)) + ", " + std::to_string(count) +
                         " bytes");
            GuardedBuffer destination(1000);
            // Only the first count bytes are expected; the test expects the rest of the 1000 bytes
            // untouched.
            if (count > 0) destination.Expect(0, Bytes(source.begin(), source.begin() + count));
            jobcore::meshimport::BlockCopyJob job{count, source.data(), destination.data()};
            Engine::Get().RunSingleJob(ids::CopyBlock, job, variant);
            EXPECT_TRUE(destination.Check());
        }
    }
}

}  // namespace
}  // namespace meshimport_test
