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

// cols, a multiple of 32, with C's arithmetic (C::luma and C::differences, as
// rowpairs takes them); chroma 444, 422 or 400.
template <typename C, int chroma>
PM420_INLINE void rowlines(const pixel* row, int cols, gray* y, gray* u, gray* v)
{
    for (int col = 0; col < cols; col += 32) {
        __m256i ys[2], us[2], vs[2], rb[2], gg[2];
        for (int h = 0; h < 2; ++h) {
            const quad a0 = quadof(row + col, 2 * h), a1 = quadof(row + col, 2 * h + 1);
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

// The row kernels of one colour space: C's arithmetic, P the portable kernel
// (rowspace) of the same space.
template <typename C, typename P>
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
};

template <const variantweights& w, bool full, bool nearest>
using x86space = x86rows<avx2variant<w, full, nearest>, rowspace<w, false, full, nearest>>;

}  // namespace

// The kernels of one build, space<weights, full, nearest>::f for each
// colour space beside pm420's own.
#define PM420_X86_ROW_KERNELS(space, f)                                                                           \
    {                                                                                                             \
        x86rows<ownconversion, rowspace<ownweights, true, false, false>>::f, space<bt601weights, false, true>::f, \
            space<bt601weights, true, false>::f, space<bt601weights, true, true>::f,                              \
            space<bt709weights, false, false>::f, space<bt709weights, false, true>::f,                            \
            space<bt709weights, true, false>::f, space<bt709weights, true, true>::f,                              \
            space<bt2020weights, false, false>::f, space<bt2020weights, false, true>::f,                          \
            space<bt2020weights, true, false>::f, space<bt2020weights, true, true>::f                             \
    }
