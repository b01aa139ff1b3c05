#pragma once

// VELMARIN_SSE2: 1 where SSE2 is there (every x86-64 processor), and its intrinsics with it.
#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VELMARIN_SSE2 1
#else
 #define VELMARIN_SSE2 0
#endif
