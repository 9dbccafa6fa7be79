// The ELF build and the macOS build (Mach-O, through the host's own loader) of the library, each in
// a process of its own, run every EntryPoint under both variants on the same inputs
// (entry_point_outputs): every byte they write must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elf_and_macho/entry_point_records.h"
#include "engine/entrypoints.h"

namespace {

using Record = entry_point_records::OutputRecord;

std::vector<Record> OutputsOf(const std::string& library) {
    return entry_point_records::RunEntryPointOutputs(JOBCORE_OUTPUTS, library);
}

TEST(BothBuilds, WriteTheSameBytesForEveryEntryPointUnderBothVariants) {
    const std::vector<Record> elf = OutputsOf(JOBCORE_ELF);
    const std::vector<Record> macho = OutputsOf(JOBCORE_MACHO);
    ASSERT_EQ(elf.size(), macho.size());
    ASSERT_FALSE(elf.empty());

    std::set<std::string> covered;  // "id variant"
    size_t bytes = 0;
    for (size_t r = 0; r < elf.size(); ++r) {
        const Record& a = elf[r];
        const Record& b = macho[r];
        ASSERT_EQ(a.name + a.variant + a.ids, b.name + b.variant + b.ids);
        const std::string what = a.name + " " + a.ids + " " + a.variant;
        EXPECT_EQ(a.bytes.size(), b.bytes.size()) << what;
        const auto [first, second] =
            std::mismatch(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end());
        EXPECT_TRUE(first == a.bytes.end() && second == b.bytes.end())
            << what << ": the builds differ from byte " << (first - a.bytes.begin()) << " of "
            << a.bytes.size();
        bytes += a.bytes.size();
        std::istringstream ids(a.ids);
        for (std::string id; std::getline(ids, id, ',');) covered.insert(id + " " + a.variant);
    }
    for (const auto& entryPoint : engine::EntryPoints())
        for (engine::Variant variant : engine::kBothVariants)
            EXPECT_TRUE(covered.count(std::string(entryPoint.id) + " " +
                                      std::string(engine::VariantName(variant))))
                << entryPoint.id << " " << engine::VariantName(variant) << " is not run";
    EXPECT_EQ(covered.size(), 2 * engine::EntryPoints().size());
    std::printf("%zu runs, %zu EntryPoint variants, %zu bytes compared\n", elf.size(),
                covered.size(), bytes);
    RecordProperty("bytes", static_cast<int>(bytes));
}

}  // namespace
