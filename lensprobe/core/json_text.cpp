/*
 * Builds the JSON text by hand. JsonString escapes one string to pure ASCII from its decoded code
 * points. JoinedList joins formatted items with ", ". JsonDocument nests both to write the two
 * camera maps as one object.
 */
#include "json_text.h"

#include "utf8.h"

namespace lensprobe {

namespace {

void AppendUnicodeEscape(std::string& out, char32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

template <typename Range, typename Format>
std::string JoinedList(const Range& items, Format format) {
    std::string text;
    bool first = true;
    for (const auto& item : items) {
        if (!first) text += ", ";
        text += format(item);
        first = false;
    }
    return text;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char32_t codePoint : DecodeUtf8(text)) {
        switch (codePoint) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (codePoint >= 0x20 && codePoint < 0x7F) {
            out += static_cast<char>(codePoint);
        } else if (codePoint > 0xFFFF) {
            // Splits into a surrogate pair. For example U+1F600 gives offset 0xF600, high unit
            // 0xD800 + 0x3D = 0xD83D and low unit 0xDC00 + 0x200 = 0xDE00.
            const char32_t offset = codePoint - 0x10000;
            AppendUnicodeEscape(out, 0xD800 + (offset >> 10));
            AppendUnicodeEscape(out, 0xDC00 + (offset & 0x3FF));
        } else {
            AppendUnicodeEscape(out, codePoint);
        }
    }
    out += '"';
    return out;
}

std::string JsonDocument(const CameraMaps& maps) {
    const std::string cameras = JoinedList(maps.connectedCameras.Entries(), [](const auto& entry) {
        return JsonString(entry.first) + ": " + std::to_string(entry.second);
    });
    const std::string resolutions =
        JoinedList(maps.cameraSupportedResolutions.Entries(), [](const auto& entry) {
            // The resolution map is keyed by integer camera indexes, so each key is turned into
            // decimal text before quoting, because JSON object keys must be strings.
            return JsonString(std::to_string(entry.first)) + ": [" +
                   JoinedList(entry.second,
                              [](const std::string& item) { return JsonString(item); }) +
                   "]";
        });
    return "{\"connected_cameras\": {" + cameras + "}, \"camera_supported_resolutions\": {" +
           resolutions + "}}";
}

}  // namespace lensprobe
