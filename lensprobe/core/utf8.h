#pragma once

#include <string>
#include <string_view>

namespace lensprobe {

// Decodes UTF-8 text into code points. Each maximal ill-formed subsequence becomes one U+FFFD
// (the replacement of the Unicode standard, which Python's decoder also follows): a stray byte, a
// truncated sequence, each byte of an overlong form or of an encoded surrogate. Text from any
// source thus decodes without loss of the characters around the damage.
std::u32string DecodeUtf8(std::string_view text);

// The text with each maximal ill-formed subsequence replaced by U+FFFD, as DecodeUtf8 reads it;
// well-formed text comes back unchanged.
std::string WellFormedUtf8(std::string_view text);

}  // namespace lensprobe
