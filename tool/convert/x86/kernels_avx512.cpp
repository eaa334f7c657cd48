// The AVX-512 kernels (F, BW, VL and VBMI): 32 columns of a row pair, or 64
// gray lookups, at a time. This file is compiled for those instruction sets
// and runs only where the processor has all four.
#include <immintrin.h>

#include "isas.h"
#include "kernels.h"
#include "kernels_avx2.h"

#if defined(__GNUC__) && !defined(__clang__)
// gcc 12 warns about the deliberately undefined vectors inside its own
// AVX-512 headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The AVX2 row pair, compiled with AVX-512VL: its 32 vector registers hold
// the constants that AVX2's sixteen must load again and again, which makes
// it faster than a row pair of 512-bit lanes was.
static void rowpair(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    rowpairs<ownconversion>(upper, lower, w2, yupper, ylower, u, v);
}

// Two 128-entry byte permutations, one for each half of the table, and the
// sample's top bit choosing between them.
static void lookup(const gray* in, int count, const gray table[256], gray* out)
{
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    for (int i = 0; i < count; i += 64) {
        const __m512i x = _mm512_loadu_si512(in + i);
        const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
        _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

PM420_BUILD(rowpairfns, avx512) = {rowpair, 32};
PM420_BUILD(lookupfns, avx512) = {lookup, 64};
