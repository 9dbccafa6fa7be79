// The records entry_point_outputs writes (one per run of a workload under one variant), and the
// digests of their bytes that tests/elf_and_macho/entry_point_digests.txt keeps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace entry_point_records {

// One run: the workload's name, the variant, the EntryPoints it called (comma-separated) and every
// byte it wrote.
struct OutputRecord {
    std::string name, variant, ids;
    std::string bytes;
};

// Runs the entry_point_outputs program with one build of the library and reads back its records,
// in the order it wrote them. Throws std::runtime_error when the program fails or its file is
// damaged.
std::vector<OutputRecord> RunEntryPointOutputs(const std::string& program,
                                               const std::string& library);

// One line of the digest file: a record's name, the table names of its EntryPoints
// (comma-separated) and its variant (together unique), its byte count and the SHA-256 of its bytes.
struct DigestLine {
    std::string name, entryPoints, variant;
    size_t size = 0;
    std::string sha256;  // 64 lowercase hexadecimal digits
};

// The lines for the records, sorted by name, EntryPoints and variant. Throws std::runtime_error
// when two records share all three (one of them could not be checked) or a record names an id
// that is not in the EntryPoint table.
std::vector<DigestLine> DigestsOf(const std::vector<OutputRecord>& records);

// The text of the digest file: a few comment lines (starting with '#'), then one line per digest,
// its fields separated by tabs.
std::string FormatDigests(const std::vector<DigestLine>& digests);
// Reads that text back (comment and empty lines are skipped). Throws std::runtime_error naming
// the first malformed line.
std::vector<DigestLine> ParseDigests(std::string_view text);

// What differs between the expected lines and the actual ones, one message per record: "changed"
// (other bytes, with both counts), "missing" (expected but not produced) or "extra" (produced but
// not expected), each naming the record. Empty when they agree.
std::vector<std::string> DigestDifferences(const std::vector<DigestLine>& expected,
                                           const std::vector<DigestLine>& actual);

}  // namespace entry_point_records
