// The AVX2 kernels: 32 columns of a row pair, or 32 gray lookups, at a
// time. This file is compiled for AVX2 and runs only where the processor has
// it.
#include <immintrin.h>

#include "kernels.h"
#include "kernels_avx2.h"

namespace {

// 219 y / (255 x 65536) rounded down, for y = 19595 r + 38469 g + 7471 b.
// Each difference from t = 7 d, d = D / 16 the block's difference sum D over
// 16, an integer since every weight is a multiple of 16, |t| below 2^24: the
// reference's floor(D / 4), then 224 / 255 toward zero, then a floor shift
// by 16 come to floor((t + [t < 0]) / 130560), 130560 being 512 x 255: the
// quotient by 512 after the sign's one, then by 255, the 128 riding in as
// 128 x 255. 7 / 16 of the weights -11056, -21712, 32768 (blue) and 32768,
// -27440, -5328 (red) are (-4837, -9499, 14336) and (14336, -12005, -2331).
struct own {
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

void rowpair_avx2(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    rowpairs<own>(upper, lower, w2, yupper, ylower, u, v);
}

// 32 lookups at a time: the table as sixteen rows of sixteen, each row a
// byte shuffle by the sample's low nibble, kept where the high nibble names
// that row.
void lookup_avx2(const gray* in, int count, const gray table[256], gray* out)
{
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    for (int i = 0; i < count; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i low = _mm256_and_si256(x, nibble);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        __m256i result = _mm256_setzero_si256();
        for (int row = 0; row < 16; ++row) {
            const __m256i entries = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * row)));
            const __m256i here = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(row)));
            result = _mm256_blendv_epi8(result, _mm256_shuffle_epi8(entries, low), here);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), result);
    }
}
