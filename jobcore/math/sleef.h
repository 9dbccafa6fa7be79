// The SLEEF functions the kernels use: the deterministic "cinz" entries without FMA. Their
// four-lane (sse2) and eight-lane (avx) forms return the same bits for the same input (sinf, cosf,
// expf, logf and log10f checked on all 2^32 inputs), so both variants of a kernel agree bit for
// bit. The scalar (purec) forms do not always agree with the vector forms (sinf(-0x1.921fb8p+0) is
// -1 in the scalar form, -0x1.fffffep-1 in the vector forms), so each formula uses one kind of form
// in both variants, and a vector loop's tail goes through the vector form too. Declared here
// because the library includes no system header; the functions come from the SLEEF shared library.
//   u35: within 3.5 ulp; u10: within 1.0 ulp.
#pragma once

#include <immintrin.h>

extern "C" {

// float
float Sleef_cinz_sinf1_u35purec(float);
float Sleef_cinz_cosf1_u35purec(float);
float Sleef_cinz_logf1_u10purec(float);
float Sleef_cinz_expf1_u10purec(float);
float Sleef_cinz_log10f1_u10purec(float);
float Sleef_cinz_powf1_u10purec(float, float);
__m128 Sleef_cinz_sinf4_u35sse2(__m128);
__m128 Sleef_cinz_cosf4_u35sse2(__m128);
__m128 Sleef_cinz_logf4_u10sse2(__m128);
__m128 Sleef_cinz_expf4_u10sse2(__m128);
__m128 Sleef_cinz_log10f4_u10sse2(__m128);
__m128 Sleef_cinz_powf4_u10sse2(__m128, __m128);
__m256 Sleef_cinz_sinf8_u35avx(__m256);
__m256 Sleef_cinz_cosf8_u35avx(__m256);
__m256 Sleef_cinz_logf8_u10avx(__m256);
__m256 Sleef_cinz_expf8_u10avx(__m256);
__m256 Sleef_cinz_log10f8_u10avx(__m256);
__m256 Sleef_cinz_powf8_u10avx(__m256, __m256);

// double
double Sleef_cinz_sind1_u35purec(double);
double Sleef_cinz_cosd1_u35purec(double);
double Sleef_cinz_acosd1_u10purec(double);

}  // extern "C"
