// Definitions of the exported string constants (declared in frame/strings.h).
#include "frame/strings.h"

namespace jobcore {

namespace service_name {
#define JC_SERVICE(key, name, result, params) \
    JC_EXPORT const char key[] JC_SYMBOL(JC_SERVICE_STRING_##key) = name;
#include "frame/services.def"
#undef JC_SERVICE
}  // namespace service_name

namespace text {
#define JC_TEXT(key, value) JC_EXPORT const char key[] JC_SYMBOL(JC_TEXT_STRING_##key) = value;
#include "frame/messages.def"
#undef JC_TEXT
}  // namespace text

}  // namespace jobcore
