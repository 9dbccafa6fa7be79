// The few C runtime pieces the library needs, written here because it links no C library:
// hidden memcpy and memset for the compiler's own record copies, the four exported rounding
// functions, the exported argument-reduction tables of the elementary-function dependency, and the
// library's link marker.
#include <stddef.h>
#include <stdint.h>

#include "frame/export.h"

// ---- memory -------------------------------------------------------------------------------------
// "rep movsb"/"rep stosb": fast on current processors for every size, and written in assembly so
// that the compiler cannot turn the loop back into a call to the function itself.
extern "C" JC_HIDDEN void* memcpy(void* destination, const void* source, size_t count) {
    void* d = destination;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

extern "C" JC_HIDDEN void* memset(void* destination, int value, size_t count) {
    void* d = destination;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

#if defined(__APPLE__)
// The macOS code generator turns a fill with zero bytes of unknown length into a call of __bzero.
extern "C" JC_HIDDEN void __bzero(void* destination, size_t count) {
    __asm__ volatile("rep stosb" : "+D"(destination), "+c"(count) : "a"(0) : "memory");
}
#endif

// ---- rounding, with their standard C meaning
// ------------------------------------------------------
namespace {

uint32_t BitsOf(float x) {
    return __builtin_bit_cast(uint32_t, x);
}
float FloatOf(uint32_t bits) {
    return __builtin_bit_cast(float, bits);
}
uint64_t BitsOf(double x) {
    return __builtin_bit_cast(uint64_t, x);
}
double DoubleOf(uint64_t bits) {
    return __builtin_bit_cast(double, bits);
}

// Clears the fraction bits below the binary point; keeps the sign (so -0.5 gives -0.0), infinities
// and NaNs.
float TruncateFloat(float x) {
    const uint32_t bits = BitsOf(x);
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127;
    if (exponent >= 23) return x;                          // integral, infinite or NaN
    if (exponent < 0) return FloatOf(bits & 0x80000000u);  // |x| < 1
    return FloatOf(bits & ~(0x007fffffu >> exponent));
}

}  // namespace

extern "C" JC_EXPORT double trunc(double x) {
    const uint64_t bits = BitsOf(x);
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    if (exponent >= 52) return x;
    if (exponent < 0) return DoubleOf(bits & 0x8000000000000000ull);
    return DoubleOf(bits & ~(0x000fffffffffffffull >> exponent));
}

extern "C" JC_EXPORT float floorf(float x) {
    const float t = TruncateFloat(x);
    return (x < 0.0f && t != x) ? t - 1.0f : t;
}

extern "C" JC_EXPORT float ceilf(float x) {
    const float t = TruncateFloat(x);
    return (x > 0.0f && t != x) ? t + 1.0f : t;
}

// Round to an integer in the current rounding mode (to nearest, ties to even, by default): adding
// and subtracting 2^23 leaves no fraction bits in between. The sign of the input is kept, so
// rintf(-0.25) is -0.0.
extern "C" JC_EXPORT float rintf(float x) {
    const uint32_t sign = BitsOf(x) & 0x80000000u;
    const float magnitude = FloatOf(BitsOf(x) & 0x7fffffffu);
    if (!(magnitude < 8388608.0f)) return x;  // already integral, infinite or NaN
    const float shifted = magnitude + 8388608.0f;
    const float rounded = shifted - 8388608.0f;
    return FloatOf(BitsOf(rounded) | sign);
}

// ---- argument-reduction tables ------------------------------------------------------------------
// Binary digits of 2/pi for the reduction of large trigonometric arguments; generated at build time
// by jobcore/gen/generate_constants.cpp, which documents their layout.
#include "argument_reduction_tables.gen.inc"

extern "C" JC_EXPORT const double rempitabdp[] JC_SYMBOL("rempitabdp");
extern "C" JC_EXPORT const float rempitabsp[] JC_SYMBOL("rempitabsp");
alignas(32) const double rempitabdp[] = {JC_REMPITABDP_VALUES};
alignas(32) const float rempitabsp[] = {JC_REMPITABSP_VALUES};

// ---- link marker --------------------------------------------------------------------------------
// The one export of the library's own beyond the engine's interface: the version of that binary
// interface. The host reads it right after loading to make sure it loaded a jobcore library, and
// gives up with a clear message when it is missing or different.
extern "C" JC_EXPORT const uint32_t jobcoreInterfaceVersion JC_SYMBOL("jobcore_interface_version");
const uint32_t jobcoreInterfaceVersion = 1;
