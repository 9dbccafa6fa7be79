// Raising an exception: burst_abort with two of the library's string constants. The service does
// not return; nothing runs after it, and what was written before stays.
#pragma once

#include "frame/services.h"
#include "frame/strings.h"

namespace jobcore::JC_NS {

[[noreturn]] inline void Raise(const char* type, const char* message) {
    service::BurstAbort(type, message);
    __builtin_unreachable();
}

// What a kernel that is not built yet does when it is called.
[[noreturn]] inline void RaiseNotImplemented() {
    Raise(text::NotImplementedException, text::EmptyMessage);
}

}  // namespace jobcore::JC_NS
