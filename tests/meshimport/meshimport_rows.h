// What the tests and benchmarks know about each of the 79 mesh-import EntryPoints: the shape of its
// record and the sizes of its elements, so that one harness can build inputs for any row.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "meshimport/job_records.h"

namespace meshimport_test {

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

struct Row {
    std::string_view id;
    Shape shape;
    Layout layout = Layout::None;
    int sourceBytes = 0;       // packed source element (one index for index rows)
    int destinationBytes = 0;  // packed destination element
    bool vectorPath = false;   // has a vector path (packed, non-overlapping ranges)
};

inline const std::vector<Row>& Rows() {
    using enum Shape;
    using L = Layout;
    static const std::vector<Row> rows = {
        // accessor element conversion
        {"514429dd537b26cb14867441e56cf889", Elements, L::P2, 1, 4, true},
        {"f3157858eeebb8d09a7b96f3f7f69535", Elements, L::P2, 2, 4, true},
        {"47368bfdbfefdae97945df96f4e0b4e7", Elements, L::P2, 1, 4, true},
        {"d2c08e81c2b68a6d96d633f428c167a0", Elements, L::P2, 2, 4, true},
        {"4756837a5621eb5ad349131fcb9c5089", Elements, L::S4, 2, 8},
        {"e4639eef8d4cfe6d635a2a4514a0b3fc", Elements, L::S4, 4, 8},
        {"b07f5ac5c5189f106b03f6dbbbf7ba54", Elements, L::S4, 2, 8},
        {"d91528a97e0891e5420629046fb5db59", Elements, L::S4, 4, 8},
        {"d5963ce8ef6bddff441e9e86ad2181e0", Elements, L::S4, 8, 8},
        {"a3ce4efb4d38f79a08ce6929063feff9", Elements, L::S4, 2, 8},
        {"724818f7c984e8e416d1ede0759a18f9", Elements, L::S4, 2, 8},
        {"92c0820109800b233add572aea99bff7", Elements, L::S4, 4, 8},
        {"a137db8cc932921bc060f87ae7265716", Elements, L::S4, 4, 8},
        {"4950bcf089dd44b8433f4e75541a5fe4", Elements, L::S4, 3, 12},
        {"f113b29bf4aaa8a8ac83e75ef457b8cc", Elements, L::S4, 6, 12},
        {"5c084af017a44db8057ac75f48817bdd", Elements, L::S4, 3, 12},
        {"7958deffbff32290e8264a4c3d6752b2", Elements, L::S4, 6, 12},
        {"a708dc5d1777b2cd8ef153a5deddd48e", Elements, L::S4, 3, 12},
        {"4b40e9bce10643d83e270d97cd730be3", Elements, L::S4, 3, 12},
        {"a54a974895ec57bae88900fb3d790709", Elements, L::S4b, 6, 12},
        {"33c0de8f78ff0a62471be83db3d0be41", Elements, L::S4, 6, 12},
        {"9c38056771643d8c7f4849d47b44c6e6", Elements, L::S4, 12, 12},
        {"457c46b4294f5fd0578a5ca9cef898f3", Elements, L::P2, 12, 12},
        {"d423a877771fcba00bd6ff048120a156", Elements, L::S4, 3, 12},
        {"14aaf532438349f18a09be4d0b8c51d8", Elements, L::S4, 6, 12},
        {"a08d54099ea2b3f3f7187d8cb345204e", Elements, L::P2, 4, 16, true},
        {"36ffc50f93a781a68349281a71173613", Elements, L::P2, 8, 16, true},
        {"a3fd47902e04d3135d3fc9650869c9bc", Elements, L::P2, 16, 16},
        {"ed302dd0a025486d4abcc5210508fa5d", Elements, L::S4, 4, 16},
        {"0924965beca6bdce90e398cccb51f8f8", Elements, L::S4, 8, 16},
        {"abd22980b0d9ee033e785a7dfba7c12c", Elements, L::S4, 16, 16},
        {"f052a35a5afcfde659751aafff983372", Elements, L::P2, 64, 64},
        {"d2ecc26017e7aeea9f747e996c68660e", Elements, L::S3, 4, 16},
        {"f254fb403fe731acec22e4318eb04562", Elements, L::S3, 8, 16},
        {"0c56c8e4daecbc1dfb75d87a275b752d", Elements, L::S4, 4, 16},
        {"42b5db8cf5178b5e6f32c01456cbeb80", Elements, L::S4, 8, 16},
        {"f42000489438181bd32306e453c0c620", Elements, L::S3, 3, 16},
        {"4d53d5fe50c4cdeb7941d21c8ac22255", Elements, L::S3, 6, 16},
        {"75be16330fb13261082fc7f98383832e", Elements, L::S3, 12, 16},
        {"ec4c8c20fde93417ad5b1ed901cc5dca", Elements, L::S3, 16, 16},
        {"ab794056e82560912f72bff7509bac1c", Elements, L::S4, 16, 16},
        {"60a36c9ee6b92c3b22d008af20a2bfae", Elements, L::S4c, 4, 16},
        {"5f800a0681d760e9a68bc02ee37c330b", Elements, L::S4c, 8, 16},
        // indices and topology
        {"51607237168a0f3583bef5cb60c9b0e5", Elements, L::P2, 4, 4, true},
        {"b1fb1d60525d78382db584502413a94e", Elements, L::P2, 1, 4, true},
        {"ce1b74ce4925527eb31e1dcb09de6893", Elements, L::P2, 2, 4, true},
        {"4a59e80e6754bd1224c7ad944b0108f5", Offset16, L::None, 2, 2},
        {"7cb6dd04b3cee062f2578b9c3edcb4c4", Offset16, L::None, 2, 2},
        {"2f1f01e4c6fe827d681978fab847a101", Offset32, L::None, 2, 4},
        {"80462efd680a3f88da77c8ba9fb3724a", Offset32, L::None, 4, 4},
        {"0d49a47a167d2acbab78987f0427b6c6", Triangles, L::P2, 1, 4},
        {"ad9336b5a8421412bc878d292f0cd47a", Triangles, L::P2, 2, 4},
        {"ed671798107a93122039c675c57bdc48", Triangles, L::P2, 4, 4},
        {"93285d1953ff2109877c181af8d6a650", Generator, L::None, 0, 4, true},
        {"ec6ca474afeb3a10f94f87e7b8d4ced2", Triangles, L::N2, 4, 4},
        {"c58962beea8f58a32d5aa7463ea3e852", Generator, L::None, 0, 4},
        {"d9293e4f6dd6d159d86ec84ae0b80508", Triangles, L::N2, 4, 4},
        {"ae2c58bb568591731d42c5491051748b", Generator, L::None, 0, 4},
        {"b683601a98a590c0cd607afcb3a775db", Generator, L::None, 0, 4, true},
        // interleaving, skin weights, scatter
        {"3261dc9881c52c6a1a7ebb42768a767c", Interleave},
        {"a3f1c11a4c7f7fcf642b961928e93df1", SkinWeights},
        {"d430c02193717eb2ae337c23fc496cca", Scatter},
        {"a25ab33a4d75e2ce38e44316f1f04930", BlockCopy},
        {"8c5c6ca5b9a1ac07b4e38f94646fe572", Reader, L::None, 1},
        {"867ee5188cbec88aa82ba7743e50752b", Reader, L::None, 1},
        {"7239ea86abb1846484663ba67b5a0772", Reader, L::None, 2},
        {"88eebb1168e9c15e41641d7248f76153", Reader, L::None, 2},
        {"94ea292a23e12f261dc34f47e1517181", Reader, L::None, 4},
        {"f32d55951aa75da88b1437822ce774a9", Converter, L::None, 3, 12},
        {"3edb54d5d5fc4d9f76b21ed0d81ef318", Converter, L::None, 6, 12},
        {"34e70bafd0f89fd30ee882a5dd9e8b4b", Converter, L::None, 3, 12},
        {"4832d5bc3cf473806df26cbf0294c57f", Converter, L::None, 6, 12},
        {"f5239df722f474e12edf25c0f9e4df20", Converter, L::None, 12, 12},
        {"22a03e65bb1baf565dc78a3530e5e43c", Converter, L::None, 3, 12},
        {"87d58526a1f3382e6dfdc0554479b068", Converter, L::None, 3, 12},
        {"2550d7891ab4c20afe9587cfda8d5efe", Converter, L::None, 6, 12},
        {"566a8ff4f9d173e2029b08280424a715", Converter, L::None, 6, 12},
        {"86351a9f87ffbd4677c84ea449504990", Converter, L::None, 12, 12},
        {"dae4c80e3110f7ae7b422608f388bc0d", Converter, L::None, 12, 12},
    };
    return rows;
}

inline const Row& RowOf(std::string_view id) {
    for (const Row& row : Rows())
        if (row.id == id) return row;
    throw std::out_of_range("not a mesh-import row");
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
            return RecordBytes(jobcore::LayoutP2{source, destination});
        case Layout::S3:
            return RecordBytes(jobcore::LayoutS3{sourceStride, source, destination});
        case Layout::S4:
            return RecordBytes(
                jobcore::LayoutS4{sourceStride, source, destinationStride, destination});
        case Layout::S4b:
            return RecordBytes(
                jobcore::LayoutS4b{sourceStride, source, destination, destinationStride});
        case Layout::S4c:
            return RecordBytes(
                jobcore::LayoutS4c{source, sourceStride, destination, destinationStride});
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
            return RecordBytes(jobcore::LayoutO16{int16_t(offset), source, sourceStride,
                                                  destination, destinationStride});
        case Shape::Offset32:
            return RecordBytes(
                jobcore::LayoutO32{offset, source, sourceStride, destination, destinationStride});
        case Shape::Triangles:
            if (row.layout == Layout::N2)
                return RecordBytes(
                    jobcore::LayoutN2{{const_cast<void*>(source), 0, jobcore::kAllocatorTempJob},
                                      {destination, 0, jobcore::kAllocatorTempJob}});
            return RecordBytes(jobcore::LayoutP2{source, destination});
        case Shape::Generator:
            return RecordBytes(jobcore::LayoutD1{destination});
        default:
            throw std::invalid_argument("not an element or index row");
    }
}

}  // namespace meshimport_test
