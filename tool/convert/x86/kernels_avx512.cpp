// The AVX-512 kernels (F, BW, VL and VBMI): 64 columns of a row pair, or 64
// gray lookups, at a time, the row pair's last columns masked. This file is compiled for those instruction sets
// and runs only where the processor has all four.
#include <immintrin.h>

#include <array>

#include "isas.h"
#include "kernels.h"

#if defined(__GNUC__) && !defined(__clang__)
// gcc 12 warns about the deliberately undefined vectors inside its own
// AVX-512 headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

#define PM420_INLINE [[gnu::always_inline]] inline

using bytes64 = std::array<unsigned char, 64>;

// The arithmetic is the AVX2 row pair's (kernels_avx2.h) on 16 pixels a
// register; only the way pixels reach the lanes and leave them differs. A
// row's 64 pixels are four groups of 16, one a register in dwords: the even
// and the odd pixels of columns 0-31, then of 32-63, so that a block's two
// columns sit in the same lane of two groups and add without a horizontal
// step. Group k, slot s holds pixel 32 (k / 2) + 2 s + k % 2, whose bytes
// lie within two of the row's three 64-byte loads (the first two for k < 2,
// the last two otherwise): one byte permute a register picks them.
constexpr int pixelof(int k, int s)
{
    return 32 * (k / 2) + 2 * s + k % 2;
}

// The permute of group k: red and blue as the 16-bit lanes of a dword
// (even) or green twice (odd), from the 128 bytes starting at the group's
// first load; the high bytes are zeroed by the mask.
constexpr bytes64 gather(int k, bool odd)
{
    bytes64 index{};
    const int base = 64 * (k / 2);
    for (int s = 0; s < 16; ++s) {
        const int at = 3 * pixelof(k, s) - base;
        index[size_t(4 * s)] = static_cast<unsigned char>(odd ? at + 1 : at);
        index[size_t(4 * s + 2)] = static_cast<unsigned char>(odd ? at + 1 : at + 2);
    }
    return index;
}

// Packing groups 0 and 1 and groups 2 and 3 to words, then both to bytes,
// leaves group k's slot s at byte 16 (s / 4) + 4 k + s % 4; the lumas' last
// permute puts each pixel's back in column order.
constexpr bytes64 lumaorder()
{
    bytes64 index{};
    for (int k = 0; k < 4; ++k)
        for (int s = 0; s < 16; ++s)
            index[size_t(pixelof(k, s))] = static_cast<unsigned char>(16 * (s / 4) + 4 * k + s % 4);
    return index;
}

// Block b's U (blocks 0-15 from groups 0 and 1, 16-31 from 2 and 3) packed
// to words with the other half's, then with V to bytes, lands at byte 16
// (s / 4) + 4 (b / 16) + s % 4, s = b % 16, V's 8 further on: back to U's
// 32 blocks, then V's.
constexpr bytes64 differenceorder()
{
    bytes64 index{};
    for (int b = 0; b < 32; ++b) {
        const int s = b % 16, at = 16 * (s / 4) + 4 * (b / 16) + s % 4;
        index[size_t(b)] = static_cast<unsigned char>(at);
        index[size_t(32 + b)] = static_cast<unsigned char>(at + 8);
    }
    return index;
}

constexpr bytes64 gathers[4][2] = {{gather(0, false), gather(0, true)},
                                   {gather(1, false), gather(1, true)},
                                   {gather(2, false), gather(2, true)},
                                   {gather(3, false), gather(3, true)}};
constexpr bytes64 lumas = lumaorder(), differences = differenceorder();

PM420_INLINE __m512i loadbytes(const bytes64& b)
{
    return _mm512_loadu_si512(b.data());
}

// A dword holding the 16-bit lanes lo (low) and hi.
PM420_INLINE __m512i pair16(int lo, int hi)
{
    return _mm512_set1_epi32(static_cast<int>((static_cast<unsigned>(hi) << 16) | (static_cast<unsigned>(lo) & 0xffff)));
}

struct group {
    __m512i even, odd;
};

// Group k of the row whose three 64-byte loads are row[0..2].
PM420_INLINE group groupof(const __m512i row[3], int k, const __m512i index[4][2])
{
    constexpr __mmask64 low = 0x5555555555555555ull;  // the low byte of each word
    const __m512i a = row[k / 2], b = row[k / 2 + 1];
    return {_mm512_maskz_permutex2var_epi8(low, a, index[k][0], b),
            _mm512_maskz_permutex2var_epi8(low, a, index[k][1], b)};
}

// 16 + floor(219 y / 16711680) for y = 19595 r + 38469 g + 7471 b, as the
// AVX2 row pair computes it: floor(219 y / 65536) as 219 a + the high half
// of 219 b for y = 65536 a + b, then floor by 255 with 16 x 255 added, the
// high half of (f + 1) x 257.
PM420_INLINE __m512i times219(const group& p)
{
    const __m512i y = _mm512_add_epi32(_mm512_madd_epi16(p.even, pair16(19595, 7471)),
                                       _mm512_madd_epi16(p.odd, pair16(38469 / 2, 38469 - 38469 / 2)));
    return _mm512_add_epi32(_mm512_madd_epi16(y, pair16(0, 219)), _mm512_mulhi_epu16(y, _mm512_set1_epi16(219)));
}
PM420_INLINE __m512i lumawords(const group& a, const group& b)
{
    const __m512i f = _mm512_add_epi16(_mm512_packus_epi32(times219(a), times219(b)), _mm512_set1_epi16(16 * 255 + 1));
    return _mm512_mulhi_epu16(f, _mm512_set1_epi16(257));
}

// 128 + floor((t + [t < 0]) / 130560) for t = 7 / 16 of a block's weighted
// sum, as the AVX2 row pair's ownconversion explains: by 512 after the
// sign's one, then by 255 with 128 x 255 added.
PM420_INLINE __m512i floor512(__m512i t)
{
    return _mm512_srai_epi32(_mm512_sub_epi32(t, _mm512_srai_epi32(t, 31)), 9);
}
PM420_INLINE __m512i differencewords(const __m512i rb[2], const __m512i gg[2], int r, int g, int b)
{
    __m512i t[2];
    for (int h = 0; h < 2; ++h)
        t[h] = floor512(_mm512_add_epi32(_mm512_madd_epi16(rb[h], pair16(r, b)), _mm512_madd_epi16(gg[h], pair16(g, 0))));
    const __m512i f = _mm512_add_epi16(_mm512_packs_epi32(t[0], t[1]), _mm512_set1_epi16(128 * 255 + 1));
    return _mm512_mulhi_epu16(f, _mm512_set1_epi16(257));
}

// The permutes, in registers for the whole row pair.
struct indices {
    __m512i gather[4][2], luma, difference;
    PM420_INLINE indices()
    {
        for (int k = 0; k < 4; ++k)
            for (int odd = 0; odd < 2; ++odd)
                gather[k][odd] = loadbytes(gathers[k][odd]);
        luma = loadbytes(lumas);
        difference = loadbytes(differences);
    }
};

// 64 columns of the row pair whose bytes are a[0..2] above and b[0..2]
// below: the lumas of each row in column order, then U's 32 blocks and V's.
struct converted {
    __m512i above, below, uv;
};
PM420_INLINE converted convert(const __m512i a[3], const __m512i b[3], const indices& x)
{
    group ga[4], gb[4];
    for (int k = 0; k < 4; ++k) {
        ga[k] = groupof(a, k, x.gather);
        gb[k] = groupof(b, k, x.gather);
    }
    const __m512i ya = _mm512_packus_epi16(lumawords(ga[0], ga[1]), lumawords(ga[2], ga[3]));
    const __m512i yb = _mm512_packus_epi16(lumawords(gb[0], gb[1]), lumawords(gb[2], gb[3]));
    // Each block's sums: red and blue, green twice, each at most 1020.
    __m512i rb[2], gg[2];
    for (int h = 0; h < 2; ++h) {
        const group &a0 = ga[2 * h], &a1 = ga[2 * h + 1], &b0 = gb[2 * h], &b1 = gb[2 * h + 1];
        rb[h] = _mm512_add_epi32(_mm512_add_epi32(a0.even, a1.even), _mm512_add_epi32(b0.even, b1.even));
        gg[h] = _mm512_add_epi32(_mm512_add_epi32(a0.odd, a1.odd), _mm512_add_epi32(b0.odd, b1.odd));
    }
    const __m512i us = differencewords(rb, gg, -4837, -9499, 14336);
    const __m512i vs = differencewords(rb, gg, 14336, -12005, -2331);
    return {_mm512_permutexvar_epi8(x.luma, ya), _mm512_permutexvar_epi8(x.luma, yb),
            _mm512_permutexvar_epi8(x.difference, _mm512_packus_epi16(us, vs))};
}

// The low n bits, n at most 64.
PM420_INLINE __mmask64 first(int n)
{
    return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

}  // namespace

// Any even width: the columns past the last 64 through masked loads and
// stores, which touch no byte beyond the rows.
static void rowpair(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    const indices x;
    const auto* above = reinterpret_cast<const unsigned char*>(upper);
    const auto* below = reinterpret_cast<const unsigned char*>(lower);
    int col = 0;
    for (; col + 64 <= w2; col += 64) {
        const unsigned char *p = above + 3 * col, *q = below + 3 * col;
        const __m512i a[3] = {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64), _mm512_loadu_si512(p + 128)};
        const __m512i b[3] = {_mm512_loadu_si512(q), _mm512_loadu_si512(q + 64), _mm512_loadu_si512(q + 128)};
        const converted c = convert(a, b, x);
        _mm512_storeu_si512(yupper + col, c.above);
        _mm512_storeu_si512(ylower + col, c.below);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + col / 2), _mm512_castsi512_si256(c.uv));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + col / 2), _mm512_extracti64x4_epi64(c.uv, 1));
    }
    const int n = w2 - col;
    if (n == 0)
        return;
    __m512i a[3], b[3];
    for (int j = 0; j < 3; ++j) {
        // A load of no byte at the start of the tail, not past the row.
        const int bytes = 3 * n - 64 * j, at = bytes > 0 ? 3 * col + 64 * j : 3 * col;
        a[j] = _mm512_maskz_loadu_epi8(first(bytes > 0 ? bytes : 0), above + at);
        b[j] = _mm512_maskz_loadu_epi8(first(bytes > 0 ? bytes : 0), below + at);
    }
    const converted c = convert(a, b, x);
    _mm512_mask_storeu_epi8(yupper + col, first(n), c.above);
    _mm512_mask_storeu_epi8(ylower + col, first(n), c.below);
    _mm256_mask_storeu_epi8(u + col / 2, static_cast<__mmask32>(first(n / 2)), _mm512_castsi512_si256(c.uv));
    _mm256_mask_storeu_epi8(v + col / 2, static_cast<__mmask32>(first(n / 2)), _mm512_extracti64x4_epi64(c.uv, 1));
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

PM420_BUILD(rowpairfns, avx512) = {rowpair, 2};
PM420_BUILD(lookupfns, avx512) = {lookup, 64};
