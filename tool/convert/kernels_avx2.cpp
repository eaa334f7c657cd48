// The AVX2 kernels: 32 columns of a row pair, or 32 gray lookups, at a
// time. This file is compiled for AVX2 and runs only where the processor has
// it.
#include <immintrin.h>

#include "kernels.h"

namespace {

// gcc leaves the helpers below out of line, spilling every register between
// them, unless told.
#define INLINE [[gnu::always_inline]] inline

// A dword holding the 16-bit lanes lo (low) and hi.
INLINE __m256i pair16(int lo, int hi)
{
    return _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(hi) << 16) | (static_cast<unsigned>(lo) & 0xffff)));
}

// Four pixels in each 128-bit lane: the low lane's from bytes lo, the high
// lane's four bytes into the 16 read from hi - 4, so that no load reaches
// past the 96 bytes of 32 pixels. Each pixel becomes one dword r, g, b, g;
// its even bytes (r, b) and odd bytes (g, g) are then 16-bit lanes.
struct quad {
    __m256i even, odd;
};

INLINE quad load(const unsigned char* lo, const unsigned char* hi)
{
    const __m256i even = _mm256_setr_epi8(0, -1, 2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1,  //
                                          4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 12, -1, 13, -1, 15, -1);
    const __m256i odd = _mm256_setr_epi8(1, -1, 1, -1, 4, -1, 4, -1, 7, -1, 7, -1, 10, -1, 10, -1,  //
                                         5, -1, 5, -1, 8, -1, 8, -1, 11, -1, 11, -1, 14, -1, 14, -1);
    const __m256i bytes =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi - 4), reinterpret_cast<const __m128i*>(lo));
    return {_mm256_shuffle_epi8(bytes, even), _mm256_shuffle_epi8(bytes, odd)};
}

// f = floor(219 y / 65536) of each pixel, y = 19595 r + 38469 g + 7471 b
// below 2^24 (green's weight split in two for the multiply-add). With y =
// 65536 a + b, f is 219 a + floor(219 b / 65536), the second the high half
// of a 16-bit product; 219 a has no high half.
INLINE __m256i scaledluma(const quad& p)
{
    const __m256i y = _mm256_add_epi32(_mm256_madd_epi16(p.even, pair16(19595, 7471)),
                                       _mm256_madd_epi16(p.odd, pair16(19234, 19235)));
    return _mm256_add_epi32(_mm256_madd_epi16(y, pair16(0, 219)), _mm256_mulhi_epu16(y, _mm256_set1_epi16(219)));
}

// floor(f / 255) for f + 1 below 65536 and a quotient of at most 257 is the
// high half of (f + 1) x 257; the 16 of luma rides in as 16 x 255.
INLINE __m256i lumabytes(__m256i f0, __m256i f1)
{
    const __m256i f = _mm256_add_epi16(_mm256_packus_epi32(f0, f1), _mm256_set1_epi16(16 * 255 + 1));
    return _mm256_mulhi_epu16(f, _mm256_set1_epi16(257));
}

// Quad k of a 32-pixel row: columns 0-3 | 8-11, 4-7 | 12-15, 16-19 | 24-27,
// 20-23 | 28-31, so that packing quads 0 and 1 (2 and 3) gives eight
// columns a lane in order.
INLINE quad quadof(const pixel* row, int k)
{
    const auto* b = reinterpret_cast<const unsigned char*>(row) + 48 * (k / 2) + 12 * (k % 2);
    return load(b, b + 24);
}

// A block's difference from t = 7 d, d = D / 16 the block's difference sum
// D over 16, an integer since every weight is a multiple of 16; |t| <
// 2^24. The reference's floor(D / 4), then 224 / 255 toward zero, then a
// floor shift by 16 come to floor((t + [t < 0]) / 130560), 130560 being 512
// x 255: the quotient by 512 after the sign's one, then by 255 as in luma,
// the 128 riding in as 128 x 255.
INLINE __m256i differencewords(__m256i t0, __m256i t1)
{
    const __m256i q0 = _mm256_srai_epi32(_mm256_sub_epi32(t0, _mm256_srai_epi32(t0, 31)), 9);
    const __m256i q1 = _mm256_srai_epi32(_mm256_sub_epi32(t1, _mm256_srai_epi32(t1, 31)), 9);
    const __m256i f = _mm256_add_epi16(_mm256_packs_epi32(q0, q1), _mm256_set1_epi16(128 * 255 + 1));
    return _mm256_mulhi_epu16(f, _mm256_set1_epi16(257));
}

#undef INLINE

}  // namespace

// 7 / 16 of the difference weights, -11056, -21712, 32768 (blue) and 32768,
// -27440, -5328 (red): (-4837, -9499, 14336) and (14336, -12005, -2331).
void rowpair_avx2(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    for (int col = 0; col < w2; col += 32) {
        // Sixteen columns at a time, to keep within the sixteen registers.
        __m256i yu[2], yl[2], tu[2], tv[2];
        for (int h = 0; h < 2; ++h) {
            const quad a0 = quadof(upper + col, 2 * h), a1 = quadof(upper + col, 2 * h + 1);
            const quad b0 = quadof(lower + col, 2 * h), b1 = quadof(lower + col, 2 * h + 1);
            yu[h] = lumabytes(scaledluma(a0), scaledluma(a1));
            yl[h] = lumabytes(scaledluma(b0), scaledluma(b1));
            // Block sums: the rows added, then neighbouring columns, each
            // 16-bit lane at most 1020; eight blocks a register, in order.
            const __m256i rb = _mm256_hadd_epi32(_mm256_add_epi16(a0.even, b0.even), _mm256_add_epi16(a1.even, b1.even));
            const __m256i gg = _mm256_hadd_epi32(_mm256_add_epi16(a0.odd, b0.odd), _mm256_add_epi16(a1.odd, b1.odd));
            tu[h] = _mm256_add_epi32(_mm256_madd_epi16(rb, pair16(-4837, 14336)), _mm256_madd_epi16(gg, pair16(-9499, 0)));
            tv[h] = _mm256_add_epi32(_mm256_madd_epi16(rb, pair16(14336, -2331)), _mm256_madd_epi16(gg, pair16(-12005, 0)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(yupper + col), _mm256_permute4x64_epi64(_mm256_packus_epi16(yu[0], yu[1]), 0xd8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ylower + col), _mm256_permute4x64_epi64(_mm256_packus_epi16(yl[0], yl[1]), 0xd8));
        // 32-bit words now: U0-3, U8-11, V0-3, V8-11 | U4-7, U12-15, V4-7, V12-15
        const __m256i packed = _mm256_packus_epi16(differencewords(tu[0], tu[1]), differencewords(tv[0], tv[1]));
        const __m256i ordered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + col / 2), _mm256_castsi256_si128(ordered));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + col / 2), _mm256_extracti128_si256(ordered, 1));
    }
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
