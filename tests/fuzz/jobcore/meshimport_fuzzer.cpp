// Fuzzes the 79 mesh-import EntryPoints through the host: the input picks the EntryPoint, its
// strides, offsets and attribute flags, the index ranges the job is handed (with gaps, empty and
// reversed ranges, spread over up to eight job indices) and the bytes of its sources.
//
// Every buffer is allocated to exactly the bytes from the first to the last byte that the elements
// of the processed indices occupy, and the bytes between those elements are poisoned, so that
// AddressSanitizer reports any access outside them. The job runs three times: under both variants
// with the input's ranges, and with one element per range. Each run fills the destinations with a
// byte of its own first; afterwards every byte outside the elements must still hold it, every byte
// of the elements must be the same in all runs (so each was written, and independently of the
// variant and the ranges), and sources must be unchanged.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "fuzz/jobcore/fuzz_support.h"
#include "meshimport/meshimport_rows.h"

namespace {

using engine::Engine;
using engine::IndexRange;
using engine::Variant;
using jobcore_fuzz::Check;
using jobcore_fuzz::Fail;
using meshimport_test::Row;
using meshimport_test::Rows;
using meshimport_test::Shape;
using Bytes = std::vector<uint8_t>;
using Ranges = std::vector<std::vector<IndexRange>>;

constexpr int32_t kIndexLimit = 1024;  // processed indices lie in [0, kIndexLimit)

// ---- buffers sized to the elements a job may touch ----------------------------------------------

enum class Role {
    Read,       // the job's input: must be left as it is
    Write,      // filled by the run; the elements must be written, nothing else
    ReadWrite,  // converted in place: nothing but the elements may change
};

// The elements of one buffer, as byte offsets from its origin (the address the job record gets).
class BufferPlan {
  public:
    explicit BufferPlan(Role role) : role_(role) {}

    void Reach(int64_t offset, int64_t size) {
        if (spans_.empty()) low_ = offset, high_ = offset + size;
        low_ = std::min(low_, offset);
        high_ = std::max(high_, offset + size);
        spans_.push_back({offset, size});
    }
    Role role() const { return role_; }
    int64_t size() const { return high_ - low_; }
    int64_t low() const { return low_; }
    // Per byte of the buffer: whether it belongs to an element.
    std::vector<bool> ElementBytes() const {
        std::vector<bool> inside(static_cast<size_t>(size()), false);
        for (const auto& [offset, bytes] : spans_)
            std::fill_n(inside.begin() + (offset - low_), bytes, true);
        return inside;
    }

  private:
    Role role_;
    int64_t low_ = 0, high_ = 0;
    std::vector<std::pair<int64_t, int64_t>> spans_;
};

// One run's allocation of a planned buffer: exactly its bytes, the gaps between elements poisoned.
class RunBuffer {
  public:
    RunBuffer(const BufferPlan& plan, const std::vector<bool>& inside, const Bytes& content,
              uint8_t fill)
        : plan_(plan), bytes_(new uint8_t[plan.size()]) {
        if (plan.role() == Role::Write)
            std::fill_n(bytes_.get(), plan.size(), fill);
        else
            std::copy_n(content.begin(), plan.size(), bytes_.get());
        for (int64_t k = 0; k < plan.size();) {
            if (inside[k]) {
                ++k;
                continue;
            }
            const int64_t gap = k;
            while (k < plan.size() && !inside[k]) ++k;
            ASAN_POISON_MEMORY_REGION(bytes_.get() + gap, k - gap);
        }
    }
    ~RunBuffer() { ASAN_UNPOISON_MEMORY_REGION(bytes_.get(), plan_.size()); }
    RunBuffer(const RunBuffer&) = delete;
    RunBuffer& operator=(const RunBuffer&) = delete;

    uint8_t* origin() const {
        return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(bytes_.get()) - plan_.low());
    }
    Bytes Contents() const {
        ASAN_UNPOISON_MEMORY_REGION(bytes_.get(), plan_.size());
        return Bytes(bytes_.get(), bytes_.get() + plan_.size());
    }

  private:
    const BufferPlan& plan_;
    std::unique_ptr<uint8_t[]> bytes_;
};

// A job on planned buffers: run(variant, origins, ranges) performs one run (nullptr origins for
// buffers the job must not touch at all).
struct FuzzJob {
    std::vector<BufferPlan> plans;
    std::vector<int> absent;  // buffers the job must not touch: passed as null pointers
    std::function<void(Variant, const std::vector<uint8_t*>&, const Ranges&)> run;
};

// ---- ranges -------------------------------------------------------------------------------------

// Disjoint ranges in ascending order with gaps, some empty or reversed, spread over job indices.
Ranges FuzzRanges(FuzzedDataProvider& in, int32_t limit) {
    const int jobs = in.ConsumeIntegralInRange(1, 8);
    Ranges ranges(jobs);
    int32_t next = 0;
    const int count = in.ConsumeIntegralInRange(1, 12);
    for (int r = 0; r < count && next < limit; ++r) {
        IndexRange range{};
        if (in.ConsumeIntegralInRange(0, 7) == 0) {  // processes nothing
            range.begin = in.ConsumeIntegralInRange(0, limit);
            range.end = range.begin - in.ConsumeIntegralInRange(0, 3);
        } else {
            range.begin = next + in.ConsumeIntegralInRange(0, 40);
            if (range.begin >= limit) break;
            range.end = std::min(limit, range.begin + in.ConsumeIntegralInRange(1, 300));
            next = range.end;
        }
        ranges[in.ConsumeIntegralInRange(0, jobs - 1)].push_back(range);
    }
    return ranges;
}

std::vector<int32_t> ProcessedIndices(const Ranges& ranges) {
    std::vector<int32_t> indices;
    for (const auto& own : ranges)
        for (const IndexRange& range : own)
            for (int32_t i = range.begin; i < range.end; ++i) indices.push_back(i);
    std::sort(indices.begin(), indices.end());
    return indices;
}

// The same indices, one element per range, over two job indices.
Ranges SingleElementRanges(const std::vector<int32_t>& indices) {
    Ranges ranges(2);
    for (size_t k = 0; k < indices.size(); ++k)
        ranges[k % 2].push_back({indices[k], indices[k] + 1});
    return ranges;
}

int32_t SourceStride(FuzzedDataProvider& in, int32_t elementBytes) {
    return in.ConsumeIntegralInRange(-2 * elementBytes - 16, 2 * elementBytes + 16);
}
// Destination elements of different indices never share a byte.
int32_t DestinationStride(FuzzedDataProvider& in, int32_t elementBytes) {
    const int32_t magnitude = elementBytes + in.ConsumeIntegralInRange(0, 16);
    return in.ConsumeBool() ? -magnitude : magnitude;
}

Engine::ParallelJobFunction ParallelFunction(const engine::EntryPoint& row, Variant variant) {
    return reinterpret_cast<Engine::ParallelJobFunction>(
        Engine::Get().EntryPointAddress(row, variant));
}

// The handle of a parallel-for row whose record the job builds from the row's shape.
template <class Record>
engine::ParallelForEntryPoint<Record> ParallelJobOf(const Row& row, const Record&) {
    return engine::EntryPointAs<engine::ParallelForEntryPoint<Record>>(row);
}

// ---- the jobs of each shape ---------------------------------------------------------------------

// Element, offset, triangle and generator rows: one source (none for generators), one destination.
FuzzJob RangeRowJob(const Row& row, FuzzedDataProvider& in, const std::vector<int32_t>& indices) {
    FuzzJob job{{BufferPlan(Role::Read), BufferPlan(Role::Write)}, {}, {}};
    int32_t sourceStride = row.sourceBytes, destinationStride = row.destinationBytes;
    const bool strided = row.shape == Shape::Offset16 || row.shape == Shape::Offset32;
    if (strided || (row.shape == Shape::Elements && meshimport_test::SourceIsStrided(row.layout)))
        sourceStride = SourceStride(in, row.sourceBytes);
    if (strided ||
        (row.shape == Shape::Elements && meshimport_test::DestinationIsStrided(row.layout)))
        destinationStride = DestinationStride(in, row.destinationBytes);
    const int32_t offset = in.ConsumeIntegral<int32_t>();
    BufferPlan& source = job.plans[0];
    BufferPlan& destination = job.plans[1];
    for (int64_t i : indices) {
        switch (row.shape) {
            case Shape::Triangles: {
                // Triangle i reads three source indices and writes three int32.
                const int64_t first = row == engine::ids::ExpandTriangleFan     ? 0
                                      : row == engine::ids::ExpandTriangleStrip ? i
                                                                                : 3 * i;
                const int64_t second = row == engine::ids::ExpandTriangleFan ? i + 1 : first + 1;
                for (int64_t k : {first, second, second + 1})
                    source.Reach(k * row.sourceBytes, row.sourceBytes);
                destination.Reach(12 * i, 12);
                break;
            }
            case Shape::Generator:
                destination.Reach(4 * i, 4);
                break;
            default:
                source.Reach(i * sourceStride, row.sourceBytes);
                destination.Reach(i * destinationStride, row.destinationBytes);
        }
    }
    if (row.shape == Shape::Generator) job.absent.push_back(0);
    job.run = [&row, sourceStride, destinationStride, offset](
                  Variant variant, const std::vector<uint8_t*>& origins, const Ranges& ranges) {
        Bytes record = meshimport_test::RangeJobRecord(row, origins[0], sourceStride, origins[1],
                                                       destinationStride, offset);
        Engine::Get().RunParallelForRangesFunction(ParallelFunction(row, variant), record.data(),
                                                   ranges);
    };
    return job;
}

// Six attribute views (positions always read, the others when their flag is non-zero) into three
// streams of 24-byte elements.
FuzzJob InterleaveJob(const Row& row, FuzzedDataProvider& in, const std::vector<int32_t>& indices) {
    constexpr int32_t kAttributeBytes[6] = {12, 12, 8, 16, 16, 8};
    FuzzJob job;
    std::vector<jobcore::StridedView> views(9);
    for (int k = 0; k < 9; ++k) {
        const bool stream = k < 3;
        job.plans.emplace_back(stream ? Role::Write : Role::Read);
        const int32_t bytes = stream ? 24 : kAttributeBytes[k - 3];
        views[k].stride = stream ? DestinationStride(in, bytes) : SourceStride(in, bytes);
        views[k].flag = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int32_t>();
        // Positions are read whatever their flag says; the other attributes only when present.
        if (k > 3 && views[k].flag == 0) {
            job.absent.push_back(k);
            continue;
        }
        for (int64_t i : indices) job.plans[k].Reach(i * views[k].stride, bytes);
    }
    job.run = [&row, views](Variant variant, const std::vector<uint8_t*>& origins,
                            const Ranges& ranges) mutable {
        for (int k = 0; k < 9; ++k) views[k].data = origins[k];
        jobcore::meshimport::VertexInterleaveJob record{views[0], views[1], views[2],
                                                        views[3], views[4], views[5],
                                                        views[6], views[7], views[8]};
        Engine::Get().RunParallelForRanges(ParallelJobOf(row, record), record, ranges, variant);
    };
    return job;
}

// Influences sorted and rescaled in place; influenceCount up to 4 (above is outside the record's
// contract).
FuzzJob SkinWeightsJob(const Row& row, FuzzedDataProvider& in,
                       const std::vector<int32_t>& indices) {
    FuzzJob job{{BufferPlan(Role::ReadWrite)}, {}, {}};
    for (int64_t i : indices) job.plans[0].Reach(i * 32, 32);
    const int32_t influenceCount = in.ConsumeIntegralInRange(-2, 4);
    job.run = [&row, influenceCount](Variant variant, const std::vector<uint8_t*>& origins,
                                     const Ranges& ranges) {
        jobcore::meshimport::SkinWeightJob record{{origins[0], 0, jobcore::kAllocatorTempJob},
                                                  influenceCount};
        Engine::Get().RunParallelForRanges(ParallelJobOf(row, record), record, ranges, variant);
    };
    return job;
}

const Row& RowOfShape(Shape shape, FuzzedDataProvider& in) {
    std::vector<const Row*> rows;
    for (const Row& row : Rows())
        if (row.shape == shape) rows.push_back(&row);
    return *rows[in.ConsumeIntegralInRange<size_t>(0, rows.size() - 1)];
}

// The scatter job with one of the library's readers and converters (same variant) in its record.
// The input's index values are made distinct over the processed indices (parallel ranges must not
// share a destination element) and written into the index array as the reader's type.
FuzzJob ScatterJob(const Row& row, FuzzedDataProvider& in, const std::vector<int32_t>& indices,
                   Bytes& content) {
    const Row& reader = RowOfShape(Shape::Reader, in);
    const Row& converter = RowOfShape(Shape::Converter, in);
    const int32_t width = reader.sourceBytes;
    FuzzJob job{{BufferPlan(Role::Read), BufferPlan(Role::Read), BufferPlan(Role::Write)}, {}, {}};
    const int32_t sourceStride = SourceStride(in, converter.sourceBytes);
    const int32_t destinationStride = DestinationStride(in, 12);

    // Index values: distinct among the processed indices, representable in the reader's type (its
    // width, signed or not: the reader decides how the bits are read).
    std::set<int64_t> used;
    std::vector<uint32_t> raw(indices.size());
    for (size_t k = 0; k < indices.size(); ++k) {
        uint32_t value = in.ConsumeIntegral<uint32_t>();
        if (width < 4)
            value &= (1u << (8 * width)) - 1;
        else
            value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
        while (!used.insert(value).second)
            value = width < 4 ? (value + 1) & ((1u << (8 * width)) - 1) : value + 1;
        raw[k] = value;
    }
    // One index-array element and one source element per processed index.
    for (size_t k = 0; k < indices.size(); ++k) {
        const int64_t i = indices[k];
        job.plans[0].Reach(i * width, width);
        job.plans[1].Reach(i * sourceStride, converter.sourceBytes);
    }
    // The index array's bytes, and the destination element the reader makes of each value.
    content.assign(static_cast<size_t>(job.plans[0].size()), 0);
    const auto read = Engine::Get().FunctionAddress(
        engine::EntryPointAs<meshimport_test::IndexReader>(reader), Variant::Avx2);
    for (size_t k = 0; k < indices.size(); ++k) {
        uint8_t* element = &content[indices[k] * int64_t{width} - job.plans[0].low()];
        std::memcpy(element, &raw[k], width);
        job.plans[2].Reach(int64_t{read(element, 0)} * destinationStride, 12);
    }
    job.run = [&row, &reader, &converter, sourceStride, destinationStride](
                  Variant variant, const std::vector<uint8_t*>& origins, const Ranges& ranges) {
        Engine& e = Engine::Get();
        jobcore::meshimport::IndexedScatterJob record{
            origins[0],
            e.FunctionAddress(engine::EntryPointAs<meshimport_test::IndexReader>(reader), variant),
            sourceStride,
            origins[1],
            e.FunctionAddress(engine::EntryPointAs<meshimport_test::ElementConverter>(converter),
                              variant),
            destinationStride,
            origins[2]};
        e.RunParallelForRanges(ParallelJobOf(row, record), record, ranges, variant);
    };
    return job;
}

// ---- running ------------------------------------------------------------------------------------

// The bytes of a source buffer: the input's remaining bytes, repeated.
Bytes ContentOf(const BufferPlan& plan, const Bytes& pattern, size_t shift) {
    Bytes content(static_cast<size_t>(plan.size()));
    for (size_t k = 0; k < content.size(); ++k)
        content[k] = pattern.empty() ? static_cast<uint8_t>(37 * k + 11)
                                     : pattern[(k + shift) % pattern.size()];
    return content;
}

// Runs the job once per (variant, ranges, fill) and checks what each run left in its buffers.
void RunAndCheck(const Row& row, const FuzzJob& job, const std::vector<Bytes>& contents,
                 const std::vector<std::pair<Variant, const Ranges*>>& runs) {
    std::vector<std::vector<bool>> inside;
    for (const BufferPlan& plan : job.plans) inside.push_back(plan.ElementBytes());
    std::vector<Bytes> firstRun(job.plans.size());
    static constexpr uint8_t kFills[] = {0xCD, 0x5A, 0x00};
    for (size_t r = 0; r < runs.size(); ++r) {
        std::vector<std::unique_ptr<RunBuffer>> buffers;
        std::vector<uint8_t*> origins;
        for (size_t b = 0; b < job.plans.size(); ++b) {
            const bool absent = std::count(job.absent.begin(), job.absent.end(), int(b)) > 0;
            buffers.push_back(absent ? nullptr
                                     : std::make_unique<RunBuffer>(job.plans[b], inside[b],
                                                                   contents[b], kFills[r % 3]));
            origins.push_back(absent ? nullptr : buffers.back()->origin());
        }
        job.run(runs[r].first, origins, *runs[r].second);

        for (size_t b = 0; b < job.plans.size(); ++b) {
            if (buffers[b] == nullptr) continue;
            const Bytes after = buffers[b]->Contents();
            const std::string where = std::string(row.name) + " buffer " + std::to_string(b) +
                                      " in run " + std::to_string(r) + " (" +
                                      std::string(engine::VariantName(runs[r].first)) + ")";
            for (size_t k = 0; k < after.size(); ++k) {
                const Role role = job.plans[b].role();
                if (role == Role::Read || !inside[b][k]) {
                    const uint8_t before = role == Role::Write ? kFills[r % 3] : contents[b][k];
                    if (after[k] != before)
                        Fail(where + ": byte " + std::to_string(k) +
                             (role == Role::Read ? " of a source" : " outside the elements") +
                             " changed");
                } else if (r > 0 && after[k] != firstRun[b][k]) {
                    Fail(where + ": element byte " + std::to_string(k) +
                         " differs from the first run (unwritten, or not the same result)");
                }
            }
            if (r == 0) firstRun[b] = after;
        }
    }
}

// ---- plain functions and the single job ---------------------------------------------------------

// Readers: element i of an index array that holds that one element. Converters: one element.
// Both variants must agree; the converters must write all 12 bytes and nothing else.
void FuzzPlainFunction(const Row& row, FuzzedDataProvider& in, const Bytes& pattern) {
    Engine& e = Engine::Get();
    if (row.shape == Shape::Reader) {
        const int32_t i = in.ConsumeIntegralInRange(-100000, 100000);
        BufferPlan plan(Role::Read);
        plan.Reach(int64_t{i} * row.sourceBytes, row.sourceBytes);
        const Bytes content = ContentOf(plan, pattern, 0);
        int32_t results[2];
        for (Variant variant : engine::kBothVariants) {
            RunBuffer data(plan, plan.ElementBytes(), content, 0);
            results[variant == Variant::Avx2 ? 0 : 1] = e.Call(
                engine::EntryPointAs<meshimport_test::IndexReader>(row), variant, data.origin(), i);
        }
        Check(results[0] == results[1], std::string(row.name) + ": the variants read differently");
        return;
    }
    FuzzJob job{{BufferPlan(Role::Read), BufferPlan(Role::Write)}, {}, {}};
    job.plans[0].Reach(0, row.sourceBytes);
    job.plans[1].Reach(0, row.destinationBytes);
    job.run = [&row](Variant variant, const std::vector<uint8_t*>& origins, const Ranges&) {
        Engine::Get().Call(engine::EntryPointAs<meshimport_test::ElementConverter>(row), variant,
                           origins[1], origins[0]);
    };
    const Ranges none;
    RunAndCheck(row, job, {ContentOf(job.plans[0], pattern, 0), {}},
                {{Variant::Avx2, &none}, {Variant::Sse2, &none}});
}

// The block copy: byteCount bytes between buffers of exactly that size.
void FuzzBlockCopy(const Row& row, FuzzedDataProvider& in, const Bytes& pattern) {
    const int64_t byteCount = in.ConsumeIntegralInRange(0, 4096);
    BufferPlan sourcePlan(Role::Read), destinationPlan(Role::Write);
    sourcePlan.Reach(0, byteCount);
    destinationPlan.Reach(0, byteCount);
    const Bytes source = ContentOf(sourcePlan, pattern, 0);
    for (Variant variant : engine::kBothVariants) {
        RunBuffer from(sourcePlan, sourcePlan.ElementBytes(), source, 0);
        RunBuffer to(destinationPlan, destinationPlan.ElementBytes(), {}, 0xCD);
        jobcore::meshimport::BlockCopyJob record{byteCount, from.origin(), to.origin()};
        Engine::Get().RunSingleJob(
            engine::EntryPointAs<engine::SingleJobEntryPoint<decltype(record)>>(row), record,
            variant);
        Check(to.Contents() == source && from.Contents() == source,
              std::string(row.name) + ": the copy differs from its source");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Row& row = Rows()[in.ConsumeIntegralInRange<size_t>(0, Rows().size() - 1)];
    if (row.shape == Shape::Reader || row.shape == Shape::Converter ||
        row.shape == Shape::BlockCopy) {
        const Bytes pattern = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 256));
        if (row.shape == Shape::BlockCopy)
            FuzzBlockCopy(row, in, pattern);
        else
            FuzzPlainFunction(row, in, pattern);
        return 0;
    }

    // 8-bit index values name at most 256 distinct destination elements.
    const bool narrowScatter = row.shape == Shape::Scatter;
    const Ranges ranges = FuzzRanges(in, narrowScatter ? 256 : kIndexLimit);
    const std::vector<int32_t> indices = ProcessedIndices(ranges);
    Bytes scatterIndices;
    FuzzJob job = row.shape == Shape::Interleave    ? InterleaveJob(row, in, indices)
                  : row.shape == Shape::SkinWeights ? SkinWeightsJob(row, in, indices)
                  : row.shape == Shape::Scatter     ? ScatterJob(row, in, indices, scatterIndices)
                                                    : RangeRowJob(row, in, indices);
    const Bytes pattern = in.ConsumeRemainingBytes<uint8_t>();
    std::vector<Bytes> contents;
    for (size_t b = 0; b < job.plans.size(); ++b)
        contents.push_back(row.shape == Shape::Scatter && b == 0
                               ? scatterIndices
                               : ContentOf(job.plans[b], pattern, 7 * b));
    const Ranges single = SingleElementRanges(indices);
    const Variant singleVariant = indices.size() % 2 ? Variant::Avx2 : Variant::Sse2;
    RunAndCheck(row, job, contents,
                {{Variant::Avx2, &ranges}, {Variant::Sse2, &ranges}, {singleVariant, &single}});
    return 0;
}
