/*
 * Builds the Python-style bytes literal declared in the header, choosing the quote first and then
 * escaping byte by byte.
 */
#include "bytes_literal.h"

namespace lensprobe {

std::string BytesLiteral(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    const bool hasApostrophe = bytes.find('\'') != std::string_view::npos;
    const bool hasDoubleQuote = bytes.find('"') != std::string_view::npos;
    // For example, "it's" holds an apostrophe and no double quote, so it becomes b"it's"; when
    // both quotes are present, the apostrophe is used and escaped.
    const char quote = hasApostrophe && !hasDoubleQuote ? '"' : '\'';
    std::string literal = "b";
    literal += quote;
    for (char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        // Only the chosen quote needs escaping; the other quote character passes through
        // unchanged.
        if (byte == '\\' || byte == static_cast<unsigned char>(quote)) {
            literal += '\\';
            literal += character;
        } else if (byte == '\t') {
            literal += "\\t";
        } else if (byte == '\n') {
            literal += "\\n";
        } else if (byte == '\r') {
            literal += "\\r";
        } else if (byte < 0x20 || byte >= 0x7F) {
            literal += "\\x";
            // Byte 0xE9 gives kHex[14] then kHex[9], written as \xe9.
            literal += kHex[byte >> 4];
            literal += kHex[byte & 0xF];
        } else {
            literal += character;
        }
    }
    literal += quote;
    return literal;
}

}  // namespace lensprobe
