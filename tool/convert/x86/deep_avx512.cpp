// The same kernel compiled for AVX-512 (with its fused multiply-adds), eight doubles a
// vector; chosen only where the processor has AVX-512. Raw 16-bit rows are
// spread into planes by hand, 32 pixels a step.
#include <immintrin.h>

#include <array>

#include "deep_kernel.h"
#include "isas.h"

#if defined(__GNUC__) && !defined(__clang__)
// gcc 12 warns about the deliberately undefined vectors inside its own
// AVX-512 headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// For plane k, the byte of the step's 192 input bytes (three vectors a, b,
// c) that each of the plane's 64 output bytes takes: sample i's low byte is
// the second of its word (6i + 2k + 1), its high byte the first. Those
// below 128 are picked from a and b, the rest from b and c (less 64).
struct wordpicks {
    std::array<unsigned char, 64> low, high;
    unsigned long long fromhigh;
};

constexpr wordpicks picksof(int k)
{
    wordpicks p{};
    for (int j = 0; j < 64; ++j) {
        const int at = 6 * (j / 2) + 2 * k + (j % 2 == 0 ? 1 : 0);
        p.low[static_cast<size_t>(j)] = static_cast<unsigned char>(at < 128 ? at : 0);
        p.high[static_cast<size_t>(j)] = static_cast<unsigned char>(at >= 128 ? at - 64 : 0);
        if (at >= 128)
            p.fromhigh |= 1ull << j;
    }
    return p;
}

constexpr wordpicks picks[3] = {picksof(0), picksof(1), picksof(2)};

// Two byte permutations a plane, which swap each word's bytes as they
// gather them.
void words(const unsigned char* in, int cols, uint16_t cap, uint16_t* planes)
{
    const size_t n = static_cast<size_t>(cols);
    __m512i low[3], high[3];
    __mmask64 fromhigh[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = _mm512_loadu_si512(picks[k].low.data());
        high[k] = _mm512_loadu_si512(picks[k].high.data());
        fromhigh[k] = _cvtu64_mask64(picks[k].fromhigh);
    }
    const __m512i top = _mm512_set1_epi16(static_cast<short>(cap));
    size_t col = 0;
    for (; col + 32 <= n; col += 32) {
        const unsigned char* at = in + 6 * col;
        const __m512i a = _mm512_loadu_si512(at), b = _mm512_loadu_si512(at + 64), c = _mm512_loadu_si512(at + 128);
        for (int k = 0; k < 3; ++k) {
            const __m512i first = _mm512_permutex2var_epi8(a, low[k], b);
            const __m512i second = _mm512_permutex2var_epi8(b, high[k], c);
            const __m512i s = _mm512_mask_blend_epi8(fromhigh[k], first, second);
            _mm512_storeu_si512(planes + static_cast<size_t>(k) * n + col, _mm512_min_epu16(s, top));
        }
    }
    if (col < n) {
        // The columns left over, into planes of their own width, then in place.
        const int rest = static_cast<int>(n - col);
        uint16_t tail[3 * 32];
        deepwords(in + 6 * col, rest, cap, tail);
        for (size_t k = 0; k < 3; ++k)
            std::memcpy(planes + k * n + col, tail + k * static_cast<size_t>(rest), sizeof(uint16_t) * (n - col));
    }
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

PM420_BUILD(deepfns, avx512) = {deeprowpair, deepline, deepbytes, words};
