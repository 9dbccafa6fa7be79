// The ELF build and the macOS build (Mach-O, through the host's own loader) of the library, each in
// a process of its own, run every EntryPoint under both variants on the same inputs
// (entry_point_outputs): every byte they write must be the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/entrypoints.h"
#include "tools/run_program.h"

namespace {

struct Record {
    std::string name, variant, ids;
    std::string bytes;
};

// Runs entry_point_outputs with a library and reads back its records.
std::vector<Record> OutputsOf(const std::string& library) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("entry-point-outputs-" + std::to_string(getpid()) + "-" +
                                        std::filesystem::path(library).filename().string());
    const auto result = testing_support::RunProgram(JOBCORE_OUTPUTS, {library, file.string()});
    EXPECT_EQ(result.status, 0) << library << ": " << result.err;
    std::ifstream in(file, std::ios::binary);
    std::vector<Record> records;
    for (std::string header; std::getline(in, header);) {
        std::istringstream fields(header);
        Record record;
        std::string size;
        std::getline(fields, record.name, '\t');
        std::getline(fields, record.variant, '\t');
        std::getline(fields, record.ids, '\t');
        std::getline(fields, size);
        record.bytes.resize(std::stoull(size));
        in.read(record.bytes.data(), static_cast<std::streamsize>(record.bytes.size()));
        in.ignore(1);  // the newline after the bytes
        records.push_back(std::move(record));
    }
    std::filesystem::remove(file);
    return records;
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
