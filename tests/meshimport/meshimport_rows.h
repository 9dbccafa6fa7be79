// What the tests and benchmarks know about each of the 79 mesh-import EntryPoints: the shape of its
// record and the sizes of its elements, so that one harness can build inputs for any row.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/entrypoints.h"
#include "meshimport/job_records.h"

namespace meshimport_test {

namespace ids = engine::ids;

enum class Shape {
    Elements,     // element conversion over a P2, S3, S4, S4b or S4c record
    Offset16,     // O16 record
    Offset32,     // O32 record
    Triangles,    // one triangle per index, P2 (typed source) or N2 (int32 source)
    Generator,    // D1 record, one output index per index
    Interleave,   // VertexInterleaveJob
    SkinWeights,  // SkinWeightJob
    Scatter,      // IndexedScatterJob
    BlockCopy,    // BlockCopyJob (single job)
    Reader,       // plain function (data, i) -> int32
    Converter,    // plain function (destination, source)
};

enum class Layout { None, P2, S3, S4, S4b, S4c, N2 };

// A row of the table (its id, its name, e.g. "ConvertInt8x3NormalizedFlipX", and its index, by
// which the engine runs it) and what its kernel is.
struct Row : engine::EntryPoint {
    Shape shape;
    Layout layout = Layout::None;
    int sourceBytes = 0;       // packed source element (one index for index rows)
    int destinationBytes = 0;  // packed destination element
    bool vectorPath = false;   // has a vector path (packed, non-overlapping ranges)
};

// The handles of the reader and converter rows (Shape Reader and Converter).
using IndexReader = engine::FunctionEntryPoint<int32_t(const void*, int32_t)>;
using ElementConverter = engine::FunctionEntryPoint<void(void*, const void*)>;

// The 79 rows in table order, described from the table and the element types the kernels are
// instantiated with (meshimport_rows.cpp).
const std::vector<Row>& Rows();

inline const Row& RowOf(const engine::EntryPoint& entryPoint) {
    for (const Row& row : Rows())
        if (row == entryPoint) return row;
    throw std::out_of_range("not a mesh-import row: " + std::string(entryPoint.name));
}

// Whether a layout reads its source, or writes its destination, at a stride of its own.
inline bool SourceIsStrided(Layout layout) {
    return layout != Layout::P2;
}
inline bool DestinationIsStrided(Layout layout) {
    return layout == Layout::S4 || layout == Layout::S4b || layout == Layout::S4c;
}

template <class Record>
std::vector<uint8_t> RecordBytes(const Record& record) {
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// The record of an element row's layout as the bytes its job reads through the record pointer.
inline std::vector<uint8_t> ElementRecord(Layout layout, const void* source, int32_t sourceStride,
                                          void* destination, int32_t destinationStride) {
    switch (layout) {
        case Layout::P2:
            return RecordBytes(jobcore::meshimport::LayoutP2{source, destination});
        case Layout::S3:
            return RecordBytes(jobcore::meshimport::LayoutS3{sourceStride, source, destination});
        case Layout::S4:
            return RecordBytes(jobcore::meshimport::LayoutS4{sourceStride, source,
                                                             destinationStride, destination});
        case Layout::S4b:
            return RecordBytes(jobcore::meshimport::LayoutS4b{sourceStride, source, destination,
                                                              destinationStride});
        case Layout::S4c:
            return RecordBytes(jobcore::meshimport::LayoutS4c{source, sourceStride, destination,
                                                              destinationStride});
        default:
            throw std::invalid_argument("not an element layout");
    }
}

// The record of an element or index row (Shape Elements, Offset16, Offset32, Triangles or
// Generator). Offset rows read source with sourceStride and write with destinationStride;
// triangle and generator rows use packed arrays and ignore the strides and the offset.
inline std::vector<uint8_t> RangeJobRecord(const Row& row, const void* source, int32_t sourceStride,
                                           void* destination, int32_t destinationStride,
                                           int32_t offset = 0) {
    switch (row.shape) {
        case Shape::Elements:
            return ElementRecord(row.layout, source, sourceStride, destination, destinationStride);
        case Shape::Offset16:
            return RecordBytes(jobcore::meshimport::LayoutO16{int16_t(offset), source, sourceStride,
                                                              destination, destinationStride});
        case Shape::Offset32:
            return RecordBytes(jobcore::meshimport::LayoutO32{offset, source, sourceStride,
                                                              destination, destinationStride});
        case Shape::Triangles:
            if (row.layout == Layout::N2)
                return RecordBytes(jobcore::meshimport::LayoutN2{
                    {const_cast<void*>(source), 0, jobcore::kAllocatorTempJob},
                    {destination, 0, jobcore::kAllocatorTempJob}});
            return RecordBytes(jobcore::meshimport::LayoutP2{source, destination});
        case Shape::Generator:
            return RecordBytes(jobcore::meshimport::LayoutD1{destination});
        default:
            throw std::invalid_argument("not an element or index row");
    }
}

}  // namespace meshimport_test
