// The host's view of the library's EntryPoint table: identifiers, names, kinds, record types and
// the services each binds, read from the same table the library is built from.
//
// Code calls an EntryPoint through its typed handle, engine::ids::<Name>: the handle carries the
// row's kind, its record type (jobs) or function type (plain functions) and its row index, so a
// call with another record or other arguments does not compile, and the engine finds the address
// by indexing the table of addresses it resolved when it loaded the library, never by name.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "containers/container_records.h"
#include "frame/records.h"
#include "frame/service_slots.h"
#include "lipsync/records.h"
#include "meshimport/job_records.h"
#include "rigging/rig_records.h"
#include "springbone0/point_records.h"
#include "springbone10/spring_records.h"

namespace engine {

enum class Kind { SingleJob, ParallelForJob, TransformParallelJob, AnimationJob, PlainFunction };

// One row of the table without its types: what code that walks the rows holds (directories,
// messages, tests that run every row on records built as bytes). Equal when they name one row.
struct EntryPoint {
    size_t row;  // the index in EntryPoints() and in the engine's address table
    std::string_view id;
    std::string_view name;  // the table's readable name, e.g. "ConvertInt8x3NormalizedFlipX"
    Kind kind;
};
constexpr bool operator==(const EntryPoint& a, const EntryPoint& b) {
    return a.row == b.row;
}
constexpr bool operator!=(const EntryPoint& a, const EntryPoint& b) {
    return a.row != b.row;
}

// The typed handle of a job row: its kind and the record its kernel takes as Job&.
template <Kind kJobKind, class JobRecord>
struct JobEntryPoint : EntryPoint {
    using Record = JobRecord;
};
template <class Record>
using SingleJobEntryPoint = JobEntryPoint<Kind::SingleJob, Record>;
template <class Record>
using ParallelForEntryPoint = JobEntryPoint<Kind::ParallelForJob, Record>;
template <class Record>
using TransformJobEntryPoint = JobEntryPoint<Kind::TransformParallelJob, Record>;
template <class Record>
using AnimationJobEntryPoint = JobEntryPoint<Kind::AnimationJob, Record>;

// The typed handle of a plain function row: its function type, from the row's result and
// parameter types, e.g. FunctionEntryPoint<int32_t(const void*, int32_t)>.
template <class Signature>
struct FunctionEntryPoint;
template <class Result, class... Parameters>
struct FunctionEntryPoint<Result(Parameters...)> : EntryPoint {
    using Function = Result (*)(Parameters...);
};

// The row indices and the plain functions' types, where the library's names resolve as the table
// writes them (FlagByte, ...).
namespace table {
using namespace ::jobcore;

enum Row : size_t {
#define JC_JOB(subsystem, id, name, kind, record, kernel, services) name,
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) name,
#define JC_CONTAINER_JOB(id, name, staticsForm, record, kernel, services) name,
#include "entrypoints.def"
#undef JC_JOB
#undef JC_FUNCTION
#undef JC_CONTAINER_JOB
    kRowCount
};

#define JC_JOB(subsystem, id, name, kind, record, kernel, services)
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) \
    using name##Signature = result params;
#define JC_CONTAINER_JOB(id, name, staticsForm, record, kernel, services)
#include "entrypoints.def"
#undef JC_JOB
#undef JC_FUNCTION
#undef JC_CONTAINER_JOB
}  // namespace table

inline constexpr size_t kEntryPointCount = table::kRowCount;

// Every EntryPoint's typed handle under its table name: ids::ForwardFftA is the row of identifier
// "317b23f60ce0bd568bf97009d4d1b9e0", a FunctionEntryPoint<void(float*, float*, int32_t)>;
// ids::ConvertInt8x1Normalized a ParallelForEntryPoint<jobcore::meshimport::LayoutP2>. Code that
// calls an EntryPoint names it this way.
namespace ids {
#define JC_JOB(subsystem, id, name, kind, record, kernel, services)     \
    inline constexpr JobEntryPoint<Kind::kind, ::jobcore::record> name{ \
        {table::name, #id, #name, Kind::kind}};
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) \
    inline constexpr FunctionEntryPoint<table::name##Signature> name{      \
        {table::name, #id, #name, Kind::PlainFunction}};
#define JC_CONTAINER_JOB(id, name, staticsForm, record, kernel, services)    \
    inline constexpr JobEntryPoint<Kind::SingleJob, ::jobcore::record> name{ \
        {table::name, #id, #name, Kind::SingleJob}};
#include "entrypoints.def"
#undef JC_JOB
#undef JC_FUNCTION
#undef JC_CONTAINER_JOB
}  // namespace ids

struct EntryPointInfo : EntryPoint {
    std::string_view subsystem;
    std::vector<jobcore::ServiceId> services;  // in binding order
};

// All 148, in the library's initialization order: EntryPoints()[i].row is i.
const std::vector<EntryPointInfo>& EntryPoints();
// The row of an identifier; throws std::out_of_range for an unknown one.
const EntryPointInfo& FindEntryPoint(std::string_view id);
inline const EntryPointInfo& FindEntryPoint(const EntryPoint& entryPoint) {
    return EntryPoints().at(entryPoint.row);
}
// The name of an identifier, for messages: NameOf("317b23f60ce0bd568bf97009d4d1b9e0") is
// "ForwardFftA".
inline std::string_view NameOf(std::string_view id) {
    return FindEntryPoint(id).name;
}
inline std::string_view NameOf(const EntryPoint& entryPoint) {
    return entryPoint.name;
}
// The index of an identifier's row in EntryPoints(); nothing for a name that is not a row.
std::optional<size_t> EntryPointRow(std::string_view id);

namespace table {
// Per row, whether the row's handle has the type Handle.
template <class Handle>
inline constexpr bool kRowHandleIs[] = {
#define JC_ROW_HANDLE_IS(name) std::is_same_v<Handle, std::remove_const_t<decltype(ids::name)>>,
#define JC_JOB(subsystem, id, name, kind, record, kernel, services) JC_ROW_HANDLE_IS(name)
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) JC_ROW_HANDLE_IS(name)
#define JC_CONTAINER_JOB(id, name, staticsForm, record, kernel, services) JC_ROW_HANDLE_IS(name)
#include "entrypoints.def"
#undef JC_JOB
#undef JC_FUNCTION
#undef JC_CONTAINER_JOB
#undef JC_ROW_HANDLE_IS
};
}  // namespace table

// The typed handle of a row chosen at run time (a test that walks the rows of one shape), e.g.
// EntryPointAs<FunctionEntryPoint<int32_t(const void*, int32_t)>>(row). Throws
// std::invalid_argument unless the row's own handle has that type: a row is only ever called with
// its own record or parameter types.
template <class Handle>
Handle EntryPointAs(const EntryPoint& entryPoint) {
    if (entryPoint.row >= kEntryPointCount || !table::kRowHandleIs<Handle>[entryPoint.row])
        throw std::invalid_argument("the EntryPoint " + std::string(entryPoint.name) +
                                    " takes other types than the handle asked for");
    return Handle{EntryPoints()[entryPoint.row]};
}

struct ServiceInfo {
    std::string_view key;   // the row name in services.def
    std::string_view name;  // the engine name the resolver is asked for
};
// All 44, indexed by jobcore::ServiceId.
const std::vector<ServiceInfo>& Services();
const ServiceInfo& ServiceOf(jobcore::ServiceId id);

// Which variant a call goes to: the dispatcher (the variant burst.initialize chose) or one variant.
// The values index an EntryPoint's three addresses.
enum class Variant { Dispatcher, Avx2, Sse2 };
inline constexpr Variant kBothVariants[] = {Variant::Avx2, Variant::Sse2};
inline constexpr Variant kAllVariants[] = {Variant::Dispatcher, Variant::Avx2, Variant::Sse2};
std::string SymbolName(std::string_view id, Variant variant);
std::string_view VariantName(Variant variant);

}  // namespace engine
