#pragma once

#include <string>
#include <string_view>

namespace lensprobe {

// Encodes UTF-8 text in code page cp932 as Python's "cp932" codec does with errors="replace":
// each code point that cp932 cannot represent (and each ill-formed UTF-8 subsequence) becomes one
// "?". The mapping is the generated table cp932_table.inc, identical on every platform.
std::string EncodeCp932(std::string_view text);

}  // namespace lensprobe
