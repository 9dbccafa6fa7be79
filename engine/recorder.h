// What the host records of its dealings with the library, so that a test or a tool can see what the
// library asked the engine to do: the resolver's requests, the calls of each service, the weights
// handed to the quaternion blend, and which variant of each EntryPoint the host handed out for a
// call. It also holds the answers a test scripts for get_ThreadIndexCount.
//
// The variant record can outlive the process: with a record folder, the first time an (EntryPoint,
// variant) pair is handed out the process appends its exported name (<id>_avx2 or <id>_x64_sse2)
// as a line to its own file there. A test run that gives every test process the same folder
// ($JOBCORE_VARIANT_RECORD) learns afterwards which rows of the table ran in which variant.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/entrypoints.h"

namespace engine {

// The environment variable naming the variant record folder of a test run.
inline constexpr const char* kVariantRecordVariable = "JOBCORE_VARIANT_RECORD";

class Recorder {
  public:
    // variantRecordFolder: an existing folder for this process's variant record file; empty for a
    // record kept in memory only.
    explicit Recorder(std::string variantRecordFolder = {});
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The service names the resolver was asked for, in order, since the last clear.
    void RecordResolverRequest(const char* name);
    std::vector<std::string> resolverRequests() const;
    void ClearResolverRequests();

    // The weights handed to the quaternion blend service, in call order, since the last clear.
    void RecordBlendWeight(float weight);
    std::vector<float> blendWeights() const;
    void ClearBlendWeights();

    // Number of calls of each service since the last ResetServiceCalls(). Counting is cheap and
    // lock-free on the worker threads: each thread counts in a block of its own.
    void CountServiceCall(jobcore::ServiceId id);
    uint64_t ServiceCalls(jobcore::ServiceId id) const;
    void ResetServiceCalls();

    // Answers of get_ThreadIndexCount, handed out in turn; the last one keeps being answered.
    // Throws std::invalid_argument for an empty list.
    void SetThreadIndexCountAnswers(std::vector<int32_t> answers);
    int32_t NextThreadIndexCount();

    // That the host handed out the given variant (Avx2 or Sse2) of the EntryPoint in table row
    // `row` for a call. Throws std::runtime_error when the record file cannot be written.
    void RecordVariantCall(size_t row, Variant variant);
    bool RanAs(size_t row, Variant variant) const;
    const std::string& variantRecordFile() const { return variantRecordFile_; }

  private:
    struct alignas(64) ServiceCallBlock {
        std::array<std::atomic<uint64_t>, jobcore::kServiceCount> counts{};
    };
    ServiceCallBlock& ServiceCallBlockOfThisThread();
    void AppendToVariantRecord(const std::string& line);

    const uint64_t serial_;  // tells this recorder's per-thread blocks from another's

    mutable std::mutex resolverMutex_;
    std::vector<std::string> resolverRequests_;

    mutable std::mutex blendMutex_;
    std::vector<float> blendWeights_;

    mutable std::mutex serviceCallMutex_;
    std::vector<std::unique_ptr<ServiceCallBlock>> serviceCallBlocks_;

    std::mutex threadIndexCountMutex_;
    std::vector<int32_t> threadIndexCountAnswers_{1};
    size_t nextThreadIndexCountAnswer_ = 0;

    // One bit per variant and row: 1 for Avx2, 2 for Sse2.
    std::vector<std::atomic<uint8_t>> variantsRun_;
    std::mutex variantRecordMutex_;
    std::string variantRecordFile_;
    int variantRecordDescriptor_ = -1;
};

// The exported names listed by the variant record files in a folder. Throws std::runtime_error
// when the folder cannot be read or holds a line that is not an EntryPoint variant's name.
std::set<std::string> ReadVariantRecord(const std::string& folder);

// The variant names (<id>_avx2, <id>_x64_sse2) of every table row that the record does not list,
// in table order.
std::vector<std::string> VariantsNeverRun(const std::set<std::string>& record);

}  // namespace engine
