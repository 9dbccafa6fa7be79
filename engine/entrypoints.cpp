/*
 * Builds the run-time tables of EntryPoints and services by expanding the same definition files
 * the headers expand, so row i here is the row whose typed handle carries index i. Lookup by
 * identifier is either a linear scan that throws on a miss (FindEntryPoint) or a hash map built on
 * first use that answers nothing (EntryPointRow). SymbolName joins an identifier and a variant
 * suffix into the exported symbol the loader looks for.
 */
#include "engine/entrypoints.h"

#include <stdexcept>
#include <unordered_map>

namespace engine {

using jobcore::S;

// A function-local static, built once on first call; each initializer copies a handle's row, id,
// name and kind and adds the subsystem (container jobs always get "containers") and the services
// in binding order.
const std::vector<EntryPointInfo>& EntryPoints() {
    static const std::vector<EntryPointInfo> rows = {
#define JC_JOB(subsystem, id, name, kind, record, kernel, services) \
    {ids::name, #subsystem, {JC_UNPAREN(services)}},
#define JC_FUNCTION(subsystem, id, name, result, params, kernel, services) \
    {ids::name, #subsystem, {JC_UNPAREN(services)}},
#define JC_CONTAINER_JOB(id, name, staticsForm, record, kernel, services) \
    {ids::name, "containers", {JC_UNPAREN(services)}},
#include "entrypoints.def"
#undef JC_JOB
#undef JC_FUNCTION
#undef JC_CONTAINER_JOB
    };
    return rows;
}

const EntryPointInfo& FindEntryPoint(std::string_view id) {
    for (const auto& row : EntryPoints())
        if (row.id == id) return row;
    throw std::out_of_range("no EntryPoint " + std::string(id));
}

std::optional<size_t> EntryPointRow(std::string_view id) {
    // Keys are views into the static rows' ids, which live for the whole program; if an id
    // appeared twice, emplace would keep the first row, as FindEntryPoint's scan does.
    static const std::unordered_map<std::string_view, size_t> rows = [] {
        std::unordered_map<std::string_view, size_t> byId;
        for (size_t i = 0; i < EntryPoints().size(); ++i) byId.emplace(EntryPoints()[i].id, i);
        return byId;
    }();
    const auto found = rows.find(id);
    if (found == rows.end()) return std::nullopt;
    return found->second;
}

const std::vector<ServiceInfo>& Services() {
    static const std::vector<ServiceInfo> rows = {
#define JC_SERVICE(key, name, result, params) {#key, name},
#include "frame/services.def"
#undef JC_SERVICE
    };
    return rows;
}

const ServiceInfo& ServiceOf(jobcore::ServiceId id) {
    // at() throws std::out_of_range for an id past the service table.
    return Services().at(static_cast<size_t>(id));
}

std::string_view VariantName(Variant variant) {
    switch (variant) {
        case Variant::Dispatcher:
            return "dispatcher";
        case Variant::Avx2:
            return "avx2";
        case Variant::Sse2:
            return "x64_sse2";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

std::string SymbolName(std::string_view id, Variant variant) {
    std::string name(id);
    // For an id "f", Avx2 gives "f_avx2", Sse2 gives "f_x64_sse2", and Dispatcher gives "f"
    // itself.
    if (variant != Variant::Dispatcher) name += "_" + std::string(VariantName(variant));
    return name;
}

}  // namespace engine
