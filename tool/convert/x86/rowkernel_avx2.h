// The x86 row kernels: 4:4:4, 4:2:2 and mono through the arithmetic of the
// x86 row pair (kernels_avx2.h), 32 columns at a time, the portable row
// kernel taking the columns left over. The row pair's block sums are what a
// row as its own blocks gives: four times each pixel for 4:4:4, twice each
// pair of columns for 4:2:2, at most 1020 as there, so every sample is the
// row pair's own. Included only by the files compiled for AVX2 (or AVX-512).
#pragma once

#include <immintrin.h>

#include "kernels_avx2.h"
#include "rowkernel_kernel.h"
#include "variants_avx2.h"

namespace {

// Sixteen words of each 128-bit lane's order (two registers of sixteen as
// the row pair packs them) stored as 32 bytes in column order.
PM420_INLINE void store32(gray* out, __m256i lo, __m256i hi)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8));
}

// Quad k of 32 columns as the row kernels pair them: columns 0-3 | 8-11,
// 4-7 | 12-15, 16-19 | 24-27, 20-23 | 28-31, so that packing quads 0 and 1
// (2 and 3) gives eight columns a lane in order; each lane's 16 bytes read
// from within the 96 of the 32 pixels and shifted to where load takes them.
PM420_INLINE quad splitquad(const pixel* row, int k)
{
    const auto* b = reinterpret_cast<const unsigned char*>(row) + 48 * (k / 2) + 12 * (k % 2);
    const __m128i lo = _mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 4);
    const __m128i hi = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 20)), 4);
    return load(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1));
}

// cols, a multiple of 32, with C's arithmetic (C::luma and C::differences, as
// rowpairs takes them); chroma 444, 422 or 400.
template <typename C, int chroma>
PM420_INLINE void rowlines(const pixel* row, int cols, gray* y, gray* u, gray* v)
{
    for (int col = 0; col < cols; col += 32) {
        __m256i ys[2], us[2], vs[2], rb[2], gg[2];
        for (int h = 0; h < 2; ++h) {
            const quad a0 = splitquad(row + col, 2 * h), a1 = splitquad(row + col, 2 * h + 1);
            ys[h] = C::luma(a0, a1);
            if (chroma == 444) {
                const __m256i rbs[2] = {_mm256_slli_epi16(a0.even, 2), _mm256_slli_epi16(a1.even, 2)};
                const __m256i ggs[2] = {_mm256_slli_epi16(a0.odd, 2), _mm256_slli_epi16(a1.odd, 2)};
                C::differences(rbs, ggs, &us[h], &vs[h]);
            } else if (chroma == 422) {
                rb[h] = _mm256_slli_epi16(_mm256_hadd_epi32(a0.even, a1.even), 1);
                gg[h] = _mm256_slli_epi16(_mm256_hadd_epi32(a0.odd, a1.odd), 1);
            }
        }
        store32(y + col, ys[0], ys[1]);
        if (chroma == 444) {
            store32(u + col, us[0], us[1]);
            store32(v + col, vs[0], vs[1]);
        } else if (chroma == 422) {
            __m256i du, dv;
            C::differences(rb, gg, &du, &dv);
            // As the row pair stores its differences.
            const __m256i packed = _mm256_packus_epi16(du, dv);
            const __m256i ordered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + col / 2), _mm256_castsi256_si128(ordered));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + col / 2), _mm256_extracti128_si256(ordered, 1));
        }
    }
}

// The left-sited differences of 4:2:2 from col on, 32 columns at a time
// (col at least 1, since column col - 1 is read), a row as both rows of a
// pair, with siting_kernel.h's fractions of D = w . h, h = s[2j - 1] + 2
// s[2j] + s[2j + 1] per channel, s twice each column: as N = -D, whose
// weights fit int16 (a weight 32768 becomes -32768), from the row pair's
// block sums of the row and of the row one column back, added (h at most
// 2040). own, full and nearest as rowspace's.
template <const variantweights& w, bool own, bool full, bool nearest>
struct x86sited {
    // The eight values of one register of h, as dwords.
    PM420_INLINE static __m256i value(__m256i rb, __m256i gg, const int32_t (&weights)[3])
    {
        const __m256i n = _mm256_add_epi32(_mm256_madd_epi16(rb, pair16(-weights[0], -weights[2])),
                                           _mm256_madd_epi16(gg, pair16(-weights[1], 0)));
        const __m256i d = _mm256_sub_epi32(_mm256_setzero_si256(), n);
        if (full)  // at most 256, which the packing to bytes keeps at 255
            return _mm256_srai_epi32(_mm256_add_epi32(d, _mm256_set1_epi32((128 << 19) + (nearest ? 1 << 18 : 0))), 19);
        __m256i t;
        if (own) {
            // 224 a + 254 [a < 0] + 128 x 16711680, a = D >> 3.
            const __m256i a = _mm256_srai_epi32(d, 3);
            const __m256i below = _mm256_and_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(254));
            t = _mm256_sub_epi32(_mm256_slli_epi32(a, 8), _mm256_slli_epi32(a, 5));
            t = _mm256_add_epi32(_mm256_add_epi32(t, below), _mm256_set1_epi32(static_cast<int>(128u * 16711680u)));
        } else {
            // 28 D + 128 x 16711680 (+ 8355840).
            t = _mm256_sub_epi32(_mm256_slli_epi32(d, 5), _mm256_slli_epi32(d, 2));
            t = _mm256_add_epi32(t, _mm256_set1_epi32(static_cast<int>(128u * 16711680u + (nearest ? 8355840u : 0u))));
        }
        return _mm256_srli_epi32(t, 16);
    }
    PM420_INLINE static __m256i words(const __m256i rb[2], const __m256i gg[2], const int32_t (&weights)[3])
    {
        const __m256i q0 = value(rb[0], gg[0], weights), q1 = value(rb[1], gg[1], weights);
        if (full)
            return _mm256_packs_epi32(q0, q1);
        return by255(q0, q1, 0);
    }
    static void run(const pixel* row, int col, int cols, gray* u, gray* v)
    {
        for (; col + 32 <= cols; col += 32) {
            __m256i rb[2], gg[2];
            for (int h = 0; h < 2; ++h) {
                const quad a0 = splitquad(row + col, 2 * h), a1 = splitquad(row + col, 2 * h + 1);
                const quad b0 = splitquad(row + col - 1, 2 * h), b1 = splitquad(row + col - 1, 2 * h + 1);
                rb[h] = _mm256_slli_epi16(
                    _mm256_add_epi16(_mm256_hadd_epi32(a0.even, a1.even), _mm256_hadd_epi32(b0.even, b1.even)), 1);
                gg[h] = _mm256_slli_epi16(
                    _mm256_add_epi16(_mm256_hadd_epi32(a0.odd, a1.odd), _mm256_hadd_epi32(b0.odd, b1.odd)), 1);
            }
            const __m256i packed = _mm256_packus_epi16(words(rb, gg, w.u), words(rb, gg, w.v));
            const __m256i ordered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + col / 2), _mm256_castsi256_si128(ordered));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + col / 2), _mm256_extracti128_si256(ordered, 1));
        }
    }
};

// The row kernels of one colour space: C's arithmetic, P the portable kernel
// (rowspace) of the same space, S the left-sited differences.
template <typename C, typename P, typename S>
struct x86rows {
    static void line(const pixel* row, int cols, gray* y, gray* u, gray* v)
    {
        const int wide = cols - cols % 32;
        if (u)
            rowlines<C, 444>(row, wide, y, u, v);
        else
            rowlines<C, 400>(row, wide, y, nullptr, nullptr);
        P::line(row + wide, cols - wide, y + wide, u ? u + wide : nullptr, v ? v + wide : nullptr);
    }
    static void pairline(const pixel* row, int cols, gray* y, gray* u, gray* v)
    {
        const int wide = cols - cols % 32;
        rowlines<C, 422>(row, wide, y, u, v);
        P::pairline(row + wide, cols - wide, y + wide, u + wide / 2, v + wide / 2);
    }
    // The first 32 columns, whose first has no left neighbour, by the
    // portable kernel.
    static void sitedline(const pixel* row, int cols, gray* u, gray* v)
    {
        if (cols < 64)
            return P::sitedline(row, cols, u, v);
        P::sitedline(row, 32, u, v);
        const int wide = cols - cols % 32;
        S::run(row, 32, wide, u, v);
        P::sitedrest(row, wide, cols, u, v);
    }
};

template <const variantweights& w, bool full, bool nearest>
using x86space = x86rows<avx2variant<w, full, nearest>, rowspace<w, false, full, nearest>,
                         x86sited<w, false, full, nearest>>;

using x86own = x86rows<ownconversion, rowspace<ownweights, true, false, false>, x86sited<ownweights, true, false, false>>;

}  // namespace

// The kernels of one build, space<weights, full, nearest>::f for each
// colour space beside pm420's own.
#define PM420_X86_ROW_KERNELS(space, f)                                                  \
    {                                                                                    \
        x86own::f, space<bt601weights, false, true>::f,                                  \
            space<bt601weights, true, false>::f, space<bt601weights, true, true>::f,     \
            space<bt709weights, false, false>::f, space<bt709weights, false, true>::f,   \
            space<bt709weights, true, false>::f, space<bt709weights, true, true>::f,     \
            space<bt2020weights, false, false>::f, space<bt2020weights, false, true>::f, \
            space<bt2020weights, true, false>::f, space<bt2020weights, true, true>::f    \
    }
