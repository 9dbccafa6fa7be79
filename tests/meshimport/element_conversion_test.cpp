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

struct ElementCase {
    std::string_view name;
    std::string_view id;
    std::vector<Bytes> sources;
    std::vector<Bytes> expected;
};

constexpr float kHalfSqrt2 = 0.70710677f;  // 1 / sqrt(2) in float

const std::vector<ElementCase>& Cases() {
    static const std::vector<ElementCase> cases = {
        // scalar arrays, normalized
        {"int8 normalized: -128 and -127 both give -1",
         "514429dd537b26cb14867441e56cf889",
         {I8({-128}), I8({-127}), I8({127}), I8({0}), I8({64})},
         {F32({-1}), F32({-1}), F32({1}), F32({0}), F32({64.0f / 127.0f})}},
        {"int16 normalized",
         "f3157858eeebb8d09a7b96f3f7f69535",
         {I16({-32768}), I16({-32767}), I16({32767}), I16({-1})},
         {F32({-1}), F32({-1}), F32({1}), F32({-1.0f / 32767.0f})}},
        {"uint8 normalized",
         "47368bfdbfefdae97945df96f4e0b4e7",
         {U8({0}), U8({255}), U8({128})},
         {F32({0}), F32({1}), F32({128.0f / 255.0f})}},
        {"uint16 normalized: 65535 gives exactly 1",
         "d2c08e81c2b68a6d96d633f428c167a0",
         {U16({65535}), U16({0}), U16({1})},
         {F32({1}), F32({0}), F32({1.0f / 65535.0f})}},

        // texture coordinates (u, 1 - v)
        {"int8 normalized texture: v = -128 gives 2",
         "4756837a5621eb5ad349131fcb9c5089",
         {I8({-128, -128}), I8({127, 127}), I8({0, 0})},
         {F32({-1, 2}), F32({1, 0}), F32({0, 1})}},
        {"int16 normalized texture",
         "e4639eef8d4cfe6d635a2a4514a0b3fc",
         {I16({-32768, -32768}), I16({0, 32767})},
         {F32({-1, 2}), F32({0, 0})}},
        {"uint8 normalized texture",
         "b07f5ac5c5189f106b03f6dbbbf7ba54",
         {U8({255, 255}), U8({0, 51})},
         {F32({1, 0}), F32({0, 1.0f - 51.0f / 255.0f})}},
        {"uint16 normalized texture",
         "d91528a97e0891e5420629046fb5db59",
         {U16({65535, 0})},
         {F32({1, 1})}},
        {"float texture",
         "d5963ce8ef6bddff441e9e86ad2181e0",
         {F32({0.25f, 0.25f}), F32({1.5f, -2})},
         {F32({0.25f, 0.75f}), F32({1.5f, 3})}},
        {"int8 plain texture: 1 - v in integers",
         "a3ce4efb4d38f79a08ce6929063feff9",
         {I8({-128, -128}), I8({0, 0})},
         {F32({-128, 129}), F32({0, 1})}},
        {"uint8 plain texture",
         "724818f7c984e8e416d1ede0759a18f9",
         {U8({255, 255})},
         {F32({255, -254})}},
        {"int16 plain texture",
         "92c0820109800b233add572aea99bff7",
         {I16({-32768, -32768})},
         {F32({-32768, 32769})}},
        {"uint16 plain texture",
         "a137db8cc932921bc060f87ae7265716",
         {U16({65535, 65535})},
         {F32({65535, -65534})}},

        // positions and normals mirrored in x
        {"int8 normalized x flip",
         "4950bcf089dd44b8433f4e75541a5fe4",
         {I8({127, -128, 0}), I8({-128, 0, 1})},
         {F32({-1, -1, 0}), F32({1, 0, 1.0f / 127.0f})}},
        {"int16 normalized x flip",
         "f113b29bf4aaa8a8ac83e75ef457b8cc",
         {I16({-32768, 1, 0}), I16({0, 0, 0})},
         {F32({1, 1.0f / 32767.0f, 0}), F32({-0.0f, 0, 0})}},
        {"uint8 normalized x flip: c / -255",
         "5c084af017a44db8057ac75f48817bdd",
         {U8({0, 255, 0}), U8({255, 0, 0})},
         {F32({-0.0f, 1, 0}), F32({-1, 0, 0})}},
        {"uint16 normalized x flip",
         "7958deffbff32290e8264a4c3d6752b2",
         {U16({65535, 65535, 0})},
         {F32({-1, 1, 0})}},
        {"int8 plain x flip: (0, 5, 7) keeps +0",
         "a708dc5d1777b2cd8ef153a5deddd48e",
         {I8({0, 5, 7}), I8({-128, 1, 2})},
         {F32({0.0f, 5, 7}), F32({128, 1, 2})}},
        {"uint8 plain x flip: (0, 5, 7) gives -0",
         "4b40e9bce10643d83e270d97cd730be3",
         {U8({0, 5, 7}), U8({255, 0, 0})},
         {F32({-0.0f, 5, 7}), F32({-255, 0, 0})}},
        {"int16 plain x flip, S4b",
         "a54a974895ec57bae88900fb3d790709",
         {I16({0, -32768, 7}), I16({-32768, 0, 0})},
         {F32({0.0f, -32768, 7}), F32({32768, 0, 0})}},
        {"uint16 plain x flip",
         "33c0de8f78ff0a62471be83db3d0be41",
         {U16({0, 65535, 1})},
         {F32({-0.0f, 65535, 1})}},
        {"float x flip, S4",
         "9c38056771643d8c7f4849d47b44c6e6",
         {F32({1.5f, -2, 0}), F32({0, 1, 2})},
         {F32({-1.5f, -2, 0}), F32({-0.0f, 1, 2})}},
        {"float x flip, P2",
         "457c46b4294f5fd0578a5ca9cef898f3",
         {F32({1.5f, -2, 0}), F32({-0.0f, 1, 2})},
         {F32({-1.5f, -2, 0}), F32({0.0f, 1, 2})}},

        // unit length; a zero vector stays zero
        {"int8 normals: (127, 0, 0) gives (-1, 0, 0)",
         "d423a877771fcba00bd6ff048120a156",
         {I8({127, 0, 0}), I8({-128, -128, 0}), I8({0, 127, 127}), I8({0, 0, 0})},
         {F32({-1, 0, 0}), F32({kHalfSqrt2, -kHalfSqrt2, 0}), F32({-0.0f, kHalfSqrt2, kHalfSqrt2}),
          F32({-0.0f, 0, 0})}},
        {"int16 normals",
         "14aaf532438349f18a09be4d0b8c51d8",
         {I16({0, 32767, 0}), I16({0, 0, 0})},
         {F32({-0.0f, 1, 0}), F32({-0.0f, 0, 0})}},

        // four components
        {"int8 negate y z: -128 gives +1 after the clamp",
         "a08d54099ea2b3f3f7187d8cb345204e",
         {I8({-128, -128, -128, -128}), I8({127, 127, 0, 127})},
         {F32({-1, 1, 1, -1}), F32({1, -1, -0.0f, 1})}},
        {"int16 negate y z",
         "36ffc50f93a781a68349281a71173613",
         {I16({-32768, 32767, -32768, 0})},
         {F32({-1, -1, 1, 0})}},
        {"float negate y z",
         "a3fd47902e04d3135d3fc9650869c9bc",
         {F32({1, 2, 3, 4})},
         {F32({1, -2, -3, 4})}},
        {"int8 negate z, unit length over four",
         "ed302dd0a025486d4abcc5210508fa5d",
         {I8({0, 0, 127, 127}), I8({0, 0, 0, 0})},
         {F32({0, 0, -kHalfSqrt2, kHalfSqrt2}), F32({0, 0, -0.0f, 0})}},
        {"int16 negate z, unit length over four",
         "0924965beca6bdce90e398cccb51f8f8",
         {I16({32767, 0, 0, 0}), I16({0, 32767, 0, -32768})},
         {F32({1, 0, -0.0f, 0}), F32({0, kHalfSqrt2, -0.0f, -kHalfSqrt2})}},
        {"float negate z, not rescaled",
         "abd22980b0d9ee033e785a7dfba7c12c",
         {F32({1, 2, 3, 4})},
         {F32({1, 2, -3, 4})}},
        {"matrix flip",
         "f052a35a5afcfde659751aafff983372",
         {F32({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
         {F32({1, -2, -3, 4, -5, 6, 7, 8, -9, 10, 11, 12, -13, 14, 15, 16})}},
        {"uint8 x4 normalized, S3",
         "d2ecc26017e7aeea9f747e996c68660e",
         {U8({255, 0, 51, 128})},
         {F32({1, 0, 51.0f / 255.0f, 128.0f / 255.0f})}},
        {"uint16 x4 normalized, S3",
         "f254fb403fe731acec22e4318eb04562",
         {U16({65535, 0, 1, 32768})},
         {F32({1, 0, 1.0f / 65535.0f, 32768.0f / 65535.0f})}},
        {"uint8 x4 normalized, S4",
         "0c56c8e4daecbc1dfb75d87a275b752d",
         {U8({255, 0, 51, 128})},
         {F32({1, 0, 51.0f / 255.0f, 128.0f / 255.0f})}},
        {"uint16 x4 normalized, S4",
         "42b5db8cf5178b5e6f32c01456cbeb80",
         {U16({65535, 0, 1, 32768})},
         {F32({1, 0, 1.0f / 65535.0f, 32768.0f / 65535.0f})}},
        {"uint8 x3 with w = 1",
         "f42000489438181bd32306e453c0c620",
         {U8({255, 0, 51})},
         {F32({1, 0, 51.0f / 255.0f, 1})}},
        {"uint16 x3 with w = 1",
         "4d53d5fe50c4cdeb7941d21c8ac22255",
         {U16({65535, 0, 0})},
         {F32({1, 0, 0, 1})}},
        {"float x3 with w = 1",
         "75be16330fb13261082fc7f98383832e",
         {F32({1.5f, -2, 3})},
         {F32({1.5f, -2, 3, 1})}},

        // byte copies and widening
        {"16-byte copy, S3: bits unchanged",
         "ec4c8c20fde93417ad5b1ed901cc5dca",
         {U32({0x7fc00001, 0x80000000, 0xffffffff, 1})},
         {U32({0x7fc00001, 0x80000000, 0xffffffff, 1})}},
        {"16-byte copy, S4",
         "ab794056e82560912f72bff7509bac1c",
         {U32({0xff800000, 0, 0x12345678, 7})},
         {U32({0xff800000, 0, 0x12345678, 7})}},
        {"uint8 x4 to uint32",
         "60a36c9ee6b92c3b22d008af20a2bfae",
         {U8({0, 255, 7, 128})},
         {U32({0, 255, 7, 128})}},
        {"uint16 x4 to uint32",
         "5f800a0681d760e9a68bc02ee37c330b",
         {U16({65535, 0, 1, 32768})},
         {U32({65535, 0, 1, 32768})}},

        // index copies and widening
        {"int32 index copy",
         "51607237168a0f3583bef5cb60c9b0e5",
         {I32({-1}), I32({0}), I32({2147483647})},
         {I32({-1}), I32({0}), I32({2147483647})}},
        {"uint8 indices widened",
         "b1fb1d60525d78382db584502413a94e",
         {U8({255}), U8({0}), U8({128})},
         {I32({255}), I32({0}), I32({128})}},
        {"uint16 indices widened",
         "ce1b74ce4925527eb31e1dcb09de6893",
         {U16({65535}), U16({0}), U16({32768})},
         {I32({65535}), I32({0}), I32({32768})}},
    };
    return cases;
}

// Runs the case's row over count elements (element i is sample i mod n) under both variants and
// every run shape, packed or with padded strides, and for strided sources also walking backward
// (negative stride). Every destination byte outside the elements must keep its canary.
void ExpectConversions(const ElementCase& c, int32_t count) {
    const Row& row = RowOf(c.id);
    const size_t n = c.sources.size();
    for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(c.sources[k].size(), size_t(row.sourceBytes)) << c.name;
        ASSERT_EQ(c.expected[k].size(), size_t(row.destinationBytes)) << c.name;
    }
    const int32_t sourcePitch = row.sourceBytes + (SourceIsStrided(row.layout) ? 3 : 0);
    const int32_t destinationStride =
        row.destinationBytes + (DestinationIsStrided(row.layout) ? 4 : 0);
    for (bool backward : {false, true}) {
        if (backward && !SourceIsStrided(row.layout)) continue;
        Bytes source(size_t(sourcePitch) * count, 0x5A);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t slot = backward ? count - 1 - i : i;
            std::copy(c.sources[i % n].begin(), c.sources[i % n].end(),
                      source.begin() + int64_t(slot) * sourcePitch);
        }
        const uint8_t* first = source.data() + (backward ? int64_t(count - 1) * sourcePitch : 0);
        const int32_t sourceStride = backward ? -sourcePitch : sourcePitch;

        for (engine::Variant variant : engine::kBothVariants) {
            for (const RunShape& shape : RunShapes()) {
                SCOPED_TRACE(std::string(c.name) + ", " + Describe(variant, shape) +
                             (backward ? ", backward" : ""));
                GuardedBuffer destination(size_t(destinationStride) * count);
                for (int32_t i = 0; i < count; ++i)
                    destination.Expect(int64_t(i) * destinationStride, c.expected[i % n]);
                RunElements(row, variant, first, sourceStride, destination.data(),
                            destinationStride, count, shape.options);
                EXPECT_TRUE(destination.Check());
            }
        }
    }
}

class ElementConversion : public MeshImportTest {};

TEST_F(ElementConversion, EveryFamilyFollowsItsRuleOnItsEdgeCases) {
    for (const ElementCase& c : Cases())
        ExpectConversions(c, int32_t(std::max<size_t>(41, 4 * c.sources.size() + 3)));
}

TEST_F(ElementConversion, AnEmptyIndexSpaceWritesNothing) {
    for (const Row& row : Rows()) {
        if (row.shape != Shape::Elements) continue;
        for (engine::Variant variant : engine::kBothVariants) {
            Bytes source(64, 0x11);
            GuardedBuffer destination(64);
            RunElements(row, variant, source.data(), row.sourceBytes, destination.data(),
                        row.destinationBytes, 0, {});
            EXPECT_TRUE(destination.Check()) << row.id;
        }
    }
}

}  // namespace
}  // namespace meshimport_test
