#include "convert.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if PM420_AVX2
#include <immintrin.h>
#define TARGET_AVX2 __attribute__((target("avx2")))
#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#endif

void makescaletable(gray maxval, gray table[256])
{
    for (unsigned s = 0; s < 256; ++s) {
        const unsigned scaled = (s * 255 + maxval / 2) / maxval;
        table[s] = static_cast<gray>(scaled < 255 ? scaled : 255);
    }
}

// Weights of 0.299, 0.587, 0.114 (luma), -0.1687, -0.3313, 0.5 (blue
// difference) and 0.5, -0.4187, -0.0813 (red difference) with 16 fraction
// bits. The luma weights add up to 65535 and each difference's to 0, so gray
// has no colour difference at all.
static int32_t lumasum(const pixel& p)
{
    return 19595 * p.r + 38469 * p.g + 7471 * p.b;
}

static int32_t bluesum(const pixel& p)
{
    return -11056 * p.r - 21712 * p.g + 32768 * p.b;
}

static int32_t redsum(const pixel& p)
{
    return 32768 * p.r - 27440 * p.g - 5328 * p.b;
}

static gray luma(int32_t y)
{
    // 219 * y reaches 3659802075: unsigned 32-bit holds it, signed does not.
    // Dividing by 255 rounds down, as y is never negative.
    const uint32_t scaled = 219u * static_cast<uint32_t>(y) / 255u + (16u << 16);
    return static_cast<gray>(scaled >> 16);
}

static gray difference(int32_t sum)
{
    // The block average rounds toward minus infinity (>> keeps the sign), the
    // division by 255 toward zero, and the last shift toward minus infinity
    // again: a difference slightly below zero gives 127.
    const int32_t average = sum >> 2;
    const int32_t scaled = 224 * average / 255;
    return static_cast<gray>(128 + (scaled >> 16));
}

void blockconvert(const pixel& p0, const pixel& p1, const pixel& p2, const pixel& p3,
                  gray lumas[4], gray* u, gray* v)
{
    lumas[0] = luma(lumasum(p0));
    lumas[1] = luma(lumasum(p1));
    lumas[2] = luma(lumasum(p2));
    lumas[3] = luma(lumasum(p3));
    *u = difference(bluesum(p0) + bluesum(p1) + bluesum(p2) + bluesum(p3));
    *v = difference(redsum(p0) + redsum(p1) + redsum(p2) + redsum(p3));
}

void makegraylumatable(const gray scale[256], gray table[256])
{
    for (int g = 0; g < 256; ++g) {
        const pixel p{scale[g], scale[g], scale[g]};
        table[g] = luma(lumasum(p));
    }
}

void rowpairconvert(const pixel* upper, const pixel* lower, int w2,
                    gray* yupper, gray* ylower, gray* u, gray* v)
{
    for (int col = 0; col < w2; col += 2) {
        gray lumas[4];
        blockconvert(upper[col], upper[col + 1], lower[col], lower[col + 1], lumas, &u[col / 2], &v[col / 2]);
        yupper[col] = lumas[0];
        yupper[col + 1] = lumas[1];
        ylower[col] = lumas[2];
        ylower[col + 1] = lumas[3];
    }
}

// The portable fast kernel keeps to unsigned 32-bit lanes and loops that the
// compiler turns into vector code. Its divisions are rewritten as multiplications:
//  - luma: 16 + floor(219 y / 16711680), and floor(t / (65536 * 255)) is
//    floor(floor(t / 65536) / 255); for s below 65536, floor(s / 255) is
//    (s * 32897) >> 23.
//  - difference: with a = floor(sum / 4) and x = 224 |a|, the result is
//    128 + floor(x / 16711680) for a >= 0 and 128 - floor((x + 16711425) /
//    16711680) for a < 0, the second being the ceiling that truncation toward
//    zero followed by a floor shift gives.
// The tests compare both against the plain kernel on every input they can.
static inline uint32_t div16711680(uint32_t x)
{
    return ((x >> 16) * 32897u) >> 23;
}

static inline gray fastluma(uint32_t r, uint32_t g, uint32_t b)
{
    // 219 times the luma weights.
    return static_cast<gray>(16 + div16711680(4291305u * r + 8424711u * g + 1636149u * b));
}

static inline gray fastdifference(int32_t sum)
{
    const int32_t average = sum >> 2;
    const uint32_t negative = static_cast<uint32_t>(average >> 31);  // all ones below zero
    const uint32_t magnitude = (static_cast<uint32_t>(average) ^ negative) - negative;
    const uint32_t q = div16711680(224u * magnitude + (negative & 16711425u));
    return static_cast<gray>(128u + ((q ^ negative) - negative));
}

// Inlined into the portable kernel and, for the last columns of a row pair,
// into the AVX2 one.
__attribute__((always_inline)) static inline void rowpairbody(const pixel* upper, const pixel* lower, int w2,
                                                              gray* yupper, gray* ylower, gray* u, gray* v)
{
    for (int col = 0; col < w2; ++col)
        yupper[col] = fastluma(upper[col].r, upper[col].g, upper[col].b);
    for (int col = 0; col < w2; ++col)
        ylower[col] = fastluma(lower[col].r, lower[col].g, lower[col].b);
    for (int q = 0; q < w2 / 2; ++q) {
        const pixel* a = upper + 2 * q;
        const pixel* b = lower + 2 * q;
        const int32_t r = a[0].r + a[1].r + b[0].r + b[1].r;
        const int32_t g = a[0].g + a[1].g + b[0].g + b[1].g;
        const int32_t bl = a[0].b + a[1].b + b[0].b + b[1].b;
        u[q] = fastdifference(-11056 * r - 21712 * g + 32768 * bl);
        v[q] = fastdifference(32768 * r - 27440 * g - 5328 * bl);
    }
}

static void rowpairbaseline(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    rowpairbody(upper, lower, w2, yupper, ylower, u, v);
}

#if PM420_AVX2
// Sixteen columns of both rows at a time in 16-bit lanes, exact, with no
// 32-bit multiplication:
//  - luma: with 219 times the weights split as 65536 h + l, floor(219 y /
//    65536) is h . rgb + floor(l . rgb / 65536), and the second term is the
//    sum of the three high product halves plus the carries of the low ones.
//    That is at most 55845, so floor(f / 255) is (f + 1 + (f >> 8)) >> 8.
//  - differences: vertical sums fit 16 bits; multiply-add of neighbouring
//    lanes forms the block sums in 32 bits (32768 is a shift: it is no int16).
//    The ending is fastdifference's, with 224 m as 256 m - 32 m.

// Sample k (0 red, 1 green, 2 blue) of sixteen pixels as 16-bit lanes:
// pixels 0-4 of each eight come from bytes 0-15, pixels 5-7 from bytes 8-23.
TARGET_AVX2 static inline __m256i pick(__m256i low, __m256i high, char k)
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

TARGET_AVX2 static inline void planes16(const pixel* row, __m256i* r, __m256i* g, __m256i* b)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const __m256i low = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 24),
                                            reinterpret_cast<const __m128i*>(bytes));
    const __m256i high = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 32),
                                             reinterpret_cast<const __m128i*>(bytes + 8));
    *r = pick(low, high, 0);
    *g = pick(low, high, 1);
    *b = pick(low, high, 2);
}

TARGET_AVX2 static inline __m256i luma16(__m256i r, __m256i g, __m256i b)
{
    // 219 x (19595, 38469, 7471) = 65536 x (65, 128, 24) + (31465, 36103, 63285)
    const __m256i lowr = _mm256_mullo_epi16(r, _mm256_set1_epi16(31465));
    const __m256i lowg = _mm256_mullo_epi16(g, _mm256_set1_epi16(short(36103)));
    const __m256i lowb = _mm256_mullo_epi16(b, _mm256_set1_epi16(short(63285)));
    const __m256i sum1 = _mm256_add_epi16(lowr, lowg);
    const __m256i sum2 = _mm256_add_epi16(sum1, lowb);
    // All ones where an addition did not carry.
    const __m256i nocarry1 = _mm256_cmpeq_epi16(_mm256_max_epu16(sum1, lowr), sum1);
    const __m256i nocarry2 = _mm256_cmpeq_epi16(_mm256_max_epu16(sum2, sum1), sum2);
    __m256i f = _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(65)), _mm256_slli_epi16(g, 7));
    f = _mm256_add_epi16(f, _mm256_mullo_epi16(b, _mm256_set1_epi16(24)));
    f = _mm256_add_epi16(f, _mm256_mulhi_epu16(r, _mm256_set1_epi16(31465)));
    f = _mm256_add_epi16(f, _mm256_mulhi_epu16(g, _mm256_set1_epi16(short(36103))));
    f = _mm256_add_epi16(f, _mm256_mulhi_epu16(b, _mm256_set1_epi16(short(63285))));
    f = _mm256_add_epi16(f, _mm256_add_epi16(_mm256_set1_epi16(2), _mm256_add_epi16(nocarry1, nocarry2)));
    const __m256i q = _mm256_srli_epi16(_mm256_add_epi16(f, _mm256_add_epi16(_mm256_set1_epi16(1), _mm256_srli_epi16(f, 8))), 8);
    return _mm256_add_epi16(q, _mm256_set1_epi16(16));
}

TARGET_AVX2 static inline __m256i difference8(__m256i sum)
{
    const __m256i average = _mm256_srai_epi32(sum, 2);
    const __m256i negative = _mm256_srai_epi32(average, 31);
    const __m256i m = _mm256_abs_epi32(average);
    __m256i x = _mm256_sub_epi32(_mm256_slli_epi32(m, 8), _mm256_slli_epi32(m, 5));
    x = _mm256_add_epi32(x, _mm256_and_si256(negative, _mm256_set1_epi32(16711425)));
    const __m256i s = _mm256_srli_epi32(x, 16);
    const __m256i q = _mm256_srli_epi32(_mm256_add_epi32(s, _mm256_add_epi32(_mm256_set1_epi32(1), _mm256_srli_epi32(s, 8))), 8);
    return _mm256_add_epi32(_mm256_set1_epi32(128), _mm256_sub_epi32(_mm256_xor_si256(q, negative), negative));
}

TARGET_AVX2 static void rowpairavx2(const pixel* upper, const pixel* lower, int w2, gray* yupper,
                                                        gray* ylower, gray* u, gray* v)
{
    int col = 0;
    for (; col + 16 <= w2; col += 16) {
        __m256i ru, gu, bu, rl, gl, bl;
        planes16(upper + col, &ru, &gu, &bu);
        planes16(lower + col, &rl, &gl, &bl);

        const __m256i lumas = _mm256_permute4x64_epi64(_mm256_packus_epi16(luma16(ru, gu, bu), luma16(rl, gl, bl)), 0xd8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yupper + col), _mm256_castsi256_si128(lumas));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ylower + col), _mm256_extracti128_si256(lumas, 1));

        const __m256i rv = _mm256_add_epi16(ru, rl), gv = _mm256_add_epi16(gu, gl), bv = _mm256_add_epi16(bu, bl);
        const __m256i ones = _mm256_set1_epi16(1);
        const __m256i usum = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(rv, _mm256_set1_epi16(-11056)), _mm256_madd_epi16(gv, _mm256_set1_epi16(-21712))),
            _mm256_slli_epi32(_mm256_madd_epi16(bv, ones), 15));
        const __m256i vsum = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(gv, _mm256_set1_epi16(-27440)), _mm256_madd_epi16(bv, _mm256_set1_epi16(-5328))),
            _mm256_slli_epi32(_mm256_madd_epi16(rv, ones), 15));
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(difference8(usum), difference8(vsum)), _mm256_setzero_si256());
        // 32-bit words now: U0-3, V0-3, 0, 0 | U4-7, V4-7, 0, 0
        const __m256i ordered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + col / 2), _mm256_castsi256_si128(ordered));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + col / 2), _mm_srli_si128(_mm256_castsi256_si128(ordered), 8));
    }
    rowpairbody(upper + col, lower + col, w2 - col, yupper + col, ylower + col, u + col / 2, v + col / 2);
}

// The same steps on 32 columns at a time with AVX-512 (BW and VBMI), where comparisons
// give mask registers: the carries are added under masks.
#if defined(__GNUC__) && !defined(__clang__)
// gcc 12 warns about the deliberately undefined vectors inside its own
// AVX-512 headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Sample k (0 red, 1 green, 2 blue) of 32 pixels as 16-bit lanes, picked
// from the 96 bytes in two overlapping loads (bytes 0-63 and 32-95) by one
// byte permutation that zeroes the high bytes.
static constexpr auto pickindex = [] {
    std::array<std::array<unsigned char, 64>, 3> index{};
    for (size_t k = 0; k < 3; ++k)
        for (size_t i = 0; i < 32; ++i) {
            const size_t offset = 3 * i + k;
            index[k][2 * i] = static_cast<unsigned char>(offset < 64 ? offset : offset - 32 + 64);
        }
    return index;
}();

TARGET_AVX512 static inline __m512i pick512(__m512i low, __m512i high, size_t k)
{
    const __m512i index = _mm512_loadu_si512(pickindex[k].data());
    return _mm512_maskz_permutex2var_epi8(0x5555555555555555ull, low, index, high);
}

TARGET_AVX512 static inline void planes32(const pixel* row, __m512i* r, __m512i* g, __m512i* b)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const __m512i low = _mm512_loadu_si512(bytes);
    const __m512i high = _mm512_loadu_si512(bytes + 32);
    *r = pick512(low, high, 0);
    *g = pick512(low, high, 1);
    *b = pick512(low, high, 2);
}

TARGET_AVX512 static inline __m512i luma32(__m512i r, __m512i g, __m512i b)
{
    const __m512i lowr = _mm512_mullo_epi16(r, _mm512_set1_epi16(31465));
    const __m512i lowg = _mm512_mullo_epi16(g, _mm512_set1_epi16(short(36103)));
    const __m512i lowb = _mm512_mullo_epi16(b, _mm512_set1_epi16(short(63285)));
    const __m512i sum1 = _mm512_add_epi16(lowr, lowg);
    const __m512i sum2 = _mm512_add_epi16(sum1, lowb);
    __m512i f = _mm512_add_epi16(_mm512_mullo_epi16(r, _mm512_set1_epi16(65)), _mm512_slli_epi16(g, 7));
    f = _mm512_add_epi16(f, _mm512_mullo_epi16(b, _mm512_set1_epi16(24)));
    f = _mm512_add_epi16(f, _mm512_mulhi_epu16(r, _mm512_set1_epi16(31465)));
    f = _mm512_add_epi16(f, _mm512_mulhi_epu16(g, _mm512_set1_epi16(short(36103))));
    f = _mm512_add_epi16(f, _mm512_mulhi_epu16(b, _mm512_set1_epi16(short(63285))));
    const __m512i one = _mm512_set1_epi16(1);
    f = _mm512_mask_add_epi16(f, _mm512_cmplt_epu16_mask(sum1, lowr), f, one);
    f = _mm512_mask_add_epi16(f, _mm512_cmplt_epu16_mask(sum2, sum1), f, one);
    const __m512i q = _mm512_srli_epi16(_mm512_add_epi16(f, _mm512_add_epi16(one, _mm512_srli_epi16(f, 8))), 8);
    return _mm512_add_epi16(q, _mm512_set1_epi16(16));
}

TARGET_AVX512 static inline __m512i difference16(__m512i sum)
{
    const __m512i average = _mm512_srai_epi32(sum, 2);
    const __m512i negative = _mm512_srai_epi32(average, 31);
    const __m512i m = _mm512_abs_epi32(average);
    __m512i x = _mm512_sub_epi32(_mm512_slli_epi32(m, 8), _mm512_slli_epi32(m, 5));
    x = _mm512_add_epi32(x, _mm512_and_si512(negative, _mm512_set1_epi32(16711425)));
    const __m512i s = _mm512_srli_epi32(x, 16);
    const __m512i q = _mm512_srli_epi32(_mm512_add_epi32(s, _mm512_add_epi32(_mm512_set1_epi32(1), _mm512_srli_epi32(s, 8))), 8);
    return _mm512_add_epi32(_mm512_set1_epi32(128), _mm512_sub_epi32(_mm512_xor_si512(q, negative), negative));
}

TARGET_AVX512 static void rowpairavx512(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower,
                                       gray* u, gray* v)
{
    int col = 0;
    for (; col + 32 <= w2; col += 32) {
        __m512i ru, gu, bu, rl, gl, bl;
        planes32(upper + col, &ru, &gu, &bu);
        planes32(lower + col, &rl, &gl, &bl);

        // Per 128-bit lane: eight upper lumas, eight lower; then in order.
        const __m512i lumas = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                                       _mm512_packus_epi16(luma32(ru, gu, bu), luma32(rl, gl, bl)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(yupper + col), _mm512_castsi512_si256(lumas));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ylower + col), _mm512_extracti64x4_epi64(lumas, 1));

        const __m512i rv = _mm512_add_epi16(ru, rl), gv = _mm512_add_epi16(gu, gl), bv = _mm512_add_epi16(bu, bl);
        const __m512i ones = _mm512_set1_epi16(1);
        const __m512i usum = _mm512_add_epi32(
            _mm512_add_epi32(_mm512_madd_epi16(rv, _mm512_set1_epi16(-11056)), _mm512_madd_epi16(gv, _mm512_set1_epi16(-21712))),
            _mm512_slli_epi32(_mm512_madd_epi16(bv, ones), 15));
        const __m512i vsum = _mm512_add_epi32(
            _mm512_add_epi32(_mm512_madd_epi16(gv, _mm512_set1_epi16(-27440)), _mm512_madd_epi16(bv, _mm512_set1_epi16(-5328))),
            _mm512_slli_epi32(_mm512_madd_epi16(rv, ones), 15));
        const __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(difference16(usum), difference16(vsum)), _mm512_setzero_si512());
        // 32-bit words now, per 128-bit lane k: U of lane k, V of lane k, 0, 0
        const __m512i ordered = _mm512_permutexvar_epi32(
            _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 3, 6, 7, 10, 11, 14, 15), packed);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + col / 2), _mm512_castsi512_si128(ordered));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + col / 2), _mm512_extracti32x4_epi32(ordered, 1));
    }
    rowpairavx2(upper + col, lower + col, w2 - col, yupper + col, ylower + col, u + col / 2, v + col / 2);
}
#endif

std::span<rowpairkernel* const> rowpairfastkernels()
{
    static const auto chosen = [] {
        std::array<rowpairkernel*, 3> kernels{rowpairbaseline};
        size_t count = 1;
#if PM420_AVX2
        if (__builtin_cpu_supports("avx2"))
            kernels[count++] = rowpairavx2;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi"))
            kernels[count++] = rowpairavx512;
#endif
        return std::pair{kernels, count};
    }();
    return {chosen.first.data(), chosen.second};
}

void rowpairconvertfast(const pixel* upper, const pixel* lower, int w2,
                        gray* yupper, gray* ylower, gray* u, gray* v)
{
    static rowpairkernel* const kernel = rowpairfastkernels().back();
    kernel(upper, lower, w2, yupper, ylower, u, v);
}

static void lookup(const gray* in, int count, const gray table[256], gray* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = table[in[i]];
}

#if PM420_AVX2
// 64 lookups at a time: two 128-entry byte permutations, one for each half
// of the table, and the sample's top bit choosing between them.
TARGET_AVX512 static void lookupavx512(const gray* in, int count, const gray table[256], gray* out)
{
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    int i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i x = _mm512_loadu_si512(in + i);
        const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
        _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
    }
    lookup(in + i, count - i, table, out + i);
}
#endif

void grayrowpairconvert(const gray* upper, const gray* lower, int w2, const gray lumatable[256],
                        gray* yupper, gray* ylower, gray* u, gray* v)
{
#if PM420_AVX2
    static auto* const kernel = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                        __builtin_cpu_supports("avx512vbmi")
                                    ? lookupavx512
                                    : lookup;
#else
    static auto* const kernel = lookup;
#endif
    kernel(upper, w2, lumatable, yupper);
    kernel(lower, w2, lumatable, ylower);
    std::memset(u, 128, static_cast<size_t>(w2 / 2));
    std::memset(v, 128, static_cast<size_t>(w2 / 2));
}
