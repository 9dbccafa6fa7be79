// The log's bytes checked against Python's cp932 codec and bytes repr, which are the reference:
// every code point, and random strings through the whole log literal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/bytes_literal.h"
#include "core/cp932.h"
#include "process_runner.h"

namespace lensprobe {
namespace {

// Encodes a code point as UTF-8 by range: one byte below 0x80, two below 0x800, three below
// 0x10000, four above. For example, U+30AB gives 0xE3 0x82 0xAB. Surrogates are not rejected, so
// callers skip them.
std::string Utf8(char32_t codePoint) {
    std::string text;
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (codePoint >> 18));
        text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return text;
}

// Runs the program with python -c and feeds the input on standard input.
testing::ProcessResult RunPython(const std::string& program, const std::string& input = "") {
    return testing::RunProcess({.command = {PYTHON3_PATH, "-c", program}, .standardInput = input});
}

TEST(Cp932PeerTest, EveryCodePointEncodesAsPythonsCodec) {
    // One line per code point that the codec encodes: "<code point> <hex bytes>".
    const auto python = RunPython(R"(
import sys
out = []
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    try:
        out.append("%x %s" % (cp, chr(cp).encode("cp932").hex()))
    except UnicodeEncodeError:
        pass
sys.stdout.write("\n".join(out) + "\n")
)");
    ASSERT_EQ(python.exitCode, 0) << python.standardError;
    // A code point missing from Python's list stays "?", which is the byte EncodeCp932 must give
    // for anything the codec cannot encode.
    std::vector<std::string> expected(0x110000, "?");
    size_t encodable = 0;
    for (const std::string& line : testing::SplitLines(python.standardOutput)) {
        const size_t blank = line.find(' ');
        const auto codePoint = std::stoul(line.substr(0, blank), nullptr, 16);
        std::string bytes;
        // Reads the hex two digits at a time from just after the blank. For example, "30ab 8342"
        // gives bytes 0x83 0x42.
        for (size_t i = blank + 1; i + 1 < line.size(); i += 2) {
            bytes += static_cast<char>(std::stoul(line.substr(i, 2), nullptr, 16));
        }
        expected[codePoint] = bytes;
        ++encodable;
    }
    // Python must report exactly 9408 encodable code points, or its table is not the one these
    // expectations assume.
    EXPECT_EQ(encodable, 9408u);
    size_t mismatches = 0;
    // Surrogates are skipped here as in the Python program, because chr cannot encode them and
    // Utf8 would produce ill-formed bytes.
    for (char32_t codePoint = 0; codePoint < 0x110000; ++codePoint) {
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
        const std::string actual = EncodeCp932(Utf8(codePoint));
        // Every mismatch is counted, but only the first ten are reported, which keeps a wholesale
        // failure readable.
        if (actual != expected[codePoint] && ++mismatches <= 10) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(codePoint) << ": got "
                          << BytesLiteral(actual) << ", codec gives "
                          << BytesLiteral(expected[codePoint]);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Cp932PeerTest, LogLiteralOfRandomTextMatchesPythonsRepr) {
    // Characters drawn from ranges where the literal's rules meet: quotes, backslash, controls,
    // kana and kanji (some with a backslash trail byte), unencodable and astral characters.
    const std::vector<char32_t> pool = {'\'',   '"',    '\\',   '\t',   '\n',    '\r',
                                        0x00,   0x1B,   0x7F,   'a',    ' ',     '~',
                                        0x80,   0xA5,   0x8868, 0x30AB, 0xFF76,  0x9AD9,
                                        0x2014, 0x2016, 0xE000, 0xF8F0, 0x1F4F7, 0x10FFFF};
    // The fixed seed draws the same 300 texts on every run, each 0 to 11 characters long.
    std::mt19937 random(20240611);
    // These cover the empty text and repr's quote choices: a single quote only, a double quote
    // only, and both.
    std::vector<std::string> texts = {"", "it's", "say \"hi\"", "it's \"x\""};
    for (int i = 0; i < 300; ++i) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k) text += Utf8(pool[random() % pool.size()]);
        texts.push_back(text);
    }
    // The texts go to Python as JSON so that every code point arrives intact. Each repr escapes
    // newlines, so every text yields one line.
    const auto python = RunPython(
        "import json, sys\n"
        "for t in json.load(sys.stdin): print(repr(t.encode('cp932', 'replace')))\n",
        nlohmann::json(texts).dump());
    ASSERT_EQ(python.exitCode, 0) << python.standardError;
    const std::vector<std::string> expected = testing::SplitLines(python.standardOutput);
    // A count mismatch means Python's output does not line up one-to-one with the texts, so
    // per-index comparison would be meaningless.
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(BytesLiteral(EncodeCp932(texts[i])), expected[i]) << "text " << i;
    }
}

}  // namespace
}  // namespace lensprobe
