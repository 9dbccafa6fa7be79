#include "windows_com.h"

#include <cstdio>

#include "core/camera_services.h"

namespace lensprobe {

ComApartment::ComApartment() {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE: COM already runs in another mode on this thread, which serves as well.
    if (result != RPC_E_CHANGED_MODE) ThrowIfFailed(result, "CoInitializeEx");
    initialized = SUCCEEDED(result);
}

ComApartment::~ComApartment() {
    if (initialized) CoUninitialize();
}

void ThrowIfFailed(HRESULT result, const char* operation) {
    if (SUCCEEDED(result)) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    throw CameraServiceError(std::string(operation) + " failed (" + code + ")");
}

std::string Utf8FromWide(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    // Unpaired surrogates become U+FFFD.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the terminating NUL
    return utf8;
}

}  // namespace lensprobe
