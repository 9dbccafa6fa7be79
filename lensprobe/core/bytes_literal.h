#pragma once

#include <string>
#include <string_view>

namespace lensprobe {

// The printable form of a byte string as Python writes a bytes object: b, a quote, the bytes, the
// quote. Printable ASCII stands as itself, backslash is doubled, tab, line feed and carriage return
// are \t, \n and \r, every other byte is \x with two lowercase hex digits. The quote is the
// apostrophe unless the bytes hold an apostrophe and no double quote; then it is the double quote.
// An apostrophe inside apostrophe quotes is written \' so the literal stays unambiguous.
std::string BytesLiteral(std::string_view bytes);

}  // namespace lensprobe
