// The AVX2 row pair, 32 columns at a time, shared by pm420's own conversion
// and the colour-space kernels: the loads, the block sums and the stores,
// and the arithmetic of each conversion in a struct of its own, pm420's
// here. Included only by the files compiled for AVX2 (or AVX-512, whose
// 32 registers then hold every constant).
#pragma once

#include <immintrin.h>

#include "pm.h"

namespace {

// gcc leaves the helpers below out of line, spilling every register between
// them, unless told.
#define PM420_INLINE [[gnu::always_inline]] inline

// A dword holding the 16-bit lanes lo (low) and hi.
PM420_INLINE __m256i pair16(int lo, int hi)
{
    return _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(hi) << 16) | (static_cast<unsigned>(lo) & 0xffff)));
}

// Four pixels, one dword each, in each 128-bit lane as 16-bit lanes: red and
// blue in even, green twice in odd, so that one multiply-add takes two
// channels and green's weight may be split in two.
struct quad {
    __m256i even, odd;
};

// Eight pixels from the 32 bytes read from 4 before them: the first four
// in the low lane from its fifth byte on, the next four in the high lane
// from its first.
PM420_INLINE quad load(__m256i bytes)
{
    const __m256i even = _mm256_setr_epi8(4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 12, -1, 13, -1, 15, -1,  //
                                          0, -1, 2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1);
    const __m256i odd = _mm256_setr_epi8(5, -1, 5, -1, 8, -1, 8, -1, 11, -1, 11, -1, 14, -1, 14, -1,  //
                                         1, -1, 1, -1, 4, -1, 4, -1, 7, -1, 7, -1, 10, -1, 10, -1);
    return {_mm256_shuffle_epi8(bytes, even), _mm256_shuffle_epi8(bytes, odd)};
}

// Quad k of a 32-pixel row, columns 8k to 8k + 7, one load from 4 bytes
// before them to 4 past them. A row's first quad has no bytes before it,
// and its last none past it: their loads begin at the quad and 8 bytes
// before it, and a dword permute moves the lanes into place.
template <bool first, bool last>
PM420_INLINE quad quadof(const pixel* row, int k)
{
    const auto* b = reinterpret_cast<const unsigned char*>(row) + 24 * k;
    if (first && k == 0)
        return load(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)),
                                                _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)));
    if (last && k == 3)
        return load(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b - 8)),
                                                _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7)));
    return load(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b - 4)));
}

// y = w . rgb of each pixel in a dword, green's weight split in two.
PM420_INLINE __m256i lumasum(const quad& p, int r, int g, int b)
{
    return _mm256_add_epi32(_mm256_madd_epi16(p.even, pair16(r, b)), _mm256_madd_epi16(p.odd, pair16(g / 2, g - g / 2)));
}

// floor(219 y / 65536) for y below 2^24: with y = 65536 a + b, 219 a +
// floor(219 b / 65536), the second the high half of a 16-bit product; 219 a
// has none. floor(438 y / 65536) alike, with 438 b's high half alone.
PM420_INLINE __m256i times219(__m256i y)
{
    return _mm256_add_epi32(_mm256_madd_epi16(y, pair16(0, 219)), _mm256_mulhi_epu16(y, _mm256_set1_epi16(219)));
}
PM420_INLINE __m256i times438(__m256i y)
{
    return _mm256_add_epi32(_mm256_madd_epi16(y, pair16(0, 438)), _mm256_mulhi_epu16(y, pair16(438, 0)));
}

// floor((f + offset) / 255) of dwords f, packed to 16-bit words first, for
// f + offset + 1 below 65536 and a quotient of at most 257: the high half of
// (f + offset + 1) x 257. The signed one takes dwords within int16.
PM420_INLINE __m256i by255(__m256i f0, __m256i f1, int offset)
{
    const __m256i f = _mm256_add_epi16(_mm256_packus_epi32(f0, f1), _mm256_set1_epi16(static_cast<short>(offset + 1)));
    return _mm256_mulhi_epu16(f, _mm256_set1_epi16(257));
}
PM420_INLINE __m256i by255signed(__m256i q0, __m256i q1, int offset)
{
    const __m256i f = _mm256_add_epi16(_mm256_packs_epi32(q0, q1), _mm256_set1_epi16(static_cast<short>(offset + 1)));
    return _mm256_mulhi_epu16(f, _mm256_set1_epi16(257));
}

// The 32 columns at col. Quads 0 and 1 (2 and 3) packed hold columns 0-3,
// 8-11 | 4-7, 12-15 (16-31 alike), each lane's pairs the blocks 0, 1, 4, 5 |
// 2, 3, 6, 7: a dword permute puts the lumas in order, and one on the words
// of U and of V their blocks.
template <typename C, bool first, bool last>
PM420_INLINE void rowpair32(const pixel* upper, const pixel* lower, int col, gray* yupper, gray* ylower, gray* u,
                            gray* v)
{
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Sixteen columns at a time, to keep within the sixteen registers.
    __m256i yu[2], yl[2], rb[2], gg[2];
    for (int h = 0; h < 2; ++h) {
        const quad a0 = quadof<first, last>(upper + col, 2 * h), a1 = quadof<first, last>(upper + col, 2 * h + 1);
        const quad b0 = quadof<first, last>(lower + col, 2 * h), b1 = quadof<first, last>(lower + col, 2 * h + 1);
        yu[h] = C::luma(a0, a1);
        yl[h] = C::luma(b0, b1);
        rb[h] = _mm256_hadd_epi32(_mm256_add_epi16(a0.even, b0.even), _mm256_add_epi16(a1.even, b1.even));
        gg[h] = _mm256_hadd_epi32(_mm256_add_epi16(a0.odd, b0.odd), _mm256_add_epi16(a1.odd, b1.odd));
    }
    const __m256i yabove = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(yu[0], yu[1]), order);
    const __m256i ybelow = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(yl[0], yl[1]), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(yupper + col), yabove);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ylower + col), ybelow);
    __m256i us, vs;
    C::differences(rb, gg, &us, &vs);
    // U0-7, V0-7 | U8-15, V8-15, then U0-15 | V0-15.
    const __m256i packed =
        _mm256_packus_epi16(_mm256_permutevar8x32_epi32(us, order), _mm256_permutevar8x32_epi32(vs, order));
    const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + col / 2), _mm256_castsi256_si128(ordered));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + col / 2), _mm256_extracti128_si256(ordered, 1));
}

// w2 columns, a multiple of 32. C::luma(a, b) gives the 16 lumas of quads a
// and b as words in packing order; C::differences(rb, gg, &u, &v) the U and
// V of 16 blocks as words, from two registers each of eight blocks' sums
// (red and blue, green twice: the row pair's even and odd lanes added,
// then neighbouring columns, each sum at most 1020).
template <typename C>
PM420_INLINE void rowpairs(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u,
                           gray* v)
{
    if (w2 == 32) {
        rowpair32<C, true, true>(upper, lower, 0, yupper, ylower, u, v);
    } else if (w2 > 32) {
        rowpair32<C, true, false>(upper, lower, 0, yupper, ylower, u, v);
        for (int col = 32; col < w2 - 32; col += 32)
            rowpair32<C, false, false>(upper, lower, col, yupper, ylower, u, v);
        rowpair32<C, false, true>(upper, lower, w2 - 32, yupper, ylower, u, v);
    }
}

// 219 y / (255 x 65536) rounded down, for y = 19595 r + 38469 g + 7471 b.
// Each difference from t = 7 d, d = D / 16 the block's difference sum D over
// 16, an integer since every weight is a multiple of 16, |t| below 2^24: the
// reference's floor(D / 4), then 224 / 255 toward zero, then a floor shift
// by 16 come to floor((t + [t < 0]) / 130560), 130560 being 512 x 255: the
// quotient by 512 after the sign's one, then by 255, the 128 riding in as
// 128 x 255. 7 / 16 of the weights -11056, -21712, 32768 (blue) and 32768,
// -27440, -5328 (red) are (-4837, -9499, 14336) and (14336, -12005, -2331).
struct ownconversion {
    PM420_INLINE static __m256i luma(const quad& a, const quad& b)
    {
        return by255(times219(lumasum(a, 19595, 38469, 7471)), times219(lumasum(b, 19595, 38469, 7471)), 16 * 255);
    }
    PM420_INLINE static __m256i floor512(__m256i t)
    {
        return _mm256_srai_epi32(_mm256_sub_epi32(t, _mm256_srai_epi32(t, 31)), 9);
    }
    PM420_INLINE static __m256i difference(const __m256i rb[2], const __m256i gg[2], int r, int g, int b)
    {
        __m256i t[2];
        for (int h = 0; h < 2; ++h)
            t[h] = _mm256_add_epi32(_mm256_madd_epi16(rb[h], pair16(r, b)), _mm256_madd_epi16(gg[h], pair16(g, 0)));
        return by255signed(floor512(t[0]), floor512(t[1]), 128 * 255);
    }
    PM420_INLINE static void differences(const __m256i rb[2], const __m256i gg[2], __m256i* u, __m256i* v)
    {
        *u = difference(rb, gg, -4837, -9499, 14336);
        *v = difference(rb, gg, 14336, -12005, -2331);
    }
};

}  // namespace
