#pragma once

#include <string_view>

namespace lensprobe {

// True when the text can stand inside a Windows file name as it is: not empty, not only dots, no
// character that Windows forbids in file names (control characters and < > : " / \ | ? *, which
// rules out drives and path separators), and no reserved device name (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9, CONIN$, CONOUT$, any case) before its first dot, where "NUL.json" would name
// the device instead of a file.
bool IsPlainFileNameComponent(std::string_view text);

}  // namespace lensprobe
