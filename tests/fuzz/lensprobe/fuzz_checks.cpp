/*
 * Implements the shared fuzz checks, each of which prints its message and the offending text to
 * standard error and aborts when it fails. ParseDocument reads the JSON document with nlohmann's
 * order-keeping parser, rejects repeated keys through a parse callback, and returns both members
 * in document order. WithReplacement produces the reference text a parser reads back.
 * DecodeBytesLiteral undoes a Python-style bytes literal and requires that BytesLiteral would
 * write the same literal again. ScratchLog::CheckLines walks the log one line per message and
 * compares each decoded literal with the message's cp932 bytes.
 */
#include "fuzz_checks.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "core/bytes_literal.h"
#include "core/cp932.h"

namespace lensprobe::fuzzing {

namespace {

bool IsPrintableAscii(char character) {
    return character >= 0x20 && character <= 0x7E;
}

// Only lowercase hex digits are accepted, so "\x4A" fails here. Fail never returns, so no value
// follows it.
int HexDigit(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    Fail("bytes literal: \\x not followed by two lowercase hex digits");
}

}  // namespace

void Fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "lensprobe fuzz check failed: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    if (!detail.empty()) {
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

std::string WithReplacement(const std::string& text) {
    // The replace handler substitutes U+FFFD for ill-formed UTF-8 while dumping, and ensure_ascii
    // false keeps it as raw UTF-8. Parsing the dump back yields the string a reader would see.
    const std::string dumped =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(dumped).get<std::string>();
}

ParsedDocument ParseDocument(const std::string& document) {
    for (char character : document) {
        Check(IsPrintableAscii(character), "the document is not one line of printable ASCII",
              document);
    }
    // Keys of each object being parsed, innermost last.
    std::vector<std::set<std::string>> openObjects;
    // Each object_start pushes an empty key set and each object_end pops it, so back() is always
    // the innermost open object. A second insert of the same key returns false in .second.
    // Returning true keeps every value.
    const auto noRepeatedKeys = [&](int, nlohmann::ordered_json::parse_event_t event,
                                    nlohmann::ordered_json& parsed) {
        using Event = nlohmann::ordered_json::parse_event_t;
        if (event == Event::object_start) openObjects.emplace_back();
        if (event == Event::object_end) openObjects.pop_back();
        if (event == Event::key) {
            Check(openObjects.back().insert(parsed.get<std::string>()).second,
                  "an object of the document holds a key twice", document);
        }
        return true;
    };
    nlohmann::ordered_json parsed;
    try {
        // Any parse error becomes a Fail that carries the whole document.
        parsed = nlohmann::ordered_json::parse(document, noRepeatedKeys);
    } catch (const nlohmann::json::exception& error) {
        Fail(std::string("a JSON parser rejects the document: ") + error.what(), document);
    }
    // ordered_json keeps insertion order, so begin() is the first member as written.
    Check(parsed.is_object() && parsed.size() == 2 && parsed.begin().key() == "connected_cameras" &&
              std::next(parsed.begin()).key() == "camera_supported_resolutions",
          "the document's members are not connected_cameras, camera_supported_resolutions",
          document);
    ParsedDocument result;
    const auto& cameras = parsed["connected_cameras"];
    Check(cameras.is_object(), "connected_cameras is not an object", document);
    for (const auto& [name, index] : cameras.items()) {
        Check(index.is_number_integer(), "a camera index is not an integer", document);
        result.connectedCameras.emplace_back(name, index.get<int>());
    }
    const auto& resolutions = parsed["camera_supported_resolutions"];
    Check(resolutions.is_object(), "camera_supported_resolutions is not an object", document);
    for (const auto& [index, list] : resolutions.items()) {
        Check(list.is_array(), "a resolution list is not an array", document);
        std::vector<std::string> strings;
        for (const auto& item : list) {
            Check(item.is_string(), "a resolution is not a string", document);
            strings.push_back(item.get<std::string>());
        }
        result.cameraSupportedResolutions.emplace_back(index, std::move(strings));
    }
    return result;
}

std::string DecodeBytesLiteral(std::string_view literal) {
    Check(literal.size() >= 3 && literal.front() == 'b' &&
              (literal[1] == '\'' || literal[1] == '"') && literal.back() == literal[1],
          "not a bytes literal", literal);
    const char quote = literal[1];
    // The body drops the leading b and both quotes, so b'ab' (size 5) gives substr(2, 2), which is
    // "ab".
    const std::string_view body = literal.substr(2, literal.size() - 3);
    std::string bytes;
    for (size_t i = 0; i < body.size(); ++i) {
        Check(IsPrintableAscii(body[i]), "bytes literal holds a character outside printable ASCII",
              literal);
        Check(body[i] != quote, "bytes literal holds its quote unescaped", literal);
        if (body[i] != '\\') {
            bytes += body[i];
            continue;
        }
        Check(i + 1 < body.size(), "bytes literal ends in a lone backslash", literal);
        // i now points at the character after the backslash.
        switch (const char escaped = body[++i]) {
            case '\\':
            case '\'':
            case '"':
                bytes += escaped;
                break;
            case 't':
                bytes += '\t';
                break;
            case 'n':
                bytes += '\n';
                break;
            case 'r':
                bytes += '\r';
                break;
            case 'x':
                // Two characters must follow the x. For body \x41, i is 1 at the x, and 3 < 4
                // passes. The byte is 4*16+1 = 65, i becomes 3, and the loop's ++ ends at 4.
                Check(i + 2 < body.size(), "bytes literal: truncated \\x escape", literal);
                bytes += static_cast<char>(HexDigit(body[i + 1]) * 16 + HexDigit(body[i + 2]));
                i += 2;
                break;
            default:
                Fail("bytes literal holds an unknown escape", literal);
        }
    }
    // The double quote is expected only when the bytes hold an apostrophe and no double quote.
    // Otherwise the apostrophe is expected.
    const bool doubleQuoted =
        bytes.find('\'') != std::string::npos && bytes.find('"') == std::string::npos;
    Check(quote == (doubleQuoted ? '"' : '\''), "bytes literal has the wrong quote", literal);
    // This round trip rejects any spelling the writer would not produce, so each byte string has a
    // single accepted literal.
    Check(BytesLiteral(bytes) == literal, "bytes literal is not the one written for its bytes",
          literal);
    return bytes;
}

void ScratchLog::CheckLines(const std::vector<std::string>& messages) const {
    // Binary mode keeps any \r in the file instead of translating line endings.
    std::ifstream file(Path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    constexpr std::string_view kPrefix = "log_message: INFO: ";
    size_t lineStart = 0;
    for (const std::string& message : messages) {
        // Each message consumes the text up to the next newline, so a final line without a newline
        // counts as missing.
        const size_t lineEnd = text.find('\n', lineStart);
        Check(lineEnd != std::string::npos, "the log has fewer lines than messages", message);
        const std::string_view line = std::string_view(text).substr(lineStart, lineEnd - lineStart);
        Check(line.starts_with(kPrefix), "a log line lacks its prefix", line);
        Check(DecodeBytesLiteral(line.substr(kPrefix.size())) == EncodeCp932(message),
              "a log line does not hold the message's cp932 bytes", line);
        lineStart = lineEnd + 1;
    }
    // Whatever text remains after the last message's newline is an extra line.
    Check(lineStart == text.size(), "the log has more lines than messages",
          std::string_view(text).substr(lineStart));
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    // No separator goes before the first item, and an empty list gives an empty string.
    for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? ", " : "") + items[i];
    return text;
}

}  // namespace lensprobe::fuzzing
