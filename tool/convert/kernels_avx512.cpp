// The AVX-512 kernels (F, BW and VBMI): 32 columns of a row pair, or 64
// gray lookups, at a time. This file is compiled for those instruction sets
// and runs only where the processor has all three.
#include <immintrin.h>

#include "kernels.h"
#include "kernels_x86.h"

#if defined(__GNUC__) && !defined(__clang__)
// gcc 12 warns about the deliberately undefined vectors inside its own
// AVX-512 headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

struct avx512 {
    using reg = __m512i;
    static reg set16(int x) { return _mm512_set1_epi16(static_cast<short>(x)); }
    static reg set32(int x) { return _mm512_set1_epi32(x); }
    static reg add16(reg a, reg b) { return _mm512_add_epi16(a, b); }
    static reg mullo16(reg a, reg b) { return _mm512_mullo_epi16(a, b); }
    static reg mulhi16(reg a, reg b) { return _mm512_mulhi_epu16(a, b); }
    template <int n>
    static reg slli16(reg a) { return _mm512_slli_epi16(a, n); }
    template <int n>
    static reg srli16(reg a) { return _mm512_srli_epi16(a, n); }
    // f + 1 where sum = a + addend carried out of 16 bits, under a mask.
    static reg addcarry16(reg f, reg sum, reg addend)
    {
        return _mm512_mask_add_epi16(f, _mm512_cmplt_epu16_mask(sum, addend), f, set16(1));
    }
    static reg madd16(reg a, reg b) { return _mm512_madd_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm512_add_epi32(a, b); }
    static reg sub32(reg a, reg b) { return _mm512_sub_epi32(a, b); }
    static reg abs32(reg a) { return _mm512_abs_epi32(a); }
    template <int n>
    static reg slli32(reg a) { return _mm512_slli_epi32(a, n); }
    template <int n>
    static reg srli32(reg a) { return _mm512_srli_epi32(a, n); }
    template <int n>
    static reg srai32(reg a) { return _mm512_srai_epi32(a, n); }
    static reg and_(reg a, reg b) { return _mm512_and_si512(a, b); }
    static reg xor_(reg a, reg b) { return _mm512_xor_si512(a, b); }
};

// Sample k (0 red, 1 green, 2 blue) of 32 pixels as 16-bit lanes, picked
// from the 96 bytes in two overlapping loads (bytes 0-63 and 32-95) by one
// byte permutation that zeroes the high bytes.
struct pickindices {
    unsigned char index[3][64] = {};
    constexpr pickindices()
    {
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 32; ++i) {
                const int offset = 3 * i + k;
                index[k][2 * i] = static_cast<unsigned char>(offset < 64 ? offset : offset - 32 + 64);
            }
    }
};
constexpr pickindices pick;

// Red, green and blue of 32 pixels, from 96 bytes.
void planes(const pixel* row, __m512i rgb[3])
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const __m512i low = _mm512_loadu_si512(bytes);
    const __m512i high = _mm512_loadu_si512(bytes + 32);
    for (int k = 0; k < 3; ++k)
        rgb[k] = _mm512_maskz_permutex2var_epi8(0x5555555555555555ull, low, _mm512_loadu_si512(pick.index[k]), high);
}

}  // namespace

void rowpair_avx512(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    for (int col = 0; col < w2; col += 32) {
        __m512i above[3], below[3];
        planes(upper + col, above);
        planes(lower + col, below);

        // Per 128-bit lane: eight upper lumas, eight lower; then in order.
        const __m512i y = _mm512_permutexvar_epi64(
            _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
            _mm512_packus_epi16(lumas<avx512>(above[0], above[1], above[2]), lumas<avx512>(below[0], below[1], below[2])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(yupper + col), _mm512_castsi512_si256(y));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ylower + col), _mm512_extracti64x4_epi64(y, 1));

        __m512i us, vs;
        differences<avx512>(above, below, &us, &vs);
        const __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(us, vs), _mm512_setzero_si512());
        // 32-bit words now, per 128-bit lane k: U of lane k, V of lane k, 0, 0
        const __m512i ordered = _mm512_permutexvar_epi32(
            _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 3, 6, 7, 10, 11, 14, 15), packed);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + col / 2), _mm512_castsi512_si128(ordered));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + col / 2), _mm512_extracti32x4_epi32(ordered, 1));
    }
}

// Two 128-entry byte permutations, one for each half of the table, and the
// sample's top bit choosing between them.
void lookup_avx512(const gray* in, int count, const gray table[256], gray* out)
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
