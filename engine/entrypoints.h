// The host's view of the library's EntryPoint table: identifiers, names, kinds and the services
// each binds, read from the same table the library is built from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/service_slots.h"

namespace engine {

enum class Kind { SingleJob, ParallelForJob, TransformParallelJob, AnimationJob, PlainFunction };

struct EntryPointInfo {
    std::string_view id;
    std::string_view name;  // the table's readable name, e.g. "ConvertInt8x3NormalizedFlipX"
    Kind kind;
    std::string_view subsystem;
    std::vector<jobcore::ServiceId> services;  // in binding order
};

// Every EntryPoint's identifier under its table name: ids::ForwardFftA is
// "317b23f60ce0bd568bf97009d4d1b9e0". Code that calls an EntryPoint names it this way.
namespace ids {
#define JC_JOB(subsystem, id, name, kind, kernel, services) \
    inline constexpr std::string_view name = #id;
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) \
    inline constexpr std::string_view name = #id;
#define JC_CONTAINER_JOB(id, name, staticsForm, kernel, services) \
    inline constexpr std::string_view name = #id;
#include "entrypoints.def"
#undef JC_JOB
#undef JC_FUNCTION
#undef JC_CONTAINER_JOB
}  // namespace ids

// All 148, in the library's initialization order.
const std::vector<EntryPointInfo>& EntryPoints();
// The row of an identifier; throws std::out_of_range for an unknown one.
const EntryPointInfo& FindEntryPoint(std::string_view id);
// The name of an identifier, for messages: NameOf(ids::ForwardFftA) is "ForwardFftA".
inline std::string_view NameOf(std::string_view id) {
    return FindEntryPoint(id).name;
}
// The index of an identifier's row in EntryPoints(); nothing for a name that is not a row.
std::optional<size_t> EntryPointRow(std::string_view id);

struct ServiceInfo {
    std::string_view key;   // the row name in services.def
    std::string_view name;  // the engine name the resolver is asked for
};
// All 44, indexed by jobcore::ServiceId.
const std::vector<ServiceInfo>& Services();
const ServiceInfo& ServiceOf(jobcore::ServiceId id);

// Which variant a call goes to: the dispatcher (the variant burst.initialize chose) or one variant.
enum class Variant { Dispatcher, Avx2, Sse2 };
inline constexpr Variant kBothVariants[] = {Variant::Avx2, Variant::Sse2};
std::string SymbolName(std::string_view id, Variant variant);
std::string_view VariantName(Variant variant);

}  // namespace engine
