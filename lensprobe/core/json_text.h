#pragma once

#include <string>
#include <string_view>

#include "camera_maps.h"

namespace lensprobe {

// A JSON string literal for UTF-8 text, in pure ASCII: " and \ escaped by a backslash; line feed,
// carriage return, tab, backspace and form feed as \n, \r, \t, \b, \f; every other character below
// 0x20 and every character from 0x7F up as \u with four lowercase hex digits (a surrogate pair
// above U+FFFF). Ill-formed UTF-8 is written as U+FFFD.
std::string JsonString(std::string_view text);

// The document on one line: {"connected_cameras": {...}, "camera_supported_resolutions": {...}},
// with ", " between members and elements and ": " after keys; the resolution map's integer keys
// are written as decimal strings. No line end.
std::string JsonDocument(const CameraMaps& maps);

}  // namespace lensprobe
