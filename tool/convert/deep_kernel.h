// The fast kernel of frames above 8 bits, in doubles: every numerator is an
// integer below 2^52 and every divisor below 2^36, so both are exact. The
// quotient q = trunc(n x (1 / divisor)) is off by at most one, as the
// product's error is far below one, and r = n - q x divisor, exact too (q x
// divisor < 2^52), sets it right. The 128 and the half are folded into the
// numerator, so it is never negative and truncation is the floor. Written in
// runs of a fixed length that compilers turn into vector code; included by
// the files that compile it, each in its own instruction set.
#pragma once

#include <cstdint>

#include "deep.h"

namespace {

struct deepconstants {
    double wy[3], wu[3], wv[3];
    double yscale, yadd, ydiv, yinv, ybase;
    double cscale, cadd, cdiv, cinv, top;
};

inline deepconstants constantsof(const deepfactors& f)
{
    deepconstants c{};
    for (int i = 0; i < 3; ++i) {
        c.wy[i] = static_cast<double>(f.wy[i]);
        c.wu[i] = static_cast<double>(f.wu[i]);
        c.wv[i] = static_cast<double>(f.wv[i]);
    }
    // floor((2 s n + d) / (2 d)) for nearest.
    const double m = f.nearest ? 2 : 1;
    c.yscale = m * static_cast<double>(f.yscale);
    c.ydiv = m * static_cast<double>(f.ydivisor);
    c.yadd = f.nearest ? static_cast<double>(f.ydivisor) : 0;
    c.yinv = 1 / c.ydiv;
    c.ybase = static_cast<double>(f.ybase);
    c.cscale = m * static_cast<double>(f.cscale);
    c.cdiv = m * static_cast<double>(f.cdivisor);
    c.cadd = c.cdiv * static_cast<double>(f.cbase) + (f.nearest ? static_cast<double>(f.cdivisor) : 0);
    c.cinv = 1 / c.cdiv;
    c.top = static_cast<double>(f.top);
    return c;
}

// floor(n / d) for 0 <= n < 2^52, the quotient below 2^31.
inline double floordivide(double n, double d, double inv)
{
    const double q = static_cast<double>(static_cast<int32_t>(n * inv));
    const double r = n - q * d;
    return q + static_cast<double>(r >= d) - static_cast<double>(r < 0);
}

template <int n>
void deeprun(const deepconstants& c, const widepixel* upper, const widepixel* lower, uint16_t* yupper,
             uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    double r[2][n], g[2][n], b[2][n];
    for (int i = 0; i < n; ++i)
        r[0][i] = upper[i].r, g[0][i] = upper[i].g, b[0][i] = upper[i].b;
    for (int i = 0; i < n; ++i)
        r[1][i] = lower[i].r, g[1][i] = lower[i].g, b[1][i] = lower[i].b;
    uint16_t y[2][n];
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < n; ++i) {
            const double l = c.wy[0] * r[k][i] + c.wy[1] * g[k][i] + c.wy[2] * b[k][i];
            y[k][i] = static_cast<uint16_t>(
                static_cast<int32_t>(c.ybase + floordivide(c.yscale * l + c.yadd, c.ydiv, c.yinv)));
        }
    uint16_t d[2][n / 2];
    for (int q = 0; q < n / 2; ++q) {
        const double rs = r[0][2 * q] + r[0][2 * q + 1] + r[1][2 * q] + r[1][2 * q + 1];
        const double gs = g[0][2 * q] + g[0][2 * q + 1] + g[1][2 * q] + g[1][2 * q + 1];
        const double bs = b[0][2 * q] + b[0][2 * q + 1] + b[1][2 * q] + b[1][2 * q + 1];
        const double du = c.wu[0] * rs + c.wu[1] * gs + c.wu[2] * bs;
        const double dv = c.wv[0] * rs + c.wv[1] * gs + c.wv[2] * bs;
        const double qu = floordivide(c.cscale * du + c.cadd, c.cdiv, c.cinv);
        const double qv = floordivide(c.cscale * dv + c.cadd, c.cdiv, c.cinv);
        d[0][q] = static_cast<uint16_t>(static_cast<int32_t>(qu < c.top ? qu : c.top));
        d[1][q] = static_cast<uint16_t>(static_cast<int32_t>(qv < c.top ? qv : c.top));
    }
    for (int i = 0; i < n; ++i)
        yupper[i] = y[0][i], ylower[i] = y[1][i];
    for (int q = 0; q < n / 2; ++q)
        u[q] = d[0][q], v[q] = d[1][q];
}

// 16 columns at a time, the last ones two at a time.
inline void deeprowpair(const deepfactors& f, const widepixel* upper, const widepixel* lower, int w2,
                        uint16_t* yupper, uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    const deepconstants c = constantsof(f);
    constexpr int step = 16;
    int col = 0;
    for (; col + step <= w2; col += step)
        deeprun<step>(c, upper + col, lower + col, yupper + col, ylower + col, u + col / 2, v + col / 2);
    for (; col < w2; col += 2)
        deeprun<2>(c, upper + col, lower + col, yupper + col, ylower + col, u + col / 2, v + col / 2);
}

}  // namespace
