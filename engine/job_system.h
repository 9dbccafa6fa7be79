// The engine's job system: real worker threads that run the job indices of a parallel job, and the
// work-stealing ranges that the library asks for through GetWorkStealingRange.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/records.h"

namespace engine {

struct ParallelOptions {
    // Indices per range handed out; 0 picks about four ranges per job index.
    int32_t batchSize = 0;
    // Job indices (and at most as many threads) the job runs on; 0 means one per worker thread.
    int32_t jobs = 0;
    // Each job index gets one fixed (begin, end) pair instead of stealing ranges: a parallel-for
    // job receives its pair once from GetWorkStealingRange; a transform job runs in mode 0 and
    // reads it from the range record.
    bool fixedRanges = false;
};

// Indices [begin, end) as GetWorkStealingRange hands them out; begin ≥ end is a range without
// indices.
struct IndexRange {
    int32_t begin;
    int32_t end;
};

// The state behind a RangeRecord: the index space cut into one segment per job index. A job index
// takes batches from its own segment first, then steals from the others; every index is handed out
// exactly once.
//
// The space may be made of units that are never split: with unitStarts (ascending, the first 0),
// unit u covers [unitStarts[u], unitStarts[u + 1]) and every range handed out is a run of whole
// units. Transform jobs use one unit per hierarchy, as the engine keeps a hierarchy on one thread:
// a transform's world values depend on its parents'.
class RangeState {
  public:
    RangeState(int32_t count, int32_t jobs, int32_t batchSize, bool fixedRanges,
               std::vector<int32_t> unitStarts = {});
    // Ranges chosen by the caller: job index j is handed given[j], in order, and nothing else. They
    // need not cover an index space and may be empty or reversed; a test uses them to see that a
    // job stays inside the ranges it is handed. A transform job's fixed pair is the first range.
    explicit RangeState(std::vector<std::vector<IndexRange>> given);
    RangeState(const RangeState&) = delete;
    RangeState& operator=(const RangeState&) = delete;

    // GetWorkStealingRange: true with [begin, end) while a range is left for this job index.
    bool Next(int32_t jobIndex, int32_t* begin, int32_t* end);
    jobcore::RangeRecord* record() { return &record_; }
    int32_t jobs() const { return jobs_; }

  private:
    struct alignas(64) Segment {
        std::atomic<int32_t> next{0};
        int32_t end = 0;
    };
    int32_t Boundary(int32_t unit) const;  // the first index of a unit; count for unitCount_

    int32_t count_;
    int32_t unitCount_;
    std::vector<int32_t> unitStarts_;  // empty: every index is a unit
    int32_t jobs_;
    int32_t batchSize_;  // in units
    bool fixedRanges_;
    std::unique_ptr<Segment[]> segments_;
    std::vector<int32_t> fixedPairs_;  // (begin, end) per job index, read by transform jobs
    std::vector<std::vector<IndexRange>> given_;  // caller's ranges per job index, if any
    std::vector<size_t> givenNext_;               // per job index, touched only by its thread
    jobcore::RangeRecord record_{};
};

// A fixed set of worker threads. Run() hands job indices 0 .. jobs-1 to the workers and returns
// when all have finished; the first exception a job index threw is rethrown on the calling thread.
class JobSystem {
  public:
    explicit JobSystem(int32_t threads);
    ~JobSystem();
    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;

    int32_t threads() const { return static_cast<int32_t>(workers_.size()); }
    void Run(int32_t jobs, const std::function<void(int32_t jobIndex)>& body);

  private:
    void WorkerLoop();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int32_t)>* body_ = nullptr;
    int32_t nextJob_ = 0;
    int32_t jobCount_ = 0;
    int32_t finishedJobs_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
    std::exception_ptr firstError_;
};

}  // namespace engine
