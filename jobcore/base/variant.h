// Selects the processor variant that this translation unit is compiled for.
//
// Every kernel source is compiled twice: with JC_VARIANT_AVX2 and the AVX2 flags, and with
// JC_VARIANT_SSE2 and the x86-64 baseline. All kernel code and its helpers live in the namespace
// jobcore::JC_NS, so the two compilations never share a linker-visible name: an inline helper
// compiled with AVX2 can never be picked by the linker for an SSE2 caller.
//
// base/ is the bottom of the library's include graph: subsystems include frame/, frame/ includes
// math/, and all of them include base/, which includes none of them.
#pragma once

#if defined(JC_VARIANT_AVX2)
#define JC_NS avx2
#define JC_VARIANT_SUFFIX "_avx2"
#if !defined(__AVX2__) || !defined(__FMA__) || !defined(__F16C__)
#error "the AVX2 variant needs -mavx2 -mfma -mf16c"
#endif
#elif defined(JC_VARIANT_SSE2)
#define JC_NS sse2
#define JC_VARIANT_SUFFIX "_x64_sse2"
#if defined(__AVX__) || defined(__SSE3__)
#error "the SSE2 variant must be compiled for the x86-64 baseline"
#endif
#else
#error "define JC_VARIANT_AVX2 or JC_VARIANT_SSE2"
#endif
