// The fast left-sited differences, portable code written in runs of a fixed
// length that compilers turn into vector code; included by the files that
// compile it, each in its own instruction set.
//
// Depth 8: per column the sums of the two rows (at most 510), per
// difference column h = s[2j - 1] + 2 s[2j] + s[2j + 1] (at most 2040),
// then D = w . h, |D| at most 8 x 8355840 = 66846720, formed in 32-bit lanes
// that wrap: each numerator's true value lies in 0..2^32.
//  - pm420's own: a = D >> 3 (the floor of D / 8), then 128 + trunc(224 a /
//    255) >> 16, which for a < 0 is 128 - floor((224 |a| + 16711425) /
//    16711680), the ceiling that truncation and a floor shift give.
//  - limited: 224 D / (8 x 255 x 65536) is 28 D / 16711680, so the value is
//    floor((28 D + 128 x 16711680 + h) / 16711680), h being half the divisor
//    for nearest, the numerator between 275742720 and 4019159040.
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
            const uint32_t negative = static_cast<uint32_t>(average >> 31);  // all ones below zero
            const uint32_t magnitude = (static_cast<uint32_t>(average) ^ negative) - negative;
            const uint32_t q = sitediv16711680(224u * magnitude + (negative & 16711425u));
            return static_cast<gray>(128u + ((q ^ negative) - negative));
        }
        if (full) {
            const uint32_t q = t >> 19;
            return static_cast<gray>(q < 255 ? q : 255);
        }
        return static_cast<gray>(sitediv16711680(t));
    }

    // The n columns (even) from col on; left is the column before them, col
    // itself at the first column.
    template <int n>
    static void run(const pixel* upper, const pixel* lower, int left, gray* u, gray* v)
    {
        uint16_t s[3][n + 1];
        s[0][0] = static_cast<uint16_t>(upper[left].r + lower[left].r);
        s[1][0] = static_cast<uint16_t>(upper[left].g + lower[left].g);
        s[2][0] = static_cast<uint16_t>(upper[left].b + lower[left].b);
        for (int i = 0; i < n; ++i) {
            s[0][i + 1] = static_cast<uint16_t>(upper[i].r + lower[i].r);
            s[1][i + 1] = static_cast<uint16_t>(upper[i].g + lower[i].g);
            s[2][i + 1] = static_cast<uint16_t>(upper[i].b + lower[i].b);
        }
        uint16_t h[3][n / 2];
        for (int c = 0; c < 3; ++c)
            for (int q = 0; q < n / 2; ++q)
                h[c][q] = static_cast<uint16_t>(s[c][2 * q] + 2 * s[c][2 * q + 1] + s[c][2 * q + 2]);
        gray d[2][n / 2];
        for (int q = 0; q < n / 2; ++q) {
            const uint32_t r = h[0][q], g = h[1][q], b = h[2][q];
            d[0][q] = difference(ur * r + ug * g + ub * b + bias);
            d[1][q] = difference(vr * r + vg * g + vb * b + bias);
        }
        std::memcpy(u, d[0], n / 2);
        std::memcpy(v, d[1], n / 2);
    }

    // 32 columns at a time, the last ones two at a time.
    static void rowpair(const pixel* upper, const pixel* lower, int w2, gray* u, gray* v)
    {
        constexpr int step = 32;
        int col = 0;
        for (; col + step <= w2; col += step)
            run<step>(upper + col, lower + col, col > 0 ? -1 : 0, u + col / 2, v + col / 2);
        for (; col < w2; col += 2)
            run<2>(upper + col, lower + col, col > 0 ? -1 : 0, u + col / 2, v + col / 2);
    }
};

struct deepsitedconstants {
    double wu[3], wv[3];
    double scale, add, div, inv, top;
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
    return c;
}

// floor(n / d) for 0 <= n <= 2^52, the quotient below 2^31.
inline double sitedfloordivide(double n, double d, double inv)
{
    const double q = static_cast<double>(static_cast<int32_t>(n * inv));
    const double r = n - q * d;
    return q + static_cast<double>(r >= d) - static_cast<double>(r < 0);
}

template <int n>
void deepsitedrun(const deepsitedconstants& c, const widepixel* upper, const widepixel* lower, int left, uint16_t* u,
                  uint16_t* v)
{
    double s[3][n + 1];
    s[0][0] = upper[left].r + lower[left].r;
    s[1][0] = upper[left].g + lower[left].g;
    s[2][0] = upper[left].b + lower[left].b;
    for (int i = 0; i < n; ++i) {
        s[0][i + 1] = upper[i].r + lower[i].r;
        s[1][i + 1] = upper[i].g + lower[i].g;
        s[2][i + 1] = upper[i].b + lower[i].b;
    }
    uint16_t d[2][n / 2];
    for (int q = 0; q < n / 2; ++q) {
        const double r = s[0][2 * q] + 2 * s[0][2 * q + 1] + s[0][2 * q + 2];
        const double g = s[1][2 * q] + 2 * s[1][2 * q + 1] + s[1][2 * q + 2];
        const double b = s[2][2 * q] + 2 * s[2][2 * q + 1] + s[2][2 * q + 2];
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

// 16 columns at a time, the last ones two at a time.
inline void deepsitedrowpair(const deepfactors& f, const widepixel* upper, const widepixel* lower, int w2,
                             uint16_t* u, uint16_t* v)
{
    const deepsitedconstants c = deepsitedconstantsof(f);
    constexpr int step = 16;
    int col = 0;
    for (; col + step <= w2; col += step)
        deepsitedrun<step>(c, upper + col, lower + col, col > 0 ? -1 : 0, u + col / 2, v + col / 2);
    for (; col < w2; col += 2)
        deepsitedrun<2>(c, upper + col, lower + col, col > 0 ? -1 : 0, u + col / 2, v + col / 2);
}

}  // namespace

using sitedkernellist = sitedfn* const[variantcount];
extern sitedkernellist sitedkernels_c, sitedkernels_avx2;
deepsitedfn deepsited_c, deepsited_avx2;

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
