// For the kernels on 512-bit registers (byte permutes of AVX-512 VBMI,
// byte compress of VBMI2): the function target that compiles them, so the
// rest of the library keeps the baseline instruction set, and the one
// warning of GCC 12 to quiet where they are. Included by those kernel files
// only, after <immintrin.h>.
#pragma once

// GCC 12's AVX-512 headers fill the unused operand of the unmasked forms
// with an undefined value, which its own flow analysis then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define KORV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))
