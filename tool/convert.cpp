#include "convert.h"

#include <cstdint>
#include <cstring>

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

// The fast kernel keeps to unsigned 32-bit lanes and loops that the compiler
// turns into vector code. Its divisions are rewritten as multiplications:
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

// Compiled twice, for the baseline instruction set and for AVX2.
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

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) static void rowpairavx2(const pixel* upper, const pixel* lower, int w2, gray* yupper,
                                                        gray* ylower, gray* u, gray* v)
{
    rowpairbody(upper, lower, w2, yupper, ylower, u, v);
}
#endif

void rowpairconvertfast(const pixel* upper, const pixel* lower, int w2,
                        gray* yupper, gray* ylower, gray* u, gray* v)
{
#if defined(__x86_64__) || defined(__i386__)
    static auto* const kernel = __builtin_cpu_supports("avx2") ? rowpairavx2 : rowpairbaseline;
#else
    static auto* const kernel = rowpairbaseline;
#endif
    kernel(upper, lower, w2, yupper, ylower, u, v);
}

void grayrowpairconvert(const gray* upper, const gray* lower, int w2, const gray lumatable[256],
                        gray* yupper, gray* ylower, gray* u, gray* v)
{
    for (int col = 0; col < w2; ++col)
        yupper[col] = lumatable[upper[col]];
    for (int col = 0; col < w2; ++col)
        ylower[col] = lumatable[lower[col]];
    std::memset(u, 128, static_cast<size_t>(w2 / 2));
    std::memset(v, 128, static_cast<size_t>(w2 / 2));
}
