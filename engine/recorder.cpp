/*
 * Each kind of record has its own mutex, so recording one kind never waits on another.
 * Service-call counts live in per-thread blocks, found through a thread_local cache keyed by the
 * recorder's serial. Variant calls set bits in one atomic byte per table row and append a line to
 * this process's file only when a bit is first set. ReadVariantRecord and VariantsNeverRun
 * afterwards merge the files of a folder and compare them with the EntryPoints table.
 */
#include "engine/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace engine {

namespace {

// Serials start at 1, so no recorder has 0, the serial an unused thread cache holds, and each
// thread's first count always takes a block.
std::atomic<uint64_t> nextRecorderSerial{1};

uint8_t VariantBit(Variant variant) {
    switch (variant) {
        case Variant::Avx2:
            return 1;
        case Variant::Sse2:
            return 2;
        case Variant::Dispatcher:
            break;
    }
    throw std::invalid_argument("a variant record names Avx2 or Sse2, not the dispatcher");
}

std::string FileOfThisProcess(const std::string& folder) {
    // An empty folder gives an empty file name, which RecordVariantCall takes as a record kept in
    // memory only.
    if (folder.empty()) return {};
    // The process id in the name gives each process its own file in a shared folder.
    return (std::filesystem::path(folder) / ("variants-" + std::to_string(getpid()) + ".txt"))
        .string();
}

}  // namespace

Recorder::Recorder(std::string variantRecordFolder)
    : serial_(nextRecorderSerial.fetch_add(1)),
      variantsRun_(EntryPoints().size()),
      variantRecordFile_(FileOfThisProcess(variantRecordFolder)) {}

Recorder::~Recorder() {
    if (variantRecordDescriptor_ >= 0) close(variantRecordDescriptor_);
}

void Recorder::RecordResolverRequest(const char* name) {
    std::lock_guard lock(resolverMutex_);
    resolverRequests_.emplace_back(name);
}

std::vector<std::string> Recorder::resolverRequests() const {
    std::lock_guard lock(resolverMutex_);
    return resolverRequests_;
}

void Recorder::ClearResolverRequests() {
    std::lock_guard lock(resolverMutex_);
    resolverRequests_.clear();
}

void Recorder::RecordBlendWeight(float weight) {
    std::lock_guard lock(blendMutex_);
    blendWeights_.push_back(weight);
}

std::vector<float> Recorder::blendWeights() const {
    std::lock_guard lock(blendMutex_);
    return blendWeights_;
}

void Recorder::ClearBlendWeights() {
    std::lock_guard lock(blendMutex_);
    blendWeights_.clear();
}

Recorder::ServiceCallBlock& Recorder::ServiceCallBlockOfThisThread() {
    struct Cached {
        uint64_t serial = 0;
        ServiceCallBlock* block = nullptr;
    };
    thread_local Cached cached;
    // The cache belongs to the thread, not to the recorder. A serial mismatch means this thread
    // last counted for another recorder or for none, so it gets a new block. A thread that
    // alternates between recorders takes a new block on each switch, and ServiceCalls still totals
    // correctly because it sums every block.
    if (cached.serial != serial_) {
        std::lock_guard lock(serviceCallMutex_);
        // unique_ptr keeps each block at a fixed address while the vector grows, since thread
        // caches hold raw pointers to them.
        cached.block = serviceCallBlocks_.emplace_back(std::make_unique<ServiceCallBlock>()).get();
        cached.serial = serial_;
    }
    return *cached.block;
}

void Recorder::CountServiceCall(jobcore::ServiceId id) {
    // Only this thread writes its block: a relaxed load and store, no locked instruction.
    auto& count = ServiceCallBlockOfThisThread().counts[static_cast<size_t>(id)];
    // A load and a store are used instead of fetch_add. The counter is atomic only so that
    // ServiceCalls can read it from another thread without a data race.
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

uint64_t Recorder::ServiceCalls(jobcore::ServiceId id) const {
    std::lock_guard lock(serviceCallMutex_);
    uint64_t total = 0;
    for (const auto& block : serviceCallBlocks_)
        total += block->counts[static_cast<size_t>(id)].load(std::memory_order_relaxed);
    return total;
}

void Recorder::ResetServiceCalls() {
    std::lock_guard lock(serviceCallMutex_);
    // Blocks are zeroed, not dropped, because thread caches still point at them.
    for (auto& block : serviceCallBlocks_)
        for (auto& count : block->counts) count.store(0, std::memory_order_relaxed);
}

void Recorder::SetThreadIndexCountAnswers(std::vector<int32_t> answers) {
    if (answers.empty()) throw std::invalid_argument("get_ThreadIndexCount needs an answer");
    std::lock_guard lock(threadIndexCountMutex_);
    threadIndexCountAnswers_ = std::move(answers);
    nextThreadIndexCountAnswer_ = 0;
}

int32_t Recorder::NextThreadIndexCount() {
    std::lock_guard lock(threadIndexCountMutex_);
    // The list is never empty: it starts as {1}, and SetThreadIndexCountAnswers rejects empty
    // lists. With answers {4, 2}, the calls return 4, 2, 2, 2 and so on.
    const int32_t answer = threadIndexCountAnswers_[nextThreadIndexCountAnswer_];
    if (nextThreadIndexCountAnswer_ + 1 < threadIndexCountAnswers_.size())
        ++nextThreadIndexCountAnswer_;
    return answer;
}

void Recorder::RecordVariantCall(size_t row, Variant variant) {
    const uint8_t bit = VariantBit(variant);
    std::atomic<uint8_t>& run = variantsRun_.at(row);
    // Most calls find the bit set: a plain load keeps them off the locked instruction.
    if ((run.load(std::memory_order_relaxed) & bit) != 0) return;
    // fetch_or returns the byte from before the call, so only the thread that actually sets the
    // bit appends a line, even when several threads pass the load at once.
    const uint8_t before = run.fetch_or(bit, std::memory_order_relaxed);
    // Without a file the bit is still set, so RanAs works for records kept in memory.
    if ((before & bit) != 0 || variantRecordFile_.empty()) return;
    AppendToVariantRecord(SymbolName(EntryPoints()[row].id, variant) + "\n");
}

bool Recorder::RanAs(size_t row, Variant variant) const {
    return (variantsRun_.at(row).load(std::memory_order_relaxed) & VariantBit(variant)) != 0;
}

void Recorder::AppendToVariantRecord(const std::string& line) {
    // One write per line on a file opened for appending: lines of processes that share a folder
    // never interleave, and what was written stays even if the process dies later.
    std::lock_guard lock(variantRecordMutex_);
    // The file is opened on the first new variant, so a process that runs none creates no file.
    if (variantRecordDescriptor_ < 0)
        variantRecordDescriptor_ =
            open(variantRecordFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A short write counts as a failure, just as an open or write error does.
    if (variantRecordDescriptor_ < 0 || write(variantRecordDescriptor_, line.data(), line.size()) !=
                                            static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot write the variant record " + variantRecordFile_ + ": " +
                                 std::strerror(errno));
}

std::set<std::string> ReadVariantRecord(const std::string& folder) {
    std::set<std::string> known;
    // The set of every valid name is used to reject lines that name no EntryPoint variant.
    for (const EntryPointInfo& row : EntryPoints())
        for (Variant variant : kBothVariants) known.insert(SymbolName(row.id, variant));

    std::error_code error;
    // The error_code overload lets a missing folder be reported with its name in a runtime_error.
    std::filesystem::directory_iterator files(folder, error);
    if (error)
        throw std::runtime_error("cannot read the variant record folder " + folder + ": " +
                                 error.message());
    std::set<std::string> record;
    for (const auto& file : files) {
        std::ifstream in(file.path());
        if (!in) throw std::runtime_error("cannot read " + file.path().string());
        std::string line;
        // Line numbers start at 1 for the message. An empty line is not a known name and is
        // rejected.
        for (int number = 1; std::getline(in, line); ++number) {
            if (known.count(line) == 0)
                throw std::runtime_error(file.path().string() + ":" + std::to_string(number) +
                                         ": \"" + line + "\" is not an EntryPoint variant");
            record.insert(line);
        }
    }
    return record;
}

std::vector<std::string> VariantsNeverRun(const std::set<std::string>& record) {
    std::vector<std::string> missing;
    for (const EntryPointInfo& row : EntryPoints())
        for (Variant variant : kBothVariants)
            if (record.count(SymbolName(row.id, variant)) == 0)
                missing.push_back(SymbolName(row.id, variant));
    return missing;
}

}  // namespace engine
