// Shared pieces of the mesh-import tests: byte packing, destinations guarded by canary bytes, the
// shapes of parallel runs, and running any element-conversion row over given buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "meshimport/job_records.h"
#include "meshimport/meshimport_rows.h"

namespace meshimport_test {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes Pack(std::initializer_list<T> values) {
    Bytes bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}
inline constexpr auto I8 = &Pack<int8_t>;
inline constexpr auto U8 = &Pack<uint8_t>;
inline constexpr auto I16 = &Pack<int16_t>;
inline constexpr auto U16 = &Pack<uint16_t>;
inline constexpr auto I32 = &Pack<int32_t>;
inline constexpr auto U32 = &Pack<uint32_t>;
inline constexpr auto F32 = &Pack<float>;

template <class T>
std::vector<T> Unpack(const uint8_t* bytes, size_t count) {
    std::vector<T> values(count);
    std::memcpy(values.data(), bytes, count * sizeof(T));
    return values;
}

// A destination region with canary bytes around it and in every byte that the job must not write.
// The test states the bytes it expects at given offsets; Check() compares the whole buffer,
// guards included, so a write outside the expected elements fails.
class GuardedBuffer {
  public:
    static constexpr uint8_t kCanary = 0xCD;
    static constexpr size_t kGuardBytes = 64;

    explicit GuardedBuffer(size_t size)
        : actual_(size + 2 * kGuardBytes, kCanary), expected_(actual_) {}

    uint8_t* data() { return actual_.data() + kGuardBytes; }
    size_t size() const { return actual_.size() - 2 * kGuardBytes; }

    // Expects `bytes` at `offset` of the region.
    void Expect(int64_t offset, const Bytes& bytes) {
        std::memcpy(expected_.data() + kGuardBytes + offset, bytes.data(), bytes.size());
    }
    // Writes `bytes` at `offset` before the job runs, and expects them to stay.
    void Preset(int64_t offset, const Bytes& bytes) {
        std::memcpy(actual_.data() + kGuardBytes + offset, bytes.data(), bytes.size());
        Expect(offset, bytes);
    }
    ::testing::AssertionResult Check() const {
        for (size_t k = 0; k < actual_.size(); ++k) {
            if (actual_[k] != expected_[k]) {
                const int64_t at = static_cast<int64_t>(k) - static_cast<int64_t>(kGuardBytes);
                char text[96];
                std::snprintf(text, sizeof text,
                              "byte %lld of the destination is 0x%02x, expected 0x%02x%s",
                              static_cast<long long>(at), actual_[k], expected_[k],
                              at < 0 || at >= static_cast<int64_t>(size()) ? " (guard)" : "");
                return ::testing::AssertionFailure() << text;
            }
        }
        return ::testing::AssertionSuccess();
    }
    const Bytes& bytes() const { return actual_; }

  private:
    Bytes actual_;
    Bytes expected_;
};

// How a job's index space is handed out: several workers, odd batch sizes, one range per job
// index, and the engine's own choice.
struct RunShape {
    const char* name;
    engine::ParallelOptions options;
};
inline const std::vector<RunShape>& RunShapes() {
    static const std::vector<RunShape> shapes = {
        {"batches of 1 over 3 jobs", {1, 3, false}},
        {"batches of 7 over 3 jobs", {7, 3, false}},
        {"batches of 13 over 2 jobs", {13, 2, false}},
        {"engine batches over 4 jobs", {0, 4, false}},
        {"fixed ranges over 3 jobs", {0, 3, true}},
    };
    return shapes;
}

inline std::string Describe(engine::Variant variant, const RunShape& shape) {
    return std::string(engine::VariantName(variant)) + ", " + shape.name;
}

// Runs an element or index row over `count` range indices (see RangeJobRecord for what each
// shape reads and writes).
inline void RunIndexRow(const Row& row, engine::Variant variant, engine::ParallelOptions options,
                        const void* source, int32_t sourceStride, void* destination,
                        int32_t destinationStride, int32_t count, int32_t offset = 0) {
    std::vector<uint8_t> record =
        RangeJobRecord(row, source, sourceStride, destination, destinationStride, offset);
    engine::Engine& e = engine::Engine::Get();
    e.RunParallelForFunction(
        reinterpret_cast<engine::Engine::ParallelJobFunction>(e.EntryPointAddress(row, variant)),
        record.data(), count, options);
}

// Runs an element-conversion row (Shape::Elements) over `count` elements.
inline void RunElements(const Row& row, engine::Variant variant, const void* source,
                        int32_t sourceStride, void* destination, int32_t destinationStride,
                        int32_t count, engine::ParallelOptions options) {
    RunIndexRow(row, variant, options, source, sourceStride, destination, destinationStride, count);
}

// A fixture that runs every test with more workers than the machine has cores, so that ranges of
// one job run truly in parallel and interleave.
class MeshImportTest : public ::testing::Test {
  protected:
    void SetUp() override { engine::Engine::Get().SetWorkerCount(4); }
};

}  // namespace meshimport_test
