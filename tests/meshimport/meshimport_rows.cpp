// The mesh-import rows of the EntryPoint table, described for the tests from the table itself and
// the kernels' own types, so that no second list of rows can drift from the library.
//
// The table names each row's kernel, e.g. meshimport::ConvertElements<Components<Int8Normalized,
// 3, NegateX>, LayoutS4>. Here the kernel headers are read for their types only (as compiled for
// the SSE2 variant; both variants have the same types), and the name meshimport refers to a
// namespace of descriptions that mirrors the kernel templates: the same template names, each
// giving the Row of its instantiation (element sizes from the element type, the layout from the
// record type, the vector path from the element type or the generator). Expanding the table's
// mesh-import rows in that namespace turns every kernel into its description.
#define JC_VARIANT_SSE2 1  // the kernel headers' types as the SSE2 variant has them

#include "meshimport/meshimport_rows.h"

#include <iterator>
#include <vector>

#include "frame/preprocessor.h"
#include "meshimport/element_jobs.h"
#include "meshimport/index_jobs.h"
#include "meshimport/vertex_jobs.h"

namespace meshimport_test {
namespace {

// The element types, rules, flips, finishes, patterns and generators of the table's rows, and
// (through the kernels' namespace) the record layouts.
using namespace jobcore::sse2::meshimport;

template <class Record>
constexpr Layout kLayoutOf = Layout::None;
template <>
constexpr Layout kLayoutOf<LayoutP2> = Layout::P2;
template <>
constexpr Layout kLayoutOf<LayoutS3> = Layout::S3;
template <>
constexpr Layout kLayoutOf<LayoutS4> = Layout::S4;
template <>
constexpr Layout kLayoutOf<LayoutS4b> = Layout::S4b;
template <>
constexpr Layout kLayoutOf<LayoutS4c> = Layout::S4c;
template <>
constexpr Layout kLayoutOf<LayoutN2> = Layout::N2;

// Index generators that write eight indices per vector step (VectorSequence); the others write one
// at a time.
template <class Generator>
constexpr bool kGeneratesInVectorSteps = false;
template <class Sequence>
constexpr bool kGeneratesInVectorSteps<VectorSequence<Sequence>> = true;

// What a row's kernel is, apart from its id and name.
struct Description {
    Shape shape;
    Layout layout = Layout::None;
    int sourceBytes = 0;
    int destinationBytes = 0;
    bool vectorPath = false;
};

// The kernels of element_jobs.h, index_jobs.h and vertex_jobs.h under their own names, each the
// Description of its instantiation. ConvertElements takes vector steps (blocks) for every element
// type that has them, whatever the record layout.
namespace meshimport {

template <class Element, class Record>
constexpr Description ConvertElements{Shape::Elements, kLayoutOf<Record>, Element::kSourceBytes,
                                      Element::kDestinationBytes, Element::kVectorizable};

template <class Index, class Result, class Record>
constexpr Description OffsetIndices{
    __is_same(Record, LayoutO16) ? Shape::Offset16 : Shape::Offset32, Layout::None, sizeof(Index),
    sizeof(Result)};

template <class Pattern, class Index, class Record>
constexpr Description ExpandTriangles{Shape::Triangles, kLayoutOf<Record>, sizeof(Index),
                                      sizeof(int32_t)};

template <class Generator>
constexpr Description GenerateIndices{Shape::Generator, Layout::None, 0, sizeof(int32_t),
                                      kGeneratesInVectorSteps<Generator>};

constexpr Description InterleaveVertices{Shape::Interleave};
constexpr Description SortSkinWeights{Shape::SkinWeights};
constexpr Description ScatterElements{Shape::Scatter};
constexpr Description CopyBlock{Shape::BlockCopy};

template <class T>
constexpr Description ReadIndex{Shape::Reader, Layout::None, sizeof(T)};

template <class Element>
constexpr Description ConvertElement{Shape::Converter, Layout::None, Element::kSourceBytes,
                                     Element::kDestinationBytes};

}  // namespace meshimport

constexpr Row MakeRow(const engine::EntryPoint& entryPoint, const Description& kernel) {
    const auto& [shape, layout, sourceBytes, destinationBytes, vectorPath] = kernel;
    return {entryPoint, shape, layout, sourceBytes, destinationBytes, vectorPath};
}

#define JC_DESCRIBE_meshimport 1
#define JC_DESCRIBED(subsystem) JC_IS_ONE(JC_DESCRIBE_##subsystem)
#define JC_JOB(subsystem, id, name, kind, record, kernel, services) \
    JC_WHEN(JC_DESCRIBED(subsystem))(MakeRow(engine::ids::name, kernel), )
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) \
    JC_WHEN(JC_DESCRIBED(subsystem))(MakeRow(engine::ids::name, kernel), )
#define JC_CONTAINER_JOB(id, name, staticsForm, record, kernel, services)
constexpr Row kRows[] = {
#include "entrypoints.def"
};
#undef JC_JOB
#undef JC_FUNCTION
#undef JC_CONTAINER_JOB

}  // namespace

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows(std::begin(kRows), std::end(kRows));
    return rows;
}

}  // namespace meshimport_test
