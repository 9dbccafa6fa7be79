/*
 * Encodes text into cp932 bytes: the input is decoded to code points, each is looked up by binary
 * search in a table sorted by code point, and a match yields one byte or a lead/trail pair while
 * anything else yields "?".
 */
#include "cp932.h"

#include <algorithm>
#include <cstdint>

#include "utf8.h"

namespace lensprobe {

namespace {

struct Cp932Entry {
    char16_t codePoint;
    uint16_t bytes;  // one byte when at most 0xFF, else lead byte (high) and trail byte (low)
};

constexpr Cp932Entry kCp932Table[] = {
#include "cp932_table.inc"
};

static_assert(std::ranges::is_sorted(kCp932Table, {}, &Cp932Entry::codePoint),
              "the cp932 table is searched by code point");

}  // namespace

std::string EncodeCp932(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (char32_t codePoint : DecodeUtf8(text)) {
        const auto* found = std::ranges::lower_bound(
            kCp932Table, codePoint, {},
            [](const Cp932Entry& entry) { return char32_t{entry.codePoint}; });
        // The search returns the first entry not below the code point, so it matches only when the
        // code points are equal; a code point above U+FFFF never matches the 16-bit entries and
        // becomes "?".
        if (found == std::end(kCp932Table) || found->codePoint != codePoint) {
            encoded += '?';
        } else if (found->bytes <= 0xFF) {
            encoded += static_cast<char>(found->bytes);
        } else {
            encoded += static_cast<char>(found->bytes >> 8);
            encoded += static_cast<char>(found->bytes & 0xFF);
        }
    }
    return encoded;
}

}  // namespace lensprobe
