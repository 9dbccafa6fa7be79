// The four assembly jobs: the spring rebasing, byte copies into strided (and unaligned)
// destinations that leave the bytes between records alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "engine/native_array.h"
#include "spring_fixtures.h"

namespace springtest {
namespace {

using engine::ArrayOf;

using jobcore::NativeArray;
using jobcore::StridedView;
using namespace jobcore::springbone10;

// The destination is filled with this byte before the jobs run, and the expected buffer uses the
// same fill outside the records, so any stray write between, before or after records shows up.
constexpr uint8_t kUntouched = 0xA5;

// Records of distinct bytes.
template <class Record>
std::vector<Record> Patterned(int32_t count, uint8_t seed) {
    // The vector is sized in records, but it is then walked as raw bytes over records.size() *
    // sizeof(Record).
    std::vector<Record> records(count);
    auto* bytes = reinterpret_cast<uint8_t*>(records.data());
    // Byte i is seed + 7·i modulo 256. With seed 1 that gives 1, 8, 15, …, so neighbouring bytes
    // always differ, and a copy shifted by a byte or taken from the wrong record would not match.
    for (size_t i = 0; i < records.size() * sizeof(Record); ++i)
        bytes[i] = static_cast<uint8_t>(seed + 7 * i);
    return records;
}

TEST(SpringAssembly, CopySpringsRebasesRangesAndReplacesTheTransformOffset) {
    // Both chains point at the same external data, and the expected records below keep that
    // pointer unchanged.
    SpringExternalData external{{0, 0, 0}, 1};
    std::vector<BlittableSpringChain> source = {{1, 2, 3, 4, -1, 7, &external},
                                                {0, 0, 5, 1, 2, 0, &external}};
    for (Variant variant : engine::kBothVariants) {
        SCOPED_TRACE(engine::VariantName(variant));
        std::vector<BlittableSpringChain> destination(2);
        // The three trailing arguments act as the expected records show: 10 is added to the
        // collider start (1 becomes 11, 0 becomes 10), 20 is added to the joint start (3 becomes
        // 23), and 30 replaces the transform offset (7 and 0 both become 30). The other fields
        // pass through unchanged.
        CopySpringsJob job{
            ArrayOf(source), {destination.data(), sizeof(BlittableSpringChain), 0}, 10, 20, 30};
        Engine::Get().RunParallelFor(engine::ids::CopySprings, job, 2, {}, variant);
        const BlittableSpringChain expected[] = {{11, 2, 23, 4, -1, 30, &external},
                                                 {10, 0, 25, 1, 2, 30, &external}};
        for (int i = 0; i < 2; ++i) {
            // memcmp compares each whole record, so any field the job alters beyond the three
            // rebased ones fails here.
            EXPECT_EQ(std::memcmp(&destination[i], &expected[i], sizeof expected[i]), 0) << i;
        }
    }
}

// Runs one copy job over count records into destination (record i at i × stride) and returns the
// bytes that must be there, record by record.
struct CopyCase {
    const char* name;
    // Bytes the job writes per destination record. The test adds each gap to this value to get the
    // stride.
    size_t recordSize;
    std::function<std::vector<std::vector<uint8_t>>(void* destination, int32_t stride,
                                                    int32_t count, Variant)>
        run;
};

template <class Record>
std::vector<std::vector<uint8_t>> BytesOf(const std::vector<Record>& records) {
    // Each record becomes its raw bytes, so the comparison covers every byte of the record rather
    // than just its named fields.
    std::vector<std::vector<uint8_t>> bytes;
    for (const Record& r : records) {
        const auto* p = reinterpret_cast<const uint8_t*>(&r);
        bytes.emplace_back(p, p + sizeof(Record));
    }
    return bytes;
}

// A job whose destination records are byte copies of its source array.
template <class Record, class Job>
CopyCase PlainCopyCase(const char* name, const engine::ParallelForEntryPoint<Job>& id,
                       uint8_t seed) {
    return {name, sizeof(Record),
            [id, seed](void* destination, int32_t stride, int32_t count, Variant variant) {
                // The source is built inside the job run, so the returned bytes are exactly what
                // the job was given to copy.
                std::vector<Record> source = Patterned<Record>(count, seed);
                Job job{ArrayOf(source), {destination, stride, 0}};
                // All cases use the same options, {2, 0, false}, over nine records.
                Engine::Get().RunParallelFor(id, job, count, ParallelOptions{2, 0, false}, variant);
                return BytesOf(source);
            }};
}

TEST(SpringAssembly, CopiesIntoWideAndUnalignedStridesLeaveTheGapsUntouched) {
    const CopyCase cases[] = {
        {"springs", sizeof(BlittableSpringChain),
         [](void* destination, int32_t stride, int32_t count, Variant variant) {
             std::vector<BlittableSpringChain> source = Patterned<BlittableSpringChain>(count, 1);
             CopySpringsJob job{ArrayOf(source), {destination, stride, 0}, 3, 4, 5};
             Engine::Get().RunParallelFor(engine::ids::CopySprings, job, count,
                                          ParallelOptions{2, 0, false}, variant);
             // The expected bytes are the source with the same rebasing applied by hand: collider
             // start plus 3, joint start plus 4, and the transform offset set to 5, matching the
             // job's arguments.
             for (BlittableSpringChain& s : source) {
                 s.colliderStart += 3;
                 s.jointStart += 4;
                 s.transformOffset = 5;
             }
             return BytesOf(source);
         }},
        {"logics and joints", sizeof(BlittableLogic) + sizeof(BlittableJoint),
         [](void* destination, int32_t stride, int32_t count, Variant variant) {
             std::vector<BlittableLogic> logics = Patterned<BlittableLogic>(count, 2);
             std::vector<BlittableJoint> joints = Patterned<BlittableJoint>(count, 3);
             // Logic i and joint i share one destination record: logic first, joint after it.
             auto* base = static_cast<uint8_t*>(destination);
             // Both sources are packed, with strides equal to their record sizes. Both
             // destinations share the outer stride, and the joint view starts
             // sizeof(BlittableLogic) bytes in, so the two halves of a record meet with no bytes
             // between them.
             CopyJointsJob job{{logics.data(), sizeof(BlittableLogic), 0},
                               {joints.data(), sizeof(BlittableJoint), 0},
                               {base, stride, 0},
                               {base + sizeof(BlittableLogic), stride, 0}};
             Engine::Get().RunParallelFor(engine::ids::CopyJoints, job, count,
                                          ParallelOptions{2, 0, false}, variant);
             // Expected record i is the bytes of logic i followed by the bytes of joint i, the
             // same layout as the two destination views.
             std::vector<std::vector<uint8_t>> bytes = BytesOf(logics);
             const std::vector<std::vector<uint8_t>> jointBytes = BytesOf(joints);
             for (int32_t i = 0; i < count; ++i)
                 bytes[i].insert(bytes[i].end(), jointBytes[i].begin(), jointBytes[i].end());
             return bytes;
         }},
        PlainCopyCase<BlittableCollider, CopyCollidersJob>("colliders", engine::ids::CopyColliders,
                                                           4),
        PlainCopyCase<BlittableTransform, CopyTransformsJob>("transforms",
                                                             engine::ids::CopyTransforms, 5),
    };
    constexpr int32_t kCount = 9;
    constexpr size_t kLead = 3;  // the destination view starts at an odd address
    for (const CopyCase& c : cases) {
        // A gap of 0 packs the records, 12 spreads them wide, and 5 makes the stride odd. With the
        // odd lead of 3, record i starts at 3 + i·(size + gap), so the records fall at changing
        // alignments.
        for (size_t gap : {size_t{0}, size_t{12}, size_t{5}}) {
            for (Variant variant : engine::kBothVariants) {
                SCOPED_TRACE(std::string(c.name) + ", gap " + std::to_string(gap) + ", " +
                             std::string(engine::VariantName(variant)));
                const size_t stride = c.recordSize + gap;
                // Sixteen extra bytes after the last record catch writes past the end. The kLead
                // bytes in front catch writes before the first record.
                std::vector<uint8_t> destination(kLead + stride * kCount + 16, kUntouched);
                const auto expected = c.run(destination.data() + kLead,
                                            static_cast<int32_t>(stride), kCount, variant);
                // The wanted buffer is the same fill with each expected record placed at kLead +
                // i·stride. The buffers are compared whole, so the lead, every gap and the tail
                // must keep kUntouched.
                std::vector<uint8_t> wanted(destination.size(), kUntouched);
                for (int32_t i = 0; i < kCount; ++i)
                    std::copy(expected[i].begin(), expected[i].end(),
                              wanted.begin() + kLead + i * stride);
                EXPECT_EQ(destination, wanted);
            }
        }
    }
}

}  // namespace
}  // namespace springtest
