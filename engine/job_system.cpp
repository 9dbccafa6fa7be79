/*
 * RangeState hands index ranges to job indices in one of three modes: caller-given lists, one
 * fixed pair per job index, or batches claimed from per-job segments with atomic counters and
 * stolen across segments. JobSystem runs job indices on its worker threads: Run publishes the body
 * and job count under the mutex, bumps a generation number and waits; workers claim indices under
 * the lock, run the body unlocked and record the first exception, which Run rethrows.
 */
#include "engine/job_system.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace engine {

RangeState::RangeState(int32_t count, int32_t jobs, int32_t batchSize, bool fixedRanges,
                       std::vector<int32_t> unitStarts)
    : count_(count),
      unitStarts_(std::move(unitStarts)),
      jobs_(std::max(1, jobs)),
      fixedRanges_(fixedRanges),
      segments_(new Segment[std::max(1, jobs)]) {
    // Checked after the members are built; the segments already allocated are freed by their
    // unique_ptr when this throws.
    if (count < 0) throw std::invalid_argument("a parallel job over a negative count");
    if (!unitStarts_.empty() &&
        (unitStarts_.front() != 0 || !std::is_sorted(unitStarts_.begin(), unitStarts_.end()) ||
         unitStarts_.back() > count))
        throw std::invalid_argument("unit starts must ascend from 0 within the count");
    // With no indices the units are dropped, so unitCount_ is 0 and every segment below is empty.
    if (count == 0) unitStarts_.clear();
    unitCount_ = unitStarts_.empty() ? count : static_cast<int32_t>(unitStarts_.size());
    // A batch size is given in indices; with units it becomes the number of units of about that
    // size.
    const int64_t unitsPerBatch = batchSize > 0
                                      ? std::max<int64_t>(1, static_cast<int64_t>(batchSize) *
                                                                 unitCount_ / std::max(1, count))
                                      : std::max(1, unitCount_ / (4 * jobs_));
    // With units, a batch of 64 indices over count 1000 and 10 units becomes 64 * 10 / 1000 = 0,
    // raised to 1 unit; with batchSize 0, count 1000, 4 jobs and no units it is 1000 / 16 = 62.
    batchSize_ = static_cast<int32_t>(unitsPerBatch);
    fixedPairs_.resize(2 * static_cast<size_t>(jobs_));
    for (int32_t j = 0; j < jobs_; ++j) {
        // The 64-bit product keeps unitCount_ * j from overflowing; 10 units over 4 jobs give
        // segments [0,2), [2,5), [5,7), [7,10), and the fixed pairs store them as index
        // boundaries.
        const int32_t begin = static_cast<int32_t>(static_cast<int64_t>(unitCount_) * j / jobs_);
        const int32_t end =
            static_cast<int32_t>(static_cast<int64_t>(unitCount_) * (j + 1) / jobs_);
        segments_[j].next.store(begin, std::memory_order_relaxed);
        segments_[j].end = end;
        fixedPairs_[2 * j] = Boundary(begin);
        fixedPairs_[2 * j + 1] = Boundary(end);
    }
    // The record points back at this state and into fixedPairs_, which is not resized afterwards,
    // so the pointer stays valid.
    record_.engineState0 = this;
    record_.fixedRanges = fixedPairs_.data();
}

RangeState::RangeState(std::vector<std::vector<IndexRange>> given)
    : count_(0),
      unitCount_(0),
      jobs_(std::max<int32_t>(1, static_cast<int32_t>(given.size()))),
      batchSize_(1),
      fixedRanges_(false),
      segments_(new Segment[std::max<size_t>(1, given.size())]),
      given_(std::move(given)),
      givenNext_(static_cast<size_t>(jobs_), 0) {
    // Makes one list per job index even when given is empty, so given_ is never empty here and
    // Next always takes the given path; a job index with no ranges keeps the pair (0, 0).
    given_.resize(static_cast<size_t>(jobs_));
    fixedPairs_.resize(2 * static_cast<size_t>(jobs_));
    for (int32_t j = 0; j < jobs_; ++j) {
        if (given_[j].empty()) continue;
        fixedPairs_[2 * j] = given_[j].front().begin;
        fixedPairs_[2 * j + 1] = given_[j].front().end;
    }
    record_.engineState0 = this;
    record_.fixedRanges = fixedPairs_.data();
}

int32_t RangeState::Boundary(int32_t unit) const {
    if (unitStarts_.empty()) return unit;
    // With unitStarts {0, 3, 7} and count 10, unit 1 starts at 3 and unit 3 (== unitCount_) maps
    // to 10.
    return unit < unitCount_ ? unitStarts_[unit] : count_;
}

bool RangeState::Next(int32_t jobIndex, int32_t* begin, int32_t* end) {
    if (jobIndex < 0 || jobIndex >= jobs_) throw std::out_of_range("job index outside the job");
    if (!given_.empty()) {
        const std::vector<IndexRange>& own = given_[jobIndex];
        size_t& next = givenNext_[jobIndex];
        if (next >= own.size()) return false;
        *begin = own[next].begin;
        *end = own[next].end;
        ++next;
        return true;
    }
    // exchange moves next to end, so the first call returns the whole segment and every later call
    // sees b >= end.
    if (fixedRanges_) {  // the job index's own pair, handed out once
        Segment& own = segments_[jobIndex];
        const int32_t b = own.next.exchange(own.end, std::memory_order_relaxed);
        if (b >= own.end) return false;
        *begin = Boundary(b);
        *end = Boundary(own.end);
        return true;
    }
    // Starts at the job index's own segment, then tries the others in order; the relaxed load only
    // skips exhausted segments cheaply, and fetch_add may push next past end, which later calls
    // just read as exhausted. A segment [0,5) with batch 2 yields [0,2), [2,4), [4,5), then b = 6
    // fails.
    for (int32_t k = 0; k < jobs_; ++k) {
        Segment& segment = segments_[(jobIndex + k) % jobs_];
        if (segment.next.load(std::memory_order_relaxed) >= segment.end) continue;
        const int32_t b = segment.next.fetch_add(batchSize_, std::memory_order_relaxed);
        if (b < segment.end) {
            *begin = Boundary(b);
            *end = Boundary(std::min(segment.end, b + batchSize_));
            return true;
        }
    }
    return false;
}

JobSystem::JobSystem(int32_t threads) {
    if (threads < 1) throw std::invalid_argument("a job system needs at least one thread");
    // Workers start at once and block in WorkerLoop until Run bumps the generation.
    for (int32_t i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

JobSystem::~JobSystem() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so a worker between its predicate check and its wait cannot miss the
        // flag before notify_all.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void JobSystem::Run(int32_t jobs, const std::function<void(int32_t)>& body) {
    // No generation is started for zero jobs, so workers stay asleep.
    if (jobs <= 0) return;
    std::unique_lock lock(mutex_);
    // Holding the body by pointer is valid because Run blocks until every index has finished; the
    // calling thread runs no index itself.
    body_ = &body;
    nextJob_ = 0;
    jobCount_ = jobs;
    finishedJobs_ = 0;
    firstError_ = nullptr;
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [&] { return finishedJobs_ == jobCount_; });
    body_ = nullptr;
    if (firstError_) std::rethrow_exception(std::exchange(firstError_, nullptr));
}

void JobSystem::WorkerLoop() {
    // The generation this worker last drained; without it a worker would re-enter the loop for a
    // generation already finished.
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock,
                   [&] { return stopping_ || (generation_ != seen && nextJob_ < jobCount_); });
        if (stopping_) return;
        while (nextJob_ < jobCount_) {
            const int32_t jobIndex = nextJob_++;
            const auto* body = body_;
            // Unlocked while the body runs so other workers can claim indices at the same time.
            lock.unlock();
            std::exception_ptr error;
            try {
                (*body)(jobIndex);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !firstError_) firstError_ = error;
            // The worker finishing the last index wakes Run.
            if (++finishedJobs_ == jobCount_) done_.notify_all();
        }
        seen = generation_;
    }
}

}  // namespace engine
