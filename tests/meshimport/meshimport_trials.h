// Random trials of every mesh-import EntryPoint: for a row, a random input (element count, strides,
// offsets, attribute flags, influence counts, scatter slots and source bytes) and a run that
// performs the row's work on fresh copies of it and returns every byte it may have written. Shared
// by the variant-equality tests and the stress test of the parallel jobs.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string_view>
#include <vector>

#include "meshimport/meshimport_harness.h"

namespace meshimport_test {

// Each byte is the low eight bits of one draw, so a generator seeded alike yields the same bytes
// and the same trial.
inline Bytes RandomBytes(std::mt19937& random, size_t size) {
    Bytes bytes(size);
    for (auto& b : bytes) b = uint8_t(random());
    return bytes;
}

// Both bounds are included: Uniform(random, 0, 9) can give any of ten paddings, 0 and 9 among
// them.
inline int32_t Uniform(std::mt19937& random, int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
}

// One random input for a row: run(variant, options) performs the row's work on fresh copies of
// the input and returns every byte it may have written (destinations with their guards).
struct Trial {
    // Everything run needs is captured by value when the trial is made, so each call starts from
    // the same input and builds its own destination; calls for two variants return byte vectors
    // that can be compared directly.
    std::function<Bytes(engine::Variant, engine::ParallelOptions)> run;
    // Drawn from 1 to 300, so a trial never has zero elements.
    int32_t count = 0;
};

// The result holds each buffer's bytes() in list order, guards included, so a write outside any
// one of them changes the result.
inline Bytes Concatenate(std::initializer_list<const GuardedBuffer*> buffers) {
    Bytes all;
    for (const GuardedBuffer* b : buffers)
        all.insert(all.end(), b->bytes().begin(), b->bytes().end());
    return all;
}

// The reader or converter rows, for the scatter job's pointers.
inline std::vector<const Row*> RowsOfShape(Shape shape) {
    // The pointers are into the static vector that Rows() returns, so they stay valid for as long
    // as the program runs.
    std::vector<const Row*> rows;
    for (const Row& row : Rows())
        if (row.shape == shape) rows.push_back(&row);
    return rows;
}

inline Trial MakeTrial(const Row& row, std::mt19937& random) {
    Trial trial;
    // One count for every shape; what it counts (elements, triangles, indices, influences, calls)
    // depends on the case below.
    const int32_t count = Uniform(random, 1, 300);
    trial.count = count;
    switch (row.shape) {
        case Shape::Elements: {
            // Padding of 0 to 9 bytes is added only when the layout reads at a stride of its own,
            // so P2 stays packed. Example: a 3-byte element with padding 5 has stride 8, and 40
            // elements take 320 source bytes.
            const int32_t sourceStride =
                row.sourceBytes + (SourceIsStrided(row.layout) ? Uniform(random, 0, 9) : 0);
            // Only S4, S4b and S4c write at a stride of their own; every other layout's
            // destination stays packed.
            const int32_t destinationStride =
                row.destinationBytes +
                (DestinationIsStrided(row.layout) ? Uniform(random, 0, 9) : 0);
            const Bytes source = RandomBytes(random, size_t(sourceStride) * count);
            // row is captured by reference because it lives in the vector Rows() keeps; the source
            // is copied into the closure and only read.
            trial.run = [=, &row](engine::Variant variant, engine::ParallelOptions options) {
                // A fresh guarded buffer on each run, so no run can see bytes another run left
                // behind.
                GuardedBuffer destination(size_t(destinationStride) * count);
                RunElements(row, variant, source.data(), sourceStride, destination.data(),
                            destinationStride, count, options);
                return destination.bytes();
            };
            break;
        }
        case Shape::Offset16:
        case Shape::Offset32:
        case Shape::Triangles:
        case Shape::Generator: {
            // Only offset rows get padded strides; the packed index rows keep their element sizes.
            const bool offsets = row.shape == Shape::Offset16 || row.shape == Shape::Offset32;
            const int32_t sourceStride = row.sourceBytes + (offsets ? Uniform(random, 0, 5) : 0);
            const int32_t destinationStride =
                row.destinationBytes + (offsets ? Uniform(random, 0, 5) : 0);
            // A triangle row reads 3 * count + 2 source elements and writes 3 * count outputs:
            // count 4 gives 14 source indices and 12 outputs. Every other index row reads and
            // writes count elements.
            const size_t sourceElements =
                row.shape == Shape::Triangles ? size_t(3) * count + 2 : count;
            const size_t outputs = row.shape == Shape::Triangles ? size_t(3) * count : count;
            // Generator rows have sourceBytes 0, which makes the product 0; the lower bound of 1
            // still gives data() a byte of storage to point to.
            const Bytes source =
                RandomBytes(random, std::max<size_t>(1, sourceElements * sourceStride));
            // Any 32-bit value; for Offset16 rows RangeJobRecord keeps only its int16_t
            // conversion.
            const int32_t offset = int32_t(random());
            trial.run = [=, &row](engine::Variant variant, engine::ParallelOptions options) {
                GuardedBuffer destination(outputs * destinationStride);
                RunIndexRow(row, variant, options, source.data(), sourceStride, destination.data(),
                            destinationStride, count, offset);
                return destination.bytes();
            };
            break;
        }
        case Shape::Interleave: {
            // Six streams of 20 bytes per vertex, placed one after another: stream k starts at
            // byte k * 20 * count.
            Bytes attributes = RandomBytes(random, size_t(6) * 20 * count);
            int flags[6];
            // Each flag is 0 or 1 and becomes the third field of the StridedView for its stream.
            for (int& flag : flags) flag = Uniform(random, 0, 1);
            // mutable, so that the captured copy of attributes is not const and attributes.data()
            // gives a non-const pointer.
            trial.run = [=, &row](engine::Variant variant,
                                  engine::ParallelOptions options) mutable {
                // Three outputs written at a stride of 24 bytes; they are returned concatenated as
                // s0, s1, s2.
                GuardedBuffer s0(size_t(24) * count), s1(size_t(24) * count),
                    s2(size_t(24) * count);
                auto view = [&](int k) {
                    return jobcore::StridedView{attributes.data() + size_t(k) * 20 * count, 20,
                                                flags[k]};
                };
                jobcore::meshimport::VertexInterleaveJob job{{s0.data(), 24, 0},
                                                             {s1.data(), 24, 0},
                                                             {s2.data(), 24, 0},
                                                             view(0),
                                                             view(1),
                                                             view(2),
                                                             view(3),
                                                             view(4),
                                                             view(5)};
                engine::Engine::Get().RunParallelFor(
                    engine::EntryPointAs<engine::ParallelForEntryPoint<decltype(job)>>(row), job,
                    count, options, variant);
                return Concatenate({&s0, &s1, &s2});
            };
            break;
        }
        case Shape::SkinWeights: {
            // The influences are drawn once. About one weight in five is exactly 0.25, the others
            // are uniform in [0, 1); joints take full 32-bit values, and about one influence in
            // seventeen copies the bytes of joints[0] into one weight slot, leaving a weight with
            // an arbitrary bit pattern.
            std::vector<jobcore::meshimport::SkinInfluence> influences(count);
            std::uniform_real_distribution<float> weight(0.0f, 1.0f);
            for (auto& influence : influences) {
                for (float& w : influence.weights) w = random() % 5 == 0 ? 0.25f : weight(random);
                for (uint32_t& j : influence.joints) j = random();
                if (random() % 17 == 0)
                    std::memcpy(&influence.weights[random() % 4], &influence.joints[0], 4);
            }
            // From -1 to 6, so counts below zero and above the four slots of an influence are
            // tried as well.
            const int32_t influenceCount = Uniform(random, -1, 6);
            trial.run = [=, &row](engine::Variant variant, engine::ParallelOptions options) {
                // The job works on this buffer in place, so the influences are copied in on each
                // run and the buffer's bytes are the result.
                GuardedBuffer buffer(influences.size() *
                                     sizeof(jobcore::meshimport::SkinInfluence));
                std::memcpy(buffer.data(), influences.data(), buffer.size());
                jobcore::meshimport::SkinWeightJob job{
                    {buffer.data(), count, jobcore::kAllocatorTempJob}, influenceCount};
                engine::Engine::Get().RunParallelFor(
                    engine::EntryPointAs<engine::ParallelForEntryPoint<decltype(job)>>(row), job,
                    count, options, variant);
                return buffer.bytes();
            };
            break;
        }
        case Shape::Scatter: {
            // The scatter job is handed a converter row chosen at random, called through that
            // row's function address for the run's variant.
            const std::vector<const Row*> converters = RowsOfShape(Shape::Converter);
            const Row& converter = *converters[random() % converters.size()];
            // A shuffled permutation of 0 .. count + 6, so no two elements share a slot, and the
            // destination always has seven more slots than there are elements.
            std::vector<int32_t> slots(size_t(count) + 7);
            std::iota(slots.begin(), slots.end(), 0);
            std::shuffle(slots.begin(), slots.end(), random);
            // The converter's packed element size plus 0 to 3 bytes of padding.
            const int32_t sourceStride = converter.sourceBytes + Uniform(random, 0, 3);
            const Bytes source = RandomBytes(random, size_t(sourceStride) * count);
            trial.run = [=, &row](engine::Variant variant, engine::ParallelOptions options) {
                // Each slot is 12 bytes, the same destination size per element that the Converter
                // case below writes.
                GuardedBuffer destination(slots.size() * 12);
                engine::Engine& e = engine::Engine::Get();
                // Slots are read with ReadInt32Index, so the slots vector's int32_t values are
                // read directly.
                jobcore::meshimport::IndexedScatterJob job{
                    slots.data(),
                    e.FunctionAddress(ids::ReadInt32Index, variant),
                    sourceStride,
                    source.data(),
                    e.FunctionAddress(engine::EntryPointAs<ElementConverter>(converter), variant),
                    12,
                    destination.data()};
                e.RunParallelFor(
                    engine::EntryPointAs<engine::ParallelForEntryPoint<decltype(job)>>(row), job,
                    count, options, variant);
                return destination.bytes();
            };
            break;
        }
        case Shape::BlockCopy: {
            const Bytes source = RandomBytes(random, size_t(count) * 16);
            // A single job, so the parallel options go unused.
            trial.run = [=, &row](engine::Variant variant, engine::ParallelOptions) {
                GuardedBuffer destination(source.size());
                jobcore::meshimport::BlockCopyJob job{int64_t(source.size()), source.data(),
                                                      destination.data()};
                engine::Engine::Get().RunSingleJob(
                    engine::EntryPointAs<engine::SingleJobEntryPoint<decltype(job)>>(row), job,
                    variant);
                return destination.bytes();
            };
            break;
        }
        case Shape::Reader: {
            // count packed indices; the reader is called once for each position i in order.
            const Bytes data = RandomBytes(random, size_t(count) * row.sourceBytes);
            trial.run = [=, &row](engine::Variant variant, engine::ParallelOptions) {
                std::vector<int32_t> values(count);
                for (int32_t i = 0; i < count; ++i)
                    values[i] = engine::Engine::Get().Call(engine::EntryPointAs<IndexReader>(row),
                                                           variant, data.data(), i);
                // The int32 results are returned in host byte order, four bytes each.
                Bytes bytes(values.size() * 4);
                std::memcpy(bytes.data(), values.data(), bytes.size());
                return bytes;
            };
            break;
        }
        case Shape::Converter: {
            const Bytes source = RandomBytes(random, size_t(count) * row.sourceBytes);
            trial.run = [=, &row](engine::Variant variant, engine::ParallelOptions) {
                // Each call writes 12 bytes at 12 * i; source elements are packed at the row's
                // sourceBytes.
                GuardedBuffer destination(size_t(count) * 12);
                for (int32_t i = 0; i < count; ++i)
                    engine::Engine::Get().Call(engine::EntryPointAs<ElementConverter>(row), variant,
                                               destination.data() + 12 * i,
                                               source.data() + i * row.sourceBytes);
                return destination.bytes();
            };
            break;
        }
    }
    return trial;
}

}  // namespace meshimport_test
