// The fast left-sited differences, portable code written in runs of a fixed
// length that compilers turn into vector code; included by the files that
// compile it, each in its own instruction set.
//
// Depth 8: per difference column h = s[2j - 1] + 2 s[2j] + s[2j + 1], s
// being a column's sum over the rows (at most 2040 in all),
// then D = w . h, |D| at most 8 x 8355840 = 66846720, formed in 32-bit lanes
// that wrap: each numerator's true value lies in 0..2^32.
//  - pm420's own: a = D >> 3 (the floor of D / 8), then 128 + trunc(224 a /
//    255) >> 16. For a >= 0 that is floor((224 a + 128 x 16711680) /
//    16711680); for a < 0 it is 128 - ceil(floor(224 |a| / 255) / 65536),
//    and that ceiling is the least k with 16711680 k >= 224 |a| - 254, so
//    the value is floor((224 a + 254 + 128 x 16711680) / 16711680). The
//    numerator lies between 267386880 and 4010803200 either way.
//  - limited: 224 D / (8 x 255 x 65536) is 28 D / 16711680, so the value is
//    floor((28 D + 128 x 16711680 + h) / 16711680), h being half the divisor
//    for nearest, the numerator between 267386880 and 4019159040.
//  - full: floor((D + 128 x 2^19 + h) / 2^19), h = 2^18 for nearest, capped
//    at 255.
// floor(t / 16711680) is floor(floor(t / 65536) / 255), and below 65536
// floor(s / 255) is (s x 32897) >> 23: the factor exceeds 2^23 / 255 by 127 /
// (255 x 2^23), which adds less than 0.004 to a fraction of at most 254 /
// 255.
//
// Above 8 bits, in doubles, every value an exact integer: D below 2^35 in
// size, the numerator s D + base x divisor + h at most 2^52, the quotient
// trunc(n x (1 / divisor)) off by at most one and set right by the exact
// remainder n - q x divisor.
#pragma once

#include <cstdint>
#include <cstring>

#include "deep_kernel.h"
#include "siting.h"
#include "variants_kernel.h"

namespace {

inline uint32_t sitediv16711680(uint32_t x)
{
    return ((x >> 16) * 32897u) >> 23;
}

template <const variantweights& w, bool own, bool full, bool nearest>
struct sitedspace {
    static constexpr int32_t m = own || full ? 1 : 28;
    static constexpr uint32_t ur = static_cast<uint32_t>(m * (own ? -11056 : w.u[0]));
    static constexpr uint32_t ug = static_cast<uint32_t>(m * (own ? -21712 : w.u[1]));
    static constexpr uint32_t ub = static_cast<uint32_t>(m * (own ? 32768 : w.u[2]));
    static constexpr uint32_t vr = static_cast<uint32_t>(m * (own ? 32768 : w.v[0]));
    static constexpr uint32_t vg = static_cast<uint32_t>(m * (own ? -27440 : w.v[1]));
    static constexpr uint32_t vb = static_cast<uint32_t>(m * (own ? -5328 : w.v[2]));
    static constexpr uint32_t bias = own    ? 0u
                                     : full ? (128u << 19) + (nearest ? 1u << 18 : 0u)
                                            : 128u * 16711680u + (nearest ? 8355840u : 0u);

    static gray difference(uint32_t t)
    {
        if (own) {
            const int32_t average = static_cast<int32_t>(t) >> 3;
            const uint32_t below = static_cast<uint32_t>(average >> 31) & 254u;
            return static_cast<gray>(sitediv16711680(224u * static_cast<uint32_t>(average) + 128u * 16711680u + below));
        }
        if (full) {
            const uint32_t q = t >> 19;
            return static_cast<gray>(q < 255 ? q : 255);
        }
        return static_cast<gray>(sitediv16711680(t));
    }

    // n columns (even) from upper + 2 and lower + 2 on: the rows start at
    // the left neighbour's left neighbour of the first column, so n + 2
    // columns are read. Per column the sum of the two rows (at most 510),
    // then per difference the block of its own two columns (an even pair of
    // those sums) plus the block of the column before and its own (an odd
    // pair).
    template <int n>
    static void run(const pixel* upper, const pixel* lower, gray* u, gray* v)
    {
        constexpr int m = n + 2;
        uint8_t r[2][m], g[2][m], b[2][m];
        for (int i = 0; i < m; ++i)
            r[0][i] = upper[i].r, g[0][i] = upper[i].g, b[0][i] = upper[i].b;
        for (int i = 0; i < m; ++i)
            r[1][i] = lower[i].r, g[1][i] = lower[i].g, b[1][i] = lower[i].b;
        uint16_t vs[3][m];
        for (int i = 0; i < m; ++i) {
            vs[0][i] = static_cast<uint16_t>(r[0][i] + r[1][i]);
            vs[1][i] = static_cast<uint16_t>(g[0][i] + g[1][i]);
            vs[2][i] = static_cast<uint16_t>(b[0][i] + b[1][i]);
        }
        // Two neighbouring sums read as one 32-bit word are added as its
        // halves, which in either byte order are the two: contiguous loops,
        // where pairs taken apart by index leave the compiler extracting
        // lanes one by one.
        uint32_t even[3][n / 2], odd[3][n / 2];
        for (int c = 0; c < 3; ++c) {
            std::memcpy(even[c], vs[c] + 2, sizeof even[c]);
            std::memcpy(odd[c], vs[c] + 1, sizeof odd[c]);
        }
        uint32_t h[3][n / 2];
        for (int c = 0; c < 3; ++c)
            for (int q = 0; q < n / 2; ++q)
                h[c][q] = (even[c][q] & 0xffff) + (even[c][q] >> 16) + (odd[c][q] & 0xffff) + (odd[c][q] >> 16);
        gray d[2][n / 2];
        for (int q = 0; q < n / 2; ++q) {
            d[0][q] = difference(ur * h[0][q] + ug * h[1][q] + ub * h[2][q] + bias);
            d[1][q] = difference(vr * h[0][q] + vg * h[1][q] + vb * h[2][q] + bias);
        }
        std::memcpy(u, d[0], n / 2);
        std::memcpy(v, d[1], n / 2);
    }

    // The first run from a copy that puts the first column before itself,
    // its own left neighbour; then 32 columns at a time, the last ones two at
    // a time.
    static void rowpair(const pixel* upper, const pixel* lower, int w2, gray* u, gray* v)
    {
        constexpr int step = 32;
        const int first = w2 >= step ? step : 2;
        if (w2 < 2)
            return;
        pixel copy[2][step + 2];
        for (int r = 0; r < 2; ++r) {
            const pixel* row = r ? lower : upper;
            copy[r][0] = copy[r][1] = row[0];
            std::memcpy(copy[r] + 2, row, sizeof(pixel) * static_cast<size_t>(first));
        }
        if (first == step)
            run<step>(copy[0], copy[1], u, v);
        else
            run<2>(copy[0], copy[1], u, v);
        int col = first;
        for (; col + step <= w2; col += step)
            run<step>(upper + col - 2, lower + col - 2, u + col / 2, v + col / 2);
        for (; col < w2; col += 2)
            run<2>(upper + col - 2, lower + col - 2, u + col / 2, v + col / 2);
    }
};

struct deepsitedconstants {
    double wu[3], wv[3];
    double scale, add, div, inv, top;
    bool narrow;  // maxval at most 255: deep_kernel.h's 32-bit path, |D| < 2^18 x 255 and the divisor 2^19 M
    int32_t iu[3], iv[3];
    deepnarrow n;
};

inline deepsitedconstants deepsitedconstantsof(const deepfactors& f)
{
    deepsitedconstants c{};
    for (int i = 0; i < 3; ++i) {
        c.wu[i] = static_cast<double>(f.wu[i]);
        c.wv[i] = static_cast<double>(f.wv[i]);
    }
    // floor((2 s D + divisor) / (2 divisor)) for nearest; the divisor is 8 x
    // 65536 M, F being 8 for a row pair.
    const double m = f.nearest ? 2 : 1, divisor = 8 * static_cast<double>(f.ydivisor);
    c.scale = m * static_cast<double>(f.cscale);
    c.div = m * divisor;
    c.add = c.div * static_cast<double>(f.cbase) + (f.nearest ? divisor : 0);
    c.inv = 1 / c.div;
    c.top = static_cast<double>(f.top);
    c.narrow = f.ydivisor <= 65536 * 255;
    for (int i = 0; i < 3; ++i)
        c.iu[i] = static_cast<int32_t>(f.wu[i]), c.iv[i] = static_cast<int32_t>(f.wv[i]);
    c.n = narrowof(f.cscale, f.cbase, 8 * f.ydivisor, f.nearest);
    return c;
}

// floor(n / d) for 0 <= n <= 2^52, the quotient below 2^31.
inline double sitedfloordivide(double n, double d, double inv)
{
    const double q = static_cast<double>(static_cast<int32_t>(n * inv));
    const double r = n - q * d;
    return q + static_cast<double>(r >= d) - static_cast<double>(r < 0);
}

// As the 8-bit run: n + 2 columns from the one before the first's left
// neighbour, the sums of the rows and the pairs of them in 32-bit integers
// (at most 4 x 65535), read two at a time as 64-bit words.
// The 32-bit path's differences of count columns of taps: the constants in
// locals and u and v in loops of their own, as compilers vectorise them
// (not a loop of a known count writing both).
inline void deepsitednarrow(const deepsitedconstants& c, const int32_t* hr, const int32_t* hg, const int32_t* hb,
                            int count, uint16_t* u, uint16_t* v)
{
    const int32_t top = static_cast<int32_t>(c.top);
    const deepnarrow k = c.n;
    const int32_t u0 = c.iu[0], u1 = c.iu[1], u2 = c.iu[2], v0 = c.iv[0], v1 = c.iv[1], v2 = c.iv[2];
    for (int q = 0; q < count; ++q)
        u[q] = narrowsample(k, u0 * hr[q] + u1 * hg[q] + u2 * hb[q], top);
    for (int q = 0; q < count; ++q)
        v[q] = narrowsample(k, v0 * hr[q] + v1 * hg[q] + v2 * hb[q], top);
}

template <int n>
void deepsitedrun(const deepsitedconstants& c, deepsamples upper, deepsamples lower, uint16_t* u, uint16_t* v)
{
    constexpr int m = n + 2;
    uint32_t vs[3][m];
    for (int i = 0; i < m; ++i) {
        vs[0][i] = static_cast<uint32_t>(upper.r[i] + lower.r[i]);
        vs[1][i] = static_cast<uint32_t>(upper.g[i] + lower.g[i]);
        vs[2][i] = static_cast<uint32_t>(upper.b[i] + lower.b[i]);
    }
    uint64_t even[3][n / 2], odd[3][n / 2];
    for (int k = 0; k < 3; ++k) {
        std::memcpy(even[k], vs[k] + 2, sizeof even[k]);
        std::memcpy(odd[k], vs[k] + 1, sizeof odd[k]);
    }
    int32_t h[3][n / 2];
    for (int k = 0; k < 3; ++k)
        for (int q = 0; q < n / 2; ++q)
            h[k][q] = static_cast<int32_t>((even[k][q] & 0xffffffff) + (even[k][q] >> 32) + (odd[k][q] & 0xffffffff) +
                                           (odd[k][q] >> 32));
    uint16_t d[2][n / 2];
    if (c.narrow) {
        deepsitednarrow(c, h[0], h[1], h[2], n / 2, u, v);
        return;
    }
    for (int q = 0; q < n / 2; ++q) {
        const double r = h[0][q], g = h[1][q], b = h[2][q];
        const double du = c.wu[0] * r + c.wu[1] * g + c.wu[2] * b;
        const double dv = c.wv[0] * r + c.wv[1] * g + c.wv[2] * b;
        const double qu = sitedfloordivide(c.scale * du + c.add, c.div, c.inv);
        const double qv = sitedfloordivide(c.scale * dv + c.add, c.div, c.inv);
        d[0][q] = static_cast<uint16_t>(static_cast<int32_t>(qu < c.top ? qu : c.top));
        d[1][q] = static_cast<uint16_t>(static_cast<int32_t>(qv < c.top ? qv : c.top));
    }
    std::memcpy(u, d[0], sizeof d[0]);
    std::memcpy(v, d[1], sizeof d[1]);
}

// The first run from a copy, as at 8 bits, then 64 columns at a time, the
// last ones two at a time.
inline deepsamples deepsitedfrom(deepsamples row, int col)
{
    return {row.r + col, row.g + col, row.b + col};
}

inline void deepsitedrowpair(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* u,
                             uint16_t* v)
{
    constexpr int step = 64;
    const int first = w2 >= step ? step : 2;
    if (w2 < 2)
        return;
    const deepsitedconstants c = deepsitedconstantsof(f);
    uint16_t copy[2][3][step + 2];
    deepsamples copied[2];
    for (int r = 0; r < 2; ++r) {
        const deepsamples row = r ? lower : upper;
        const uint16_t* planes[3] = {row.r, row.g, row.b};
        for (int k = 0; k < 3; ++k) {
            copy[r][k][0] = copy[r][k][1] = planes[k][0];
            std::memcpy(copy[r][k] + 2, planes[k], sizeof(uint16_t) * static_cast<size_t>(first));
        }
        copied[r] = {copy[r][0], copy[r][1], copy[r][2]};
    }
    if (first == step)
        deepsitedrun<step>(c, copied[0], copied[1], u, v);
    else
        deepsitedrun<2>(c, copied[0], copied[1], u, v);
    int col = first;
    for (; col + step <= w2; col += step)
        deepsitedrun<step>(c, deepsitedfrom(upper, col - 2), deepsitedfrom(lower, col - 2), u + col / 2, v + col / 2);
    for (; col < w2; col += 2)
        deepsitedrun<2>(c, deepsitedfrom(upper, col - 2), deepsitedfrom(lower, col - 2), u + col / 2, v + col / 2);
}

}  // namespace

static_assert(variantcount == 12, "a sited kernel for every colour space");

#define PM420_SITED_KERNELS                                          \
    {                                                                \
        sitedspace<bt601weights, true, false, false>::rowpair,       \
            sitedspace<bt601weights, false, false, true>::rowpair,   \
            sitedspace<bt601weights, false, true, false>::rowpair,   \
            sitedspace<bt601weights, false, true, true>::rowpair,    \
            sitedspace<bt709weights, false, false, false>::rowpair,  \
            sitedspace<bt709weights, false, false, true>::rowpair,   \
            sitedspace<bt709weights, false, true, false>::rowpair,   \
            sitedspace<bt709weights, false, true, true>::rowpair,    \
            sitedspace<bt2020weights, false, false, false>::rowpair, \
            sitedspace<bt2020weights, false, false, true>::rowpair,  \
            sitedspace<bt2020weights, false, true, false>::rowpair,  \
            sitedspace<bt2020weights, false, true, true>::rowpair    \
    }
