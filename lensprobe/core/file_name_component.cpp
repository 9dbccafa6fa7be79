#include "file_name_component.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace lensprobe {

namespace {

bool IsReservedDeviceName(std::string_view stem) {
    // Windows ignores trailing blanks here: "NUL .json" is the device too.
    while (stem.ends_with(' ')) stem.remove_suffix(1);
    std::string upper(stem);
    for (char& character : upper)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$") {
        return true;
    }
    // COM and LPT with a digit, or with a superscript 1, 2 or 3 (bytes B9, B2, B3 in the ANSI
    // code page 1252 that a narrow argument arrives in).
    const bool port = upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"));
    const unsigned char number = static_cast<unsigned char>(port ? upper[3] : 0);
    return port && (std::isdigit(number) || number == 0xB9 || number == 0xB2 || number == 0xB3);
}

}  // namespace

bool IsPlainFileNameComponent(std::string_view text) {
    if (text.find_first_not_of('.') == std::string_view::npos) return false;  // "", ".", ".."
    const bool forbidden = std::ranges::any_of(text, [](char character) {
        return static_cast<unsigned char>(character) < 0x20 ||
               std::string_view("<>:\"/\\|?*").find(character) != std::string_view::npos;
    });
    return !forbidden && !IsReservedDeviceName(text.substr(0, text.find('.')));
}

}  // namespace lensprobe
