#pragma once

// Small helpers for the Windows backends: a COM reference holder, COM initialisation for the
// thread, failed HRESULTs as exceptions and UTF-16 to UTF-8 conversion.

#include <windows.h>

#include <string>
#include <utility>

namespace lensprobe {

// Holds one reference to a COM object and releases it.
template <typename Interface>
class ComRef {
  public:
    ComRef() = default;
    ComRef(const ComRef& other) : pointer(other.pointer) {
        if (pointer != nullptr) pointer->AddRef();
    }
    ComRef(ComRef&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(pointer, other.pointer);
        return *this;
    }
    ~ComRef() { Reset(); }

    Interface* operator->() const { return pointer; }
    Interface* Get() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    void Reset() {
        if (pointer != nullptr) std::exchange(pointer, nullptr)->Release();
    }
    // The address to receive a new reference through an out-parameter.
    Interface** Receive() {
        Reset();
        return &pointer;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  private:
    Interface* pointer = nullptr;
};

// Initialises COM for this thread (single-threaded apartment) for the object's lifetime.
class ComApartment {
  public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool initialized = false;
};

// Throws CameraServiceError naming the operation and the code when result is a failure.
void ThrowIfFailed(HRESULT result, const char* operation);

std::string Utf8FromWide(const wchar_t* text);

}  // namespace lensprobe
