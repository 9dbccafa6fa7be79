#pragma once

#include <string>
#include <string_view>

namespace lensprobe {

// Decodes UTF-8 text into code points. Each maximal ill-formed subsequence (a stray byte, a
// truncated or overlong sequence, an encoded surrogate) becomes one U+FFFD, so text from any
// source decodes without loss of the surrounding characters.
std::u32string DecodeUtf8(std::string_view text);

}  // namespace lensprobe
