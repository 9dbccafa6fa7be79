/*
 * Decodes UTF-8 byte by byte into code points, putting U+FFFD in place of each ill-formed
 * subsequence, and builds well-formed UTF-8 again by re-encoding what was decoded. WellFormedUtf8
 * depends on DecodeUtf8 having already turned away surrogates, overlong forms and values above
 * U+10FFFF, so its encoder checks nothing itself.
 */
#include "utf8.h"

namespace lensprobe {

std::u32string DecodeUtf8(std::string_view text) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::u32string codePoints;
    // Each input byte yields at most one code point, so the byte count is an upper bound.
    codePoints.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        const auto lead = static_cast<unsigned char>(text[position++]);
        if (lead < 0x80) {
            codePoints.push_back(lead);
            continue;
        }
        // Number of continuation bytes and the allowed range of the first one (well-formed
        // UTF-8 excludes overlong forms, surrogates and values above U+10FFFF).
        int continuations = 0;
        // These bounds apply to the first continuation byte only; the loop widens them to 80..BF
        // after it.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        char32_t codePoint = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuations = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuations = 2;
            codePoint = lead & 0x0F;
            // E0 80..9F would encode values below U+0800 (overlong), and ED A0..BF would encode
            // the surrogates D800..DFFF.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuations = 3;
            codePoint = lead & 0x07;
            // F0 80..8F would be overlong (below U+10000), and F4 90..BF would exceed U+10FFFF.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // Stray continuation bytes 80..BF, the overlong leads C0 and C1, and F5..FF each
            // become one U+FFFD on their own.
            codePoints.push_back(kReplacement);
            continue;
        }
        bool complete = true;
        for (int i = 0; i < continuations; ++i) {
            if (position >= text.size()) {
                complete = false;
                break;
            }
            const auto next = static_cast<unsigned char>(text[position]);
            if (next < low || next > high) {
                complete = false;  // the offending byte starts the next sequence
                break;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
            ++position;
            low = 0x80;
            high = 0xBF;
        }
        // A truncated sequence gives a single U+FFFD for all of its bytes: "E2 82" at the end of
        // the text yields one replacement.
        codePoints.push_back(complete ? codePoint : kReplacement);
    }
    return codePoints;
}

std::string WellFormedUtf8(std::string_view text) {
    std::string wellFormed;
    wellFormed.reserve(text.size());
    for (const char32_t codePoint : DecodeUtf8(text)) {
        if (codePoint < 0x80) {
            wellFormed += static_cast<char>(codePoint);
            continue;
        }
        // Lead byte with the length marker, then continuation bytes of six bits each.
        const int continuations = codePoint < 0x800 ? 1 : codePoint < 0x10000 ? 2 : 3;
        static constexpr unsigned char kLeadMarker[] = {0, 0xC0, 0xE0, 0xF0};
        wellFormed +=
            static_cast<char>(kLeadMarker[continuations] | (codePoint >> (6 * continuations)));
        for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6) {
            wellFormed += static_cast<char>(0x80 | ((codePoint >> shift) & 0x3F));
        }
    }
    return wellFormed;
}

}  // namespace lensprobe
