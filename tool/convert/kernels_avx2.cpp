// The AVX2 kernels: sixteen columns of a row pair, or 32 gray lookups, at a
// time. This file is compiled for AVX2 and runs only where the processor has
// it.
#include <immintrin.h>

#include "kernels.h"
#include "kernels_x86.h"

namespace {

struct avx2 {
    using reg = __m256i;
    static reg set16(int x) { return _mm256_set1_epi16(static_cast<short>(x)); }
    static reg set32(int x) { return _mm256_set1_epi32(x); }
    static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
    static reg mullo16(reg a, reg b) { return _mm256_mullo_epi16(a, b); }
    static reg mulhi16(reg a, reg b) { return _mm256_mulhi_epu16(a, b); }
    template <int n>
    static reg slli16(reg a) { return _mm256_slli_epi16(a, n); }
    template <int n>
    static reg srli16(reg a) { return _mm256_srli_epi16(a, n); }
    // f + 1 where sum = a + addend carried out of 16 bits: the comparison
    // gives all ones where it did not.
    static reg addcarry16(reg f, reg sum, reg addend)
    {
        const reg nocarry = _mm256_cmpeq_epi16(_mm256_max_epu16(sum, addend), sum);
        return _mm256_add_epi16(_mm256_add_epi16(f, set16(1)), nocarry);
    }
    static reg madd16(reg a, reg b) { return _mm256_madd_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm256_add_epi32(a, b); }
    static reg sub32(reg a, reg b) { return _mm256_sub_epi32(a, b); }
    static reg abs32(reg a) { return _mm256_abs_epi32(a); }
    template <int n>
    static reg slli32(reg a) { return _mm256_slli_epi32(a, n); }
    template <int n>
    static reg srli32(reg a) { return _mm256_srli_epi32(a, n); }
    template <int n>
    static reg srai32(reg a) { return _mm256_srai_epi32(a, n); }
    static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg xor_(reg a, reg b) { return _mm256_xor_si256(a, b); }
};

// Sample k (0 red, 1 green, 2 blue) of sixteen pixels as 16-bit lanes:
// pixels 0-4 of each eight come from bytes 0-15, pixels 5-7 from bytes 8-23.
__m256i pick(__m256i low, __m256i high, char k)
{
    const char h = char(k + 7);
    const __m256i fromlow = _mm256_setr_epi8(k, -1, char(k + 3), -1, char(k + 6), -1, char(k + 9), -1, char(k + 12), -1,
                                             -1, -1, -1, -1, -1, -1, k, -1, char(k + 3), -1, char(k + 6), -1,
                                             char(k + 9), -1, char(k + 12), -1, -1, -1, -1, -1, -1, -1);
    const __m256i fromhigh = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, h, -1, char(h + 3), -1,
                                              char(h + 6), -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, h, -1,
                                              char(h + 3), -1, char(h + 6), -1);
    return _mm256_or_si256(_mm256_shuffle_epi8(low, fromlow), _mm256_shuffle_epi8(high, fromhigh));
}

// Red, green and blue of sixteen pixels, from 48 bytes.
void planes(const pixel* row, __m256i rgb[3])
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const __m256i low = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 24),
                                            reinterpret_cast<const __m128i*>(bytes));
    const __m256i high = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 32),
                                             reinterpret_cast<const __m128i*>(bytes + 8));
    for (int k = 0; k < 3; ++k)
        rgb[k] = pick(low, high, static_cast<char>(k));
}

}  // namespace

void rowpair_avx2(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    for (int col = 0; col < w2; col += 16) {
        __m256i above[3], below[3];
        planes(upper + col, above);
        planes(lower + col, below);

        const __m256i y = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(lumas<avx2>(above[0], above[1], above[2]), lumas<avx2>(below[0], below[1], below[2])), 0xd8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yupper + col), _mm256_castsi256_si128(y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ylower + col), _mm256_extracti128_si256(y, 1));

        __m256i us, vs;
        differences<avx2>(above, below, &us, &vs);
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(us, vs), _mm256_setzero_si256());
        // 32-bit words now: U0-3, V0-3, 0, 0 | U4-7, V4-7, 0, 0
        const __m256i ordered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + col / 2), _mm256_castsi256_si128(ordered));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + col / 2), _mm_srli_si128(_mm256_castsi256_si128(ordered), 8));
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
