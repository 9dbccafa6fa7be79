/*
 * Runs the entry_point_outputs program in a child process against one build of the library, reads
 * back its binary record file from the temporary directory, and turns each record into a digest
 * line: byte count, SHA-256 and the table names of its EntryPoints. A digest line is identified by
 * its name, EntryPoint names and variant. DigestsOf sorts by that key and refuses duplicates.
 * FormatDigests and ParseDigests write and read the tab-separated text, and DigestDifferences
 * compares two lists key by key.
 */
#include "elf_and_macho/entry_point_records.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "engine/entrypoints.h"
#include "support/sha256.h"
#include "tools/run_program.h"

namespace entry_point_records {
namespace {

// Reads a file of records: name TAB variant TAB ids TAB byte count NEWLINE bytes NEWLINE.
std::vector<OutputRecord> ReadOutputs(const std::filesystem::path& file) {
    // Binary mode, so no newline translation changes how many bytes each record takes up.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<OutputRecord> records;
    for (std::string header; std::getline(in, header);) {
        std::istringstream fields(header);
        OutputRecord record;
        std::string size;
        // A header with too few tabs shifts its fields. For example, "a TAB avx2 TAB 5" yields
        // name a, variant avx2, ids "5" and an empty size, which the check below rejects.
        std::getline(fields, record.name, '\t');
        std::getline(fields, record.variant, '\t');
        std::getline(fields, record.ids, '\t');
        std::getline(fields, size);
        // Only digits are accepted, so std::stoull sees neither a sign nor spaces.
        if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error(file.string() + ": bad record header \"" + header + "\"");
        record.bytes.resize(std::stoull(size));
        // Reads exactly the declared count, even when those bytes contain newlines.
        in.read(record.bytes.data(), static_cast<std::streamsize>(record.bytes.size()));
        // The byte after the data must be a newline. A file that ends early fails here, either on
        // the short read or because get() returns EOF.
        if (in.get() != '\n' || !in)
            throw std::runtime_error(file.string() + ": record \"" + header + "\" is cut short");
        records.push_back(std::move(record));
    }
    return records;
}

// The table names of a record's EntryPoint ids ("317b...,a4c0..." becomes "ForwardFftA,..."), so
// that the digest file says which EntryPoints a line is about.
std::string EntryPointNames(const std::string& ids) {
    // Built once, on the first call, from the whole EntryPoint table.
    static const std::map<std::string_view, std::string_view> names = [] {
        std::map<std::string_view, std::string_view> byId;
        for (const engine::EntryPointInfo& entryPoint : engine::EntryPoints())
            byId[entryPoint.id] = entryPoint.name;
        return byId;
    }();
    std::string list;
    std::istringstream split(ids);
    // An empty ids string yields no ids and an empty name list.
    for (std::string id; std::getline(split, id, ',');) {
        const auto found = names.find(id);
        if (found == names.end())
            throw std::runtime_error("a record names \"" + id + "\", which is no EntryPoint");
        list += (list.empty() ? "" : ",") + std::string(found->second);
    }
    return list;
}

// A tuple of references compares by name, then EntryPoint names, then variant; sorting, duplicate
// detection and matching all use this one key.
auto KeyOf(const DigestLine& line) {
    return std::tie(line.name, line.entryPoints, line.variant);
}

std::string Describe(const DigestLine& line) {
    return line.name + " [" + line.entryPoints + "] " + line.variant;
}

}  // namespace

std::vector<OutputRecord> RunEntryPointOutputs(const std::string& program,
                                               const std::string& library) {
    // The process id and the library's file name keep concurrent runs, and the ELF and Mach-O
    // runs, from sharing a file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("entry-point-outputs-" + std::to_string(getpid()) + "-" +
                                        std::filesystem::path(library).filename().string());
    const testing_support::ProgramResult result =
        testing_support::RunProgram(program, {library, file.string()});
    // Any partial file is removed before throwing, and the child's stderr goes into the message.
    if (result.status != 0) {
        std::filesystem::remove(file);
        throw std::runtime_error(program + " " + library + " failed (status " +
                                 std::to_string(result.status) + "): " + result.err);
    }
    std::vector<OutputRecord> records;
    // The file is removed whether reading succeeds or throws.
    try {
        records = ReadOutputs(file);
    } catch (...) {
        std::filesystem::remove(file);
        throw;
    }
    std::filesystem::remove(file);
    return records;
}

std::vector<DigestLine> DigestsOf(const std::vector<OutputRecord>& records) {
    std::vector<DigestLine> digests;
    for (const OutputRecord& record : records)
        digests.push_back({record.name, EntryPointNames(record.ids), record.variant,
                           record.bytes.size(), testing_support::Sha256Hex(record.bytes)});
    // Sorting makes the result independent of workload order and puts any two records with equal
    // keys next to each other.
    std::sort(digests.begin(), digests.end(),
              [](const DigestLine& a, const DigestLine& b) { return KeyOf(a) < KeyOf(b); });
    const auto twin = std::adjacent_find(
        digests.begin(), digests.end(),
        [](const DigestLine& a, const DigestLine& b) { return KeyOf(a) == KeyOf(b); });
    // For example, passing the same record twice gives two equal keys, and this throws.
    if (twin != digests.end()) throw std::runtime_error("two records are both " + Describe(*twin));
    return digests;
}

std::string FormatDigests(const std::vector<DigestLine>& digests) {
    // ParseDigests skips these lines because each one starts with '#'.
    std::string text =
        "# What every EntryPoint computes on the inputs of "
        "tests/elf_and_macho/entry_point_outputs,\n"
        "# under each variant: one line per run, name TAB EntryPoints TAB variant TAB bytes TAB\n"
        "# SHA-256. Both builds must give these digests (ctest -L digests). Regenerate with\n"
        "# scripts/update-digests.sh only for a change meant to change kernel outputs (README).\n";
    for (const DigestLine& line : digests)
        text += line.name + '\t' + line.entryPoints + '\t' + line.variant + '\t' +
                std::to_string(line.size) + '\t' + line.sha256 + '\n';
    return text;
}

std::vector<DigestLine> ParseDigests(std::string_view text) {
    std::vector<DigestLine> digests;
    std::istringstream lines{std::string(text)};
    // Counts every line, comments included, so the error names the line as it appears in the file.
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // Exactly five fields, a size made only of digits, and 64 lowercase hexadecimal digits.
        // For example, "a TAB Id TAB avx2 TAB 8" has four fields, and a digest in capital letters
        // fails.
        const bool wellFormed =
            fields.size() == 5 && !fields[3].empty() &&
            fields[3].find_first_not_of("0123456789") == std::string::npos &&
            fields[4].size() == 64 &&
            fields[4].find_first_not_of("0123456789abcdef") == std::string::npos;
        if (!wellFormed)
            throw std::runtime_error("digest line " + std::to_string(number) + " is malformed: \"" +
                                     line + "\"");
        digests.push_back({fields[0], fields[1], fields[2], std::stoull(fields[3]), fields[4]});
    }
    return digests;
}

std::vector<std::string> DigestDifferences(const std::vector<DigestLine>& expected,
                                           const std::vector<DigestLine>& actual) {
    using Key = std::tuple<std::string, std::string, std::string>;
    // If actual holds two lines with one key, the later one wins.
    std::map<Key, const DigestLine*> produced;
    for (const DigestLine& line : actual) produced[KeyOf(line)] = &line;
    std::vector<std::string> differences;
    // Walks expected in its own order, so messages come in that order, followed by extras in
    // actual's order.
    for (const DigestLine& want : expected) {
        const auto found = produced.find(KeyOf(want));
        if (found == produced.end()) {
            differences.push_back("missing: " + Describe(want));
            continue;
        }
        const DigestLine& got = *found->second;
        // A change in size alone counts: 4 bytes expected and 5 now is "changed" even with the
        // same digest.
        if (got.size != want.size || got.sha256 != want.sha256)
            differences.push_back("changed: " + Describe(want) + " (" + std::to_string(want.size) +
                                  " bytes " + want.sha256.substr(0, 12) + "... expected, " +
                                  std::to_string(got.size) + " bytes " + got.sha256.substr(0, 12) +
                                  "... now)");
        // Erasing each match leaves only the lines nobody expected, which the loop below reports
        // as extra.
        produced.erase(found);
    }
    for (const DigestLine& line : actual)
        if (produced.count(KeyOf(line))) differences.push_back("extra: " + Describe(line));
    return differences;
}

}  // namespace entry_point_records
