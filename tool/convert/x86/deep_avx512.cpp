// The same kernel compiled for AVX-512 (with its fused multiply-adds), eight doubles a
// vector; chosen only where the processor has AVX-512. By hand: raw 16-bit
// rows spread into planes, and 4:2:0 and 4:4:4 above maxval 255.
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

// Above maxval 255, 16 outputs at a time: each sample (or block sum)
// widened once to doubles, and each output's numerator taken from them with
// fused multiply-adds, exact as the portable kernel's sums (deep_kernel.h),
// with its constants; maxval up to 255, other rows and the columns left
// over go to that kernel.
struct wideoutput {
    __m512d w[3], add, inv;
};

inline __m256i widesamples(const wideoutput& o, const __m512d s[2][3], __m512i top)
{
    __m512d t[2];
    for (int h = 0; h < 2; ++h)
        t[h] = _mm512_mul_pd(
            _mm512_fmadd_pd(o.w[0], s[h][0], _mm512_fmadd_pd(o.w[1], s[h][1], _mm512_fmadd_pd(o.w[2], s[h][2], o.add))),
            o.inv);
    const __m512i q = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(t[0])), _mm512_cvttpd_epi32(t[1]), 1);
    return _mm512_cvtepi32_epi16(_mm512_min_epi32(q, top));
}

struct wideoutputs {
    wideoutput y, u, v;
    __m512i top;
};

inline wideoutputs outputsof(const deepconstants& c)
{
    const auto output = [](const double w[3], double add, double inv) {
        return wideoutput{{_mm512_set1_pd(w[0]), _mm512_set1_pd(w[1]), _mm512_set1_pd(w[2])},
                          _mm512_set1_pd(add),
                          _mm512_set1_pd(inv)};
    };
    return {output(c.wy, c.yadd, c.yinv), output(c.wu, c.cadd, c.cinv), output(c.wv, c.cadd, c.cinv),
            _mm512_set1_epi32(c.top)};
}

// Sixteen 32-bit integers as two vectors of doubles.
inline void widened(__m512i x, __m512d s[2][3], int k)
{
    s[0][k] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(x));
    s[1][k] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(x, 1));
}

// The samples of 16 columns from col on, as doubles.
inline void samplesat(deepsamples row, int col, __m512d s[2][3])
{
    const uint16_t* const planes[3] = {row.r, row.g, row.b};
    for (int k = 0; k < 3; ++k)
        widened(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[k] + col))), s, k);
}

inline void store(uint16_t* to, __m256i x)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), x);
}

// 4:2:0 above maxval 255 the same way, 32 columns a step: the lumas of
// each row, and the sums of each 2x2 block taken in 32-bit integers, each
// pair of words of a row as the low and high half of one.
void rowpair(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* yupper, uint16_t* ylower,
             uint16_t* u, uint16_t* v)
{
    const deepconstants c = constantsof(f, 1);
    if (c.narrow) {
        deeprowpair(f, upper, lower, w2, yupper, ylower, u, v);
        return;
    }
    const wideoutputs o = outputsof(c);
    const __m512i low = _mm512_set1_epi32(0xffff);
    const uint16_t* const above[3] = {upper.r, upper.g, upper.b};
    const uint16_t* const below[3] = {lower.r, lower.g, lower.b};
    int col = 0;
    for (; col + 32 <= w2; col += 32) {
        __m512d s[2][3];
        for (int half = 0; half < 32; half += 16) {
            samplesat(upper, col + half, s);
            store(yupper + col + half, widesamples(o.y, s, o.top));
            samplesat(lower, col + half, s);
            store(ylower + col + half, widesamples(o.y, s, o.top));
        }
        for (int k = 0; k < 3; ++k) {
            const __m512i a = _mm512_loadu_si512(above[k] + col), b = _mm512_loadu_si512(below[k] + col);
            const __m512i sums = _mm512_add_epi32(
                _mm512_add_epi32(_mm512_and_si512(a, low), _mm512_srli_epi32(a, 16)),
                _mm512_add_epi32(_mm512_and_si512(b, low), _mm512_srli_epi32(b, 16)));
            widened(sums, s, k);
        }
        store(u + col / 2, widesamples(o.u, s, o.top));
        store(v + col / 2, widesamples(o.v, s, o.top));
    }
    if (col < w2)
        deeprowpair(f, {upper.r + col, upper.g + col, upper.b + col}, {lower.r + col, lower.g + col, lower.b + col},
                    w2 - col, yupper + col, ylower + col, u + col / 2, v + col / 2);
}

// 4:4:4, 16 pixels a step.
void line(const deepfactors& f, deepsamples row, int cols, int chroma, uint16_t* y, uint16_t* u, uint16_t* v)
{
    const deepconstants c = constantsof(f, 4);
    if (chroma != 444 || c.narrow) {
        deepline(f, row, cols, chroma, y, u, v);
        return;
    }
    const wideoutputs o = outputsof(c);
    int col = 0;
    for (; col + 16 <= cols; col += 16) {
        __m512d s[2][3];
        samplesat(row, col, s);
        store(y + col, widesamples(o.y, s, o.top));
        store(u + col, widesamples(o.u, s, o.top));
        store(v + col, widesamples(o.v, s, o.top));
    }
    if (col < cols)
        deeppixels(c, {row.r + col, row.g + col, row.b + col}, cols - col, y + col, u + col, v + col);
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

PM420_BUILD(deepfns, avx512) = {rowpair, line, deepbytes, words};
