// What every EntryPoint computes, held to a committed record: each build of the library runs
// entry_point_outputs, and the SHA-256 of every run's bytes must be the one in
// tests/elf_and_macho/entry_point_digests.txt. Comparing the builds and the variants with each
// other (both_builds_test) misses a change that moves them all alike; this does not.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "elf_and_macho/entry_point_records.h"
#include "engine/entrypoints.h"

namespace {

using namespace entry_point_records;

std::vector<DigestLine> CommittedDigests() {
    std::ifstream in(JOBCORE_DIGESTS, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << JOBCORE_DIGESTS;
    std::stringstream text;
    text << in.rdbuf();
    return ParseDigests(text.str());
}

void ExpectCommittedDigests(const std::string& library) {
    const std::vector<DigestLine> committed = CommittedDigests();
    ASSERT_FALSE(committed.empty()) << JOBCORE_DIGESTS << " holds no digests";
    const std::vector<DigestLine> now = DigestsOf(RunEntryPointOutputs(JOBCORE_OUTPUTS, library));
    const std::vector<std::string> differences = DigestDifferences(committed, now);
    std::string list;
    for (const std::string& difference : differences) list += "  " + difference + "\n";
    EXPECT_TRUE(differences.empty())
        << library << " computes other outputs than " << JOBCORE_DIGESTS << " records for "
        << differences.size() << " of " << committed.size() << " runs:\n"
        << list
        << "If (and only if) these kernels' outputs are meant to change, regenerate the file with "
           "scripts/update-digests.sh and commit it with the change.";
    std::printf("%zu runs of %s match their digests\n", now.size() - differences.size(),
                library.c_str());
}

TEST(EntryPointDigests, ElfBuildComputesTheCommittedOutputs) {
    ExpectCommittedDigests(JOBCORE_ELF);
}

TEST(EntryPointDigests, MachOBuildComputesTheCommittedOutputs) {
    ExpectCommittedDigests(JOBCORE_MACHO);
}

DigestLine Line(const std::string& name, const std::string& variant, size_t size, char digit) {
    return {name, "Id" + name, variant, size, std::string(64, digit)};
}

// The comparison names every record that differs, by name, EntryPoints and variant, whatever
// the order of the lines; and the file's text reads back as the lines it was written from.
TEST(EntryPointDigests, DifferencesNameEveryChangedMissingAndExtraRecord) {
    const std::vector<DigestLine> committed = {
        Line("a", "avx2", 8, '1'), Line("a", "x64_sse2", 8, '1'), Line("b", "avx2", 4, '2'),
        Line("c", "avx2", 4, '3'), Line("d", "avx2", 0, 'e')};
    std::vector<DigestLine> now = {Line("d", "avx2", 0, 'e'), Line("a", "x64_sse2", 8, '4'),
                                   Line("a", "avx2", 8, '1'), Line("c", "avx2", 5, '3'),
                                   Line("e", "avx2", 4, '5')};
    EXPECT_EQ(DigestDifferences(committed, now),
              (std::vector<std::string>{
                  "changed: a [Ida] x64_sse2 (8 bytes 111111111111... expected, 8 bytes "
                  "444444444444... now)",
                  "missing: b [Idb] avx2",
                  "changed: c [Idc] avx2 (4 bytes 333333333333... expected, 5 bytes "
                  "333333333333... now)",
                  "extra: e [Ide] avx2"}));
    EXPECT_TRUE(DigestDifferences(committed, ParseDigests(FormatDigests(committed))).empty());
    EXPECT_TRUE(DigestDifferences(now, now).empty());
}

TEST(EntryPointDigests, RefusesMalformedLinesAndRecordsThatCannotBeToldApartOrNamed) {
    const std::string digest(64, 'a');
    for (const std::string& line :
         {std::string("a\tId\tavx2\t8\n"), "a\tId\tavx2\t8\t" + digest + "\textra\n",
          "a\tId\tavx2\teight\t" + digest + "\n", "a\tId\tavx2\t8\t" + digest.substr(1) + "\n",
          "a\tId\tavx2\t8\t" + std::string(64, 'A') + "\n"})
        EXPECT_THROW(ParseDigests("# comment\n" + line), std::runtime_error) << line;
    const OutputRecord record{"dispose", "avx2", std::string(engine::EntryPoints()[0].id), "bytes"};
    EXPECT_NO_THROW(DigestsOf({record}));
    EXPECT_THROW(DigestsOf({record, record}), std::runtime_error);
    OutputRecord unknown = record;
    unknown.ids += ",00000000000000000000000000000000";
    EXPECT_THROW(DigestsOf({unknown}), std::runtime_error);
}

}  // namespace
