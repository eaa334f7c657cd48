// The colour-space kernels of the x86 row pair: 32 columns at a time with
// the arithmetic below, the columns left over by the portable kernel.
// Included by the files that compile them for AVX2 and for AVX-512.
#pragma once

#include "kernels_avx2.h"
#include "variants_kernel.h"

namespace {

// The same exact fractions as the portable kernel's, in other steps:
//  - luma y = w.y . rgb below 2^24: full, floor((y + h) / 65536), h 0 or
//    32768; limited, 16 + floor((f + 127 [nearest]) / 255) with f =
//    floor((219 y + 32768 [nearest]) / 65536), the nearest one being
//    floor((floor(438 y / 65536) + 1) / 2).
//  - differences from N = -D, whose weights all fit int16 (a weight 32768
//    becomes -32768): limited, 128 + floor((h - 56 N) / 16711680) with h 0
//    or 8355840, which is floor(floor((h / 8 - 7 N) / 8192) / 255); full,
//    128 + floor((h - N) / 262144), h 0 or 131072, and the packing to bytes
//    keeps 256 at 255.
template <const variantweights& w, bool full, bool nearest>
struct avx2variant {
    PM420_INLINE static __m256i scaled(const quad& p)
    {
        const __m256i y = lumasum(p, w.y[0], w.y[1], w.y[2]);
        if (full)
            return _mm256_srli_epi32(nearest ? _mm256_add_epi32(y, _mm256_set1_epi32(32768)) : y, 16);
        if (nearest)
            return _mm256_srli_epi32(_mm256_add_epi32(times438(y), _mm256_set1_epi32(1)), 1);
        return times219(y);
    }
    PM420_INLINE static __m256i luma(const quad& a, const quad& b)
    {
        if (full)
            return _mm256_packus_epi32(scaled(a), scaled(b));
        return by255(scaled(a), scaled(b), 16 * 255 + (nearest ? 127 : 0));
    }
    PM420_INLINE static __m256i quotient(const __m256i rb, const __m256i gg, const int32_t weights[3])
    {
        const __m256i n = _mm256_add_epi32(_mm256_madd_epi16(rb, pair16(-weights[0], -weights[2])),
                                           _mm256_madd_epi16(gg, pair16(-weights[1], 0)));
        if (full)
            return _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(nearest ? 131072 : 0), n), 18);
        const __m256i x = _mm256_sub_epi32(_mm256_add_epi32(n, _mm256_set1_epi32(nearest ? 8355840 / 8 : 0)),
                                           _mm256_slli_epi32(n, 3));
        return _mm256_srai_epi32(x, 13);
    }
    PM420_INLINE static __m256i difference(const __m256i rb[2], const __m256i gg[2], const int32_t weights[3])
    {
        const __m256i q0 = quotient(rb[0], gg[0], weights), q1 = quotient(rb[1], gg[1], weights);
        if (full)
            return _mm256_add_epi16(_mm256_packs_epi32(q0, q1), _mm256_set1_epi16(128));
        return by255signed(q0, q1, 128 * 255);
    }
    PM420_INLINE static void differences(const __m256i rb[2], const __m256i gg[2], __m256i* u, __m256i* v)
    {
        *u = difference(rb, gg, w.u);
        *v = difference(rb, gg, w.v);
    }

    static void rowpair(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u,
                        gray* v)
    {
        const int wide = w2 - w2 % 32;
        rowpairs<avx2variant>(upper, lower, wide, yupper, ylower, u, v);
        variant<w, full, nearest>::rowpair(upper + wide, lower + wide, w2 - wide, yupper + wide, ylower + wide,
                                           u + wide / 2, v + wide / 2);
    }
};

}  // namespace
