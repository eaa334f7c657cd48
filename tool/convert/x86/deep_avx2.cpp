// The same kernel compiled for AVX2, four doubles a vector; chosen only where
// the processor has AVX2. By hand: raw 16-bit rows spread into planes, and
// 4:2:0 and 4:4:4 above maxval 255.
#include <immintrin.h>

#include <array>

#include "deep_kernel.h"
#include "isas.h"

namespace {

// Each 128-bit lane of a step holds eight pixels, 48 bytes, as three
// vectors of 16. For plane k and vector v, the byte of v that each of the
// plane's 16 output bytes of a lane takes, or none (0x80): sample i's low
// byte is the second of its word (6i + 2k + 1), its high byte the first.
using wordshuffles = std::array<std::array<unsigned char, 16>, 3>;

constexpr wordshuffles shufflesof(int k)
{
    wordshuffles s{};
    for (int j = 0; j < 16; ++j) {
        const int at = 6 * (j / 2) + 2 * k + (j % 2 == 0 ? 1 : 0);
        for (int v = 0; v < 3; ++v)
            s[static_cast<size_t>(v)][static_cast<size_t>(j)] = static_cast<unsigned char>(at / 16 == v ? at % 16 : 0x80);
    }
    return s;
}

constexpr wordshuffles shuffles[3] = {shufflesof(0), shufflesof(1), shufflesof(2)};

__m256i lanes(const unsigned char* low, const unsigned char* high)
{
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high), reinterpret_cast<const __m128i*>(low));
}

// Three byte shuffles a plane, which swap each word's bytes as they gather
// them.
void words(const unsigned char* in, int cols, uint16_t cap, uint16_t* planes)
{
    const size_t n = static_cast<size_t>(cols);
    __m256i pick[3][3];
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 3; ++v)
            pick[k][v] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffles[k][static_cast<size_t>(v)].data())));
    const __m256i top = _mm256_set1_epi16(static_cast<short>(cap));
    size_t col = 0;
    for (; col + 16 <= n; col += 16) {
        const unsigned char* at = in + 6 * col;
        const __m256i a = lanes(at, at + 48), b = lanes(at + 16, at + 64), c = lanes(at + 32, at + 80);
        for (int k = 0; k < 3; ++k) {
            const __m256i s = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(a, pick[k][0]), _mm256_shuffle_epi8(b, pick[k][1])),
                _mm256_shuffle_epi8(c, pick[k][2]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + static_cast<size_t>(k) * n + col),
                                _mm256_min_epu16(s, top));
        }
    }
    if (col < n) {
        // The columns left over, into planes of their own width, then in place.
        const int rest = static_cast<int>(n - col);
        uint16_t tail[3 * 16];
        deepwords(in + 6 * col, rest, cap, tail);
        for (size_t k = 0; k < 3; ++k)
            std::memcpy(planes + k * n + col, tail + k * static_cast<size_t>(rest), sizeof(uint16_t) * (n - col));
    }
}

// Above maxval 255, 8 outputs at a time: each sample (or block sum)
// widened once to doubles, and each output's numerator taken from them,
// exact as the portable kernel's sums (deep_kernel.h), with its constants;
// maxval up to 255, other rows and the columns left over go to that kernel.
struct wideoutput {
    __m256d w[3], add, inv;
};

struct wideoutputs {
    wideoutput y, u, v;
    __m128i top;
};

inline wideoutputs outputsof(const deepconstants& c)
{
    const auto output = [](const double w[3], double add, double inv) {
        return wideoutput{{_mm256_set1_pd(w[0]), _mm256_set1_pd(w[1]), _mm256_set1_pd(w[2])},
                          _mm256_set1_pd(add),
                          _mm256_set1_pd(inv)};
    };
    return {output(c.wy, c.yadd, c.yinv), output(c.wu, c.cadd, c.cinv), output(c.wv, c.cadd, c.cinv),
            _mm_set1_epi32(c.top)};
}

inline __m128i widesamples(const wideoutput& o, const __m256d s[2][3], __m128i top)
{
    __m128i q[2];
    for (int h = 0; h < 2; ++h) {
        const __m256d n = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(o.w[0], s[h][0]), _mm256_mul_pd(o.w[1], s[h][1])),
            _mm256_add_pd(_mm256_mul_pd(o.w[2], s[h][2]), o.add));
        q[h] = _mm_min_epi32(_mm256_cvttpd_epi32(_mm256_mul_pd(n, o.inv)), top);
    }
    return _mm_packus_epi32(q[0], q[1]);
}

// Eight 32-bit integers as two vectors of doubles.
inline void widened(__m256i x, __m256d s[2][3], int k)
{
    s[0][k] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(x));
    s[1][k] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1));
}

// The samples of 8 columns from col on, as doubles.
inline void samplesat(deepsamples row, int col, __m256d s[2][3])
{
    const uint16_t* const planes[3] = {row.r, row.g, row.b};
    for (int k = 0; k < 3; ++k)
        widened(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[k] + col))), s, k);
}

inline void store(uint16_t* to, __m128i x)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), x);
}

// Lumas of nonnegative weights adding up to at most 65536 take their
// weighted sums in 32-bit integers: below 2^32, exact as unsigned words,
// and less 2^31 a signed one, which converts to a double exactly. The
// numerator is then scale times that, plus scale x 2^31 and the constant
// (all below 2^52 and multiples of 1/2: exact), times 1 / d as before, so
// each luma is the portable kernel's; half the floating-point work, which
// is what limits this build (it has no fused multiply-add).
struct widelumas {
    __m256i w[3];
    __m256d scale, add, inv;
    bool integer;
};

inline widelumas lumasof(const deepfactors& f, const deepconstants& c)
{
    widelumas l{};
    l.integer = f.wy[0] >= 0 && f.wy[1] >= 0 && f.wy[2] >= 0 && f.wy[0] + f.wy[1] + f.wy[2] <= 65536;
    for (int k = 0; k < 3; ++k)
        l.w[k] = _mm256_set1_epi32(c.iy[k]);
    l.scale = _mm256_set1_pd(static_cast<double>(f.yscale));
    l.add = _mm256_set1_pd(c.yadd + static_cast<double>(f.yscale) * 2147483648.0);
    l.inv = _mm256_set1_pd(c.yinv);
    return l;
}

// The lumas of 8 columns from col on, by integer sums where they hold.
inline __m128i lumasat(const widelumas& l, const wideoutputs& o, deepsamples row, int col)
{
    if (!l.integer) {
        __m256d s[2][3];
        samplesat(row, col, s);
        return widesamples(o.y, s, o.top);
    }
    const uint16_t* const planes[3] = {row.r, row.g, row.b};
    __m256i x[3];
    for (int k = 0; k < 3; ++k)
        x[k] = _mm256_mullo_epi32(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[k] + col))), l.w[k]);
    const __m256i sum = _mm256_xor_si256(_mm256_add_epi32(_mm256_add_epi32(x[0], x[1]), x[2]),
                                         _mm256_set1_epi32(static_cast<int>(0x80000000u)));
    __m128i q[2];
    for (int h = 0; h < 2; ++h) {
        const __m256d d = _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(sum, 1) : _mm256_castsi256_si128(sum));
        const __m256d t = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(d, l.scale), l.add), l.inv);
        q[h] = _mm_min_epi32(_mm256_cvttpd_epi32(t), o.top);
    }
    return _mm_packus_epi32(q[0], q[1]);
}

// 4:2:0, 16 columns a step: the lumas of each row, and the sums of each 2x2
// block taken in 32-bit integers, each pair of words of a row as the low
// and high half of one.
void rowpair(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* yupper, uint16_t* ylower,
             uint16_t* u, uint16_t* v)
{
    const deepconstants c = constantsof(f, 1);
    if (c.narrow) {
        deeprowpair(f, upper, lower, w2, yupper, ylower, u, v);
        return;
    }
    const wideoutputs o = outputsof(c);
    const widelumas l = lumasof(f, c);
    const __m256i low = _mm256_set1_epi32(0xffff);
    const uint16_t* const above[3] = {upper.r, upper.g, upper.b};
    const uint16_t* const below[3] = {lower.r, lower.g, lower.b};
    int col = 0;
    for (; col + 16 <= w2; col += 16) {
        __m256d s[2][3];
        for (int half = 0; half < 16; half += 8) {
            store(yupper + col + half, lumasat(l, o, upper, col + half));
            store(ylower + col + half, lumasat(l, o, lower, col + half));
        }
        for (int k = 0; k < 3; ++k) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above[k] + col));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below[k] + col));
            const __m256i sums = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_and_si256(a, low), _mm256_srli_epi32(a, 16)),
                _mm256_add_epi32(_mm256_and_si256(b, low), _mm256_srli_epi32(b, 16)));
            widened(sums, s, k);
        }
        store(u + col / 2, widesamples(o.u, s, o.top));
        store(v + col / 2, widesamples(o.v, s, o.top));
    }
    if (col < w2)
        deeprowpair(f, {upper.r + col, upper.g + col, upper.b + col}, {lower.r + col, lower.g + col, lower.b + col},
                    w2 - col, yupper + col, ylower + col, u + col / 2, v + col / 2);
}

// 4:4:4, 8 pixels a step.
void line(const deepfactors& f, deepsamples row, int cols, int chroma, uint16_t* y, uint16_t* u, uint16_t* v)
{
    const deepconstants c = constantsof(f, 4);
    if (chroma != 444 || c.narrow) {
        deepline(f, row, cols, chroma, y, u, v);
        return;
    }
    const wideoutputs o = outputsof(c);
    int col = 0;
    for (; col + 8 <= cols; col += 8) {
        __m256d s[2][3];
        samplesat(row, col, s);
        store(y + col, widesamples(o.y, s, o.top));
        store(u + col, widesamples(o.u, s, o.top));
        store(v + col, widesamples(o.v, s, o.top));
    }
    if (col < cols)
        deeppixels(c, {row.r + col, row.g + col, row.b + col}, cols - col, y + col, u + col, v + col);
}

}  // namespace

PM420_BUILD(deepfns, avx2) = {rowpair, line, deepbytes, words};
