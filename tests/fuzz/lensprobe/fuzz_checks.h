#pragma once

// Checks shared by lensprobe's fuzzers. A failed check prints what went wrong and aborts, which
// libFuzzer reports as a crash together with the input that caused it.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lensprobe/process_runner.h"

namespace lensprobe::fuzzing {

[[noreturn]] void Fail(std::string_view what, std::string_view detail = {});

inline void Check(bool condition, std::string_view what, std::string_view detail = {}) {
    if (!condition) Fail(what, detail);
}

// The text as a JSON parser reads it back from our document: ill-formed UTF-8 replaced by U+FFFD,
// one per maximal ill-formed subsequence. The reference is nlohmann's serializer with its
// "replace" error handler, not our own decoder.
std::string WithReplacement(const std::string& text);

// What a real JSON parser reads from the document.
struct ParsedDocument {
    std::vector<std::pair<std::string, int>> connectedCameras;
    std::vector<std::pair<std::string, std::vector<std::string>>> cameraSupportedResolutions;
};

// Parses the document with nlohmann's parser. Checks that it is one line of printable ASCII, that
// it has exactly the two members in their order with values of the right types, and that no object
// holds a key twice (a parser would silently keep only one of them).
ParsedDocument ParseDocument(const std::string& document);

// Decodes a bytes literal as Python reads b'...' or b"...", and checks that our writer would write
// exactly this literal for those bytes (so the log line is unambiguous) and chose the quote by the
// rule: the double quote only when the bytes hold an apostrophe and no double quote.
std::string DecodeBytesLiteral(std::string_view literal);

// A log file in a directory of its own, removed when the fuzzer ends.
class ScratchLog {
  public:
    std::filesystem::path Path() const { return directory.Path() / "lensprobe_ fuzz.log"; }
    // Checks that the log holds one line for each message and nothing else, all printable ASCII,
    // each "log_message: INFO: " followed by a bytes literal of the message's cp932 bytes.
    void CheckLines(const std::vector<std::string>& messages) const;

  private:
    testing::TemporaryDirectory directory;
};

// "a, b, c": the items joined as the log joins lists.
std::string Joined(const std::vector<std::string>& items);

}  // namespace lensprobe::fuzzing
