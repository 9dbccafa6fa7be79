// The exported string constants: the service names the resolver is asked for, and the exception
// types and messages raised through burst_abort. Names: "burst.string." + the 128-bit FNV-1a hash
// of the text in hex (jobcore/gen/generate_constants.cpp).
#pragma once

#include "frame/export.h"
#include "string_symbols.gen.h"

namespace jobcore {

namespace service_name {
#define JC_SERVICE(key, name, result, params) \
    extern const char key[] JC_SYMBOL(JC_SERVICE_STRING_##key);
#include "frame/services.def"
#undef JC_SERVICE
}  // namespace service_name

namespace text {
#define JC_TEXT(key, value) extern const char key[] JC_SYMBOL(JC_TEXT_STRING_##key);
#include "frame/messages.def"
#undef JC_TEXT
}  // namespace text

}  // namespace jobcore
