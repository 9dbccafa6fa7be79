// The built binaries as the engine sees them: the ELF and Mach-O export tables equal the checked-in
// list, the only imports are SLEEF's (and the Mach-O binder), and the code that runs on a processor
// without AVX contains no AVX instruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> OutputLines(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(pipe.get())) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string>& ExpectedExports() {
    static const std::vector<std::string> names = FileLines(JOBCORE_EXPORTS_LIST);
    return names;
}

bool IsDataSymbol(const std::string& name) {
    return name.ends_with("_Ptr") || name.starts_with("burst.string.") ||
           name.find(' ') != std::string::npos || name.starts_with("rempitab") ||
           name == "jobcore_interface_version";
}

TEST(ElfLibrary, ExportsExactlyTheListedSymbolsWithTheirKinds) {
    ASSERT_EQ(ExpectedExports().size(), 1172u);
    std::vector<std::string> names;
    for (const std::string& line :
         OutputLines(std::string(LLVM_NM) + " -D --defined-only " JOBCORE_ELF)) {
        // "address type name", where the name may contain blanks
        const size_t typeAt = line.find(' ') + 1;
        const char type = line[typeAt];
        const std::string name = line.substr(typeAt + 2);
        names.push_back(name);
        EXPECT_EQ(type == 'T', !IsDataSymbol(name)) << type << " " << name;
    }
    EXPECT_EQ(Sorted(names), ExpectedExports());
}

TEST(ElfLibrary, ImportsNothingButSleef) {
    const auto undefined = OutputLines(std::string(LLVM_NM) +
                                       " -D --undefined-only --format=just-symbols " JOBCORE_ELF);
    for (const std::string& name : undefined) EXPECT_TRUE(name.starts_with("Sleef_")) << name;

    for (const std::string& line : OutputLines("readelf -d " JOBCORE_ELF)) {
        if (line.find("(NEEDED)") != std::string::npos)
            EXPECT_NE(line.find("[libsleef.so"), std::string::npos) << line;
        EXPECT_EQ(line.find("INIT_ARRAY"), std::string::npos) << "static constructors: " << line;
    }
}

TEST(MachOLibrary, ExportTrieHoldsTheSameNamesWithTheLeadingUnderscore) {
    std::vector<std::string> names;
    for (const std::string& line :
         OutputLines(std::string(LLVM_OBJDUMP) + " --macho --exports-trie " JOBCORE_MACHO)) {
        if (!line.starts_with("0x")) continue;  // header lines
        const size_t nameAt = line.find("  ") + 2;
        ASSERT_EQ(line[nameAt], '_') << line;
        names.push_back(line.substr(nameAt + 1));
    }
    EXPECT_EQ(Sorted(names), ExpectedExports());
}

TEST(MachOLibrary, ImportsNothingButSleefAndTheStubBinder) {
    const auto undefined = OutputLines(std::string(LLVM_NM) +
                                       " --undefined-only --format=just-symbols " JOBCORE_MACHO);
    for (const std::string& name : undefined)
        EXPECT_TRUE(name.starts_with("_Sleef_") || name == "dyld_stub_binder") << name;
}

// An exception raised through burst_abort, and any backtrace, needs every function's frame: the
// compact unwind table must reach from the first function start to the end of the last function
// and give each function an encoding (an RBP frame, or a DWARF FDE in __eh_frame).
TEST(MachOLibrary, EveryFunctionHasUnwindInformation) {
    const std::regex entryLine(
        R"(function offset=0x([0-9a-f]+), encoding(\[\d+\])?=0x([0-9a-f]+))");
    const std::regex sentinelLine(R"(function offset=0x([0-9a-f]+), 2nd level page offset=0x0+,)");
    std::map<uint64_t, uint64_t> encodingFrom;  // entry start -> encoding
    uint64_t end = 0;
    for (const std::string& line :
         OutputLines(std::string(LLVM_OBJDUMP) + " --macho --unwind-info " JOBCORE_MACHO)) {
        std::smatch match;
        if (std::regex_search(line, match, entryLine))
            encodingFrom[std::stoull(match[1], nullptr, 16)] = std::stoull(match[3], nullptr, 16);
        else if (std::regex_search(line, match, sentinelLine))
            end = std::stoull(match[1], nullptr, 16);
    }
    ASSERT_FALSE(encodingFrom.empty());
    size_t functions = 0;
    for (const std::string& line :
         OutputLines(std::string(LLVM_OBJDUMP) + " --macho --function-starts " JOBCORE_MACHO)) {
        if (line.empty() || !std::isxdigit(static_cast<unsigned char>(line[0]))) continue;
        const uint64_t start = std::stoull(line, nullptr, 16);
        ++functions;
        auto entry = encodingFrom.upper_bound(start);
        ASSERT_NE(entry, encodingFrom.begin()) << "no unwind entry before " << line;
        EXPECT_NE(std::prev(entry)->second, 0u) << "no unwind information for " << line;
        EXPECT_LT(start, end) << "the unwind table ends before " << line;
    }
    EXPECT_GT(functions, 1000u);
}

// The SSE2 variant set and the frame run on processors without AVX: none of their instructions may
// be VEX or EVEX encoded (every such mnemonic starts with "v") or touch a ymm/zmm register.
TEST(BaselineObjects, ContainNoAvxInstruction) {
    const auto objects = FileLines(JOBCORE_BASELINE_OBJECTS);
    ASSERT_FALSE(objects.empty());
    size_t instructions = 0;
    for (const std::string& object : objects) {
        for (const std::string& line :
             OutputLines(std::string(LLVM_OBJDUMP) + " -d --no-show-raw-insn --no-leading-addr " +
                         object)) {
            if (line.empty() || line[0] != ' ') continue;  // labels and headers
            std::istringstream fields(line);
            std::string mnemonic;
            fields >> mnemonic;
            ++instructions;
            const bool vex = mnemonic.starts_with("v") && mnemonic != "verr" && mnemonic != "verw";
            const bool wide =
                line.find("%ymm") != std::string::npos || line.find("%zmm") != std::string::npos;
            EXPECT_FALSE(vex || wide) << object << ": " << line;
        }
    }
    EXPECT_GT(instructions, 1000u);
}

}  // namespace
