// The platform-neutral texts: JSON strings and document, the log's bytes literal, cp932 bytes and
// unique names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bytes_literal.h"
#include "core/cp932.h"
#include "core/json_text.h"
#include "core/lensprobe.h"
#include "core/utf8.h"

namespace lensprobe {
namespace {

// Tests the text helpers that need no platform: JSON string escaping and the camera document,
// UTF-8 repair, the bytes literal written to the log, cp932 encoding and numbering of repeated
// camera names. Every test is a table of input and exact expected output, run through one function
// in a loop. TextCase carries one such pair as raw bytes. This lets ill-formed UTF-8, embedded
// NULs and high bytes be fed in directly. Each failure prints the input beside the mismatch.
struct TextCase {
    std::string input;
    std::string expected;
};

TEST(JsonStringTest, EscapesToPureAscii) {
    const std::vector<TextCase> cases = {
        {"", R"("")"},
        {"Desk Cam /1", R"("Desk Cam /1")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f~", R"("\u007f~")"},
        {"Caméra", R"("Cam\u00e9ra")"},
        {"カメラ", R"("\u30ab\u30e1\u30e9")"},
        {"\xef\xbf\xbf", R"("\uffff")"},
        {"cam \xf0\x9f\x93\xb7", R"("cam \ud83d\udcf7")"},  // U+1F4F7, a surrogate pair
        {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},          // U+10FFFF
        {"a\xff"
         "b",
         R"("a\ufffdb")"},  // stray byte
        {"\xe3\x81"
         "A",
         R"("\ufffdA")"},                             // truncated sequence
        {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong form
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
    };
    // Streaming the input into the failure message shows which case broke, since the loop has no
    // other label.
    for (const TextCase& test : cases) {
        EXPECT_EQ(JsonString(test.input), test.expected) << "input: " << test.input;
    }
}

// Valid sequences, including four-byte ones up to U+10FFFF, pass through byte for byte. A lead
// byte F4 followed by 90 starts nothing valid, so all four bytes are replaced one by one.
TEST(WellFormedUtf8Test, ReplacesEachIllFormedPartAndKeepsTheRest) {
    const std::vector<TextCase> cases = {
        {"Desk Cam", "Desk Cam"},
        {"カメラ", "カメラ"},
        {"cam \xf0\x9f\x93\xb7 \xf4\x8f\xbf\xbf", "cam \xf0\x9f\x93\xb7 \xf4\x8f\xbf\xbf"},
        {"a\xff"
         "b",
         "a\uFFFDb"},
        {"\xe3\x81"
         "A",
         "\uFFFDA"},
        {"\xe3\x82", "\uFFFD"},                            // truncated at the end
        {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong form
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    for (const TextCase& test : cases) {
        EXPECT_EQ(WellFormedUtf8(test.input), test.expected) << "input: " << test.input;
    }
}

// An empty document still names both maps with empty objects. Resolution keys are ints written as
// quoted strings, since JSON object keys are strings. An empty list is written as [].
TEST(JsonDocumentTest, WritesBothMapsInInsertionOrder) {
    CameraMaps maps;
    EXPECT_EQ(JsonDocument(maps),
              R"({"connected_cameras": {}, "camera_supported_resolutions": {}})");

    maps.connectedCameras.Set("Desk Cam", 0);
    maps.connectedCameras.Set("Desk Cam (2)", 1);
    maps.cameraSupportedResolutions.Set(0, {"640 480", "1280 720"});
    maps.cameraSupportedResolutions.Set(1, {"1920 1080"});
    maps.cameraSupportedResolutions.Set(7, {});
    EXPECT_EQ(JsonDocument(maps),
              R"json({"connected_cameras": {"Desk Cam": 0, "Desk Cam (2)": 1}, )json"
              R"("camera_supported_resolutions": {"0": ["640 480", "1280 720"], )"
              R"("1": ["1920 1080"], "7": []}})");

    // A key set again keeps its first position and takes the new value.
    maps.connectedCameras.Set("Desk Cam", 5);
    EXPECT_EQ(maps.connectedCameras.Entries().front(),
              (std::pair<std::string, int>("Desk Cam", 5)));
}

// The quote is single unless the text holds a single quote and no double quote. When it holds
// both, single quotes are kept and the inner one is escaped. Backslashes are doubled, and tab,
// newline and CR use their short escapes. Every other byte below 0x20 or from 0x7F up is written
// as a lowercase \xNN.
TEST(BytesLiteralTest, FollowsPythonBytesRepr) {
    const std::vector<TextCase> cases = {
        {"", "b''"},
        {"Start Lensprobe", "b'Start Lensprobe'"},
        {"it's", R"(b"it's")"},
        {R"(say "hi")", R"(b'say "hi"')"},
        {R"(it's "x")", R"(b'it\'s "x"')"},
        {R"(a\b)", R"(b'a\\b')"},
        {"\t\n\r", R"(b'\t\n\r')"},
        {std::string("\x00\x1f\x7f\x80\xff", 5), R"(b'\x00\x1f\x7f\x80\xff')"},
        {" ~", "b' ~'"},
    };
    for (const TextCase& test : cases) {
        EXPECT_EQ(BytesLiteral(test.input), test.expected) << "input: " << test.input;
    }
}

// ASCII, including tilde and backslash, keeps its own bytes. Each character with no cp932 form,
// and each ill-formed UTF-8 byte, becomes a single question mark.
TEST(Cp932Test, EncodesLikePythonsCodecWithReplacement) {
    const std::vector<TextCase> cases = {
        {"Desk Cam ~\\", "Desk Cam ~\\"},
        {"カメラ", "\x83J\x83\x81\x83\x89"},
        {"ｶﾒﾗ", "\xb6\xd2\xd7"},  // half-width katakana: one byte each
        {"\u9ad9", "\xee\xe0"},   // NEC-selected IBM extension, row EE
        {"\u2016\u2212\u301c", "\x81\x61\x81\x7c\x81\x60"},
        {"\u00a5\u203e\u2014", "???"},  // not in cp932
        {"a\xf0\x9f\x93\xb7z", "a?z"},  // one ? for a character above U+FFFF
        {"\xff", "?"},                  // ill-formed UTF-8
    };
    for (const TextCase& test : cases) {
        EXPECT_EQ(EncodeCp932(test.input), test.expected) << "input: " << test.input;
    }
    // A backslash as the trail byte of a character is doubled in the log's literal.
    EXPECT_EQ(BytesLiteral(EncodeCp932("表示")), R"(b'\x95\\\x8e\xa6')");
}

// The k-th occurrence of a name, counted per input name, gets " (k)" appended. For
// {"A","B","A","B","A"}, A counts 1, 2, 3 and B counts 1, 2. Results are not checked against other
// input names, so "A (2)" can appear twice. An empty name still gets its suffix.
TEST(UniqueNamesTest, NumbersLaterOccurrencesOfTheReportedNames) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"Desk Cam", "Desk Cam", "Desk Cam"}, {"Desk Cam", "Desk Cam (2)", "Desk Cam (3)"}},
        {{"A", "B", "A", "B", "A"}, {"A", "B", "A (2)", "B (2)", "A (3)"}},
        {{"A", "A", "A (2)"}, {"A", "A (2)", "A (2)"}},
        {{"A (2)", "A", "A"}, {"A (2)", "A", "A (2)"}},
        {{"", ""}, {"", " (2)"}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Lensprobe::make_elements_unique(test.names), test.expected);
    }
}

}  // namespace
}  // namespace lensprobe
