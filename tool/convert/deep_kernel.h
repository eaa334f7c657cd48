// The fast kernel of frames above 8 bits, in doubles with no correction
// step. Each sample is floor(n / d) for an integer n >= 0 (the base and the
// half of nearest folded in) and d the divisor: 65536 M for luma, 4 x 65536
// M for the differences, so d < 2^34. It is computed as trunc((n + 1/2) x
// fl(1 / d)). Moving n by a half changes no floor, and puts t = (n + 1/2) /
// d at least 1 / (2d) > 2^-35 from every integer. Every numerator is an
// integer below 2^50 (t < 2^16 + 1: base + scale for luma, base + scale / 2
// for a difference, is at most 2^16 - 1/2, and d < 2^34), so n + 1/2 and each product and sum of weights and samples are exact, and
// the two roundings (the reciprocal's and the product's) leave the computed
// t within t x 2^-52 (1 + 2^-53) < 2^-35 of the true one: never across an
// integer. tests/deep_test.cpp checks the extreme numerators of every
// maxval. Maxval at most 255 (8-bit sources, the common case) takes a
// 32-bit path instead, twice the lanes (deepnarrow below). Included by the
// files that compile it, each in its own instruction set; plain loops over
// planes, which compilers vectorise.
#pragma once

#include <cstdint>
#include <cstring>

#include "deep.h"

namespace {

// Maxval at most 255 (8-bit sources), in 32-bit lanes: x, the weights
// applied to the samples (L for luma, D of the block sums for a
// difference), is an exact integer, |x| < 2^26. The sample is floor(n / d)
// with n = s x + k (k the base times d plus the half) and d at most 2^19 x
// 255 < 2^27. A float estimate t = a x + c (a = s / d, c = k / d, each
// rounded once) is within 2^-5 of n / d: |a x| <= 2^16 and c <= 2^16, and
// each of the at most five roundings (x, a, c, the product or fma, the sum)
// costs at most 2^-24 of a term below 2^16 + 1. So trunc(t) is the floor,
// one below or one above; the remainder n - trunc(t) d lies in -d..2d, well
// inside 32 bits, and is exact in wrapping 32-bit arithmetic, which sets
// the one step right.
struct deepnarrow {
    float a, c;
    uint32_t s, k;
    int32_t d;
};

inline deepnarrow narrowof(int64_t scale, int64_t base, int64_t divisor, bool nearest)
{
    const int64_t k = base * divisor + (nearest ? divisor / 2 : 0);
    return {static_cast<float>(static_cast<double>(scale) / static_cast<double>(divisor)),
            static_cast<float>(static_cast<double>(k) / static_cast<double>(divisor)), static_cast<uint32_t>(scale),
            static_cast<uint32_t>(k), static_cast<int32_t>(divisor)};
}

inline uint16_t narrowsample(const deepnarrow& n, int32_t x, int32_t top)
{
    int32_t q = static_cast<int32_t>(n.a * static_cast<float>(x) + n.c);
    const int32_t r = static_cast<int32_t>(n.s * static_cast<uint32_t>(x) + n.k -
                                           static_cast<uint32_t>(q) * static_cast<uint32_t>(n.d));
    q += (r >= n.d) - (r < 0);
    return static_cast<uint16_t>(q < top ? q : top);
}

struct deepconstants {
    double wy[3], yadd, yinv;         // luma: weights times the scale, n's constant and the half, 1 / d
    double wu[3], wv[3], cadd, cinv;  // the same for the differences, of block sums
    int32_t top;
    bool narrow;                  // maxval at most 255: the 32-bit path, with these
    int32_t iy[3], iu[3], iv[3];  // the weights (the differences' times times)
    deepnarrow ny, nc;
};

// times: how often the samples handed to the differences count in a
// block's sums (1 for four pixels, 2 for a pair, 4 for one pixel).
inline deepconstants constantsof(const deepfactors& f, int64_t times)
{
    deepconstants c{};
    for (int i = 0; i < 3; ++i) {
        c.wy[i] = static_cast<double>(f.yscale * f.wy[i]);
        c.wu[i] = static_cast<double>(times * f.cscale * f.wu[i]);
        c.wv[i] = static_cast<double>(times * f.cscale * f.wv[i]);
    }
    const auto added = [&f](int64_t base, int64_t divisor) {
        return static_cast<double>(base * divisor + (f.nearest ? divisor / 2 : 0)) + 0.5;
    };
    c.yadd = added(f.ybase, f.ydivisor);
    c.yinv = 1 / static_cast<double>(f.ydivisor);
    c.cadd = added(f.cbase, f.cdivisor);
    c.cinv = 1 / static_cast<double>(f.cdivisor);
    c.top = static_cast<int32_t>(f.top);
    c.narrow = f.ydivisor <= 65536 * 255;
    for (int i = 0; i < 3; ++i) {
        c.iy[i] = static_cast<int32_t>(f.wy[i]);
        c.iu[i] = static_cast<int32_t>(times * f.wu[i]);
        c.iv[i] = static_cast<int32_t>(times * f.wv[i]);
    }
    c.ny = narrowof(f.yscale, f.ybase, f.ydivisor, f.nearest);
    c.nc = narrowof(f.cscale, f.cbase, f.cdivisor, f.nearest);
    return c;
}

// The floor of t >= 0, capped at top.
inline uint16_t capped(double t, int32_t top)
{
    const int32_t q = static_cast<int32_t>(t);
    return static_cast<uint16_t>(q < top ? q : top);
}

inline void deeplumas(const deepconstants& c, deepsamples s, int n, uint16_t* y)
{
    if (c.narrow) {
        for (int i = 0; i < n; ++i)
            y[i] = narrowsample(c.ny, c.iy[0] * s.r[i] + c.iy[1] * s.g[i] + c.iy[2] * s.b[i], c.top);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const double l = c.wy[0] * s.r[i] + c.wy[1] * s.g[i] + c.wy[2] * s.b[i];
        y[i] = capped((l + c.yadd) * c.yinv, c.top);
    }
}

// A local run of n samples to its place: a full run at a constant size,
// which compiles to a few vector stores, not a string copy for every run.
template <int run>
inline void putrun(uint16_t* to, const uint16_t (&from)[run], int n)
{
    if (n == run)
        std::memcpy(to, from, sizeof from);
    else
        std::memcpy(to, from, sizeof(uint16_t) * static_cast<size_t>(n));
}

// The differences of count blocks whose sums sum(q, plane) gives, for
// plane 0, 1, 2 (red, green, blue), in runs through local rows: nothing can
// alias them, so compilers vectorise both loops.
template <typename sumfn>
inline void deepdifferences(const deepconstants& c, int count, uint16_t* u, uint16_t* v, sumfn sum)
{
    constexpr int run = 32;
    for (int first = 0; first < count; first += run) {
        const int n = count - first < run ? count - first : run;
        uint16_t d[2][run];
        if (c.narrow) {
            int32_t s[3][run];
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < n; ++i)
                    s[k][i] = sum(first + i, k);
            for (int i = 0; i < n; ++i) {
                d[0][i] = narrowsample(c.nc, c.iu[0] * s[0][i] + c.iu[1] * s[1][i] + c.iu[2] * s[2][i], c.top);
                d[1][i] = narrowsample(c.nc, c.iv[0] * s[0][i] + c.iv[1] * s[1][i] + c.iv[2] * s[2][i], c.top);
            }
            putrun(u + first, d[0], n);
            putrun(v + first, d[1], n);
            continue;
        }
        double s[3][run];
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < n; ++i)
                s[k][i] = sum(first + i, k);
        for (int i = 0; i < n; ++i) {
            d[0][i] = capped((c.wu[0] * s[0][i] + c.wu[1] * s[1][i] + c.wu[2] * s[2][i] + c.cadd) * c.cinv, c.top);
            d[1][i] = capped((c.wv[0] * s[0][i] + c.wv[1] * s[1][i] + c.wv[2] * s[2][i] + c.cadd) * c.cinv, c.top);
        }
        putrun(u + first, d[0], n);
        putrun(v + first, d[1], n);
    }
}

// 4:4:4: each pixel's luma and differences at once, its samples converted
// once, through local rows.
inline void deeppixels(const deepconstants& c, deepsamples s, int cols, uint16_t* y, uint16_t* u, uint16_t* v)
{
    constexpr int run = 32;
    for (int first = 0; first < cols; first += run) {
        const int n = cols - first < run ? cols - first : run;
        uint16_t out[3][run];
        if (c.narrow) {
            for (int i = 0; i < n; ++i) {
                const int32_t r = s.r[first + i], g = s.g[first + i], b = s.b[first + i];
                out[0][i] = narrowsample(c.ny, c.iy[0] * r + c.iy[1] * g + c.iy[2] * b, c.top);
                out[1][i] = narrowsample(c.nc, c.iu[0] * r + c.iu[1] * g + c.iu[2] * b, c.top);
                out[2][i] = narrowsample(c.nc, c.iv[0] * r + c.iv[1] * g + c.iv[2] * b, c.top);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                const double r = s.r[first + i], g = s.g[first + i], b = s.b[first + i];
                out[0][i] = capped((c.wy[0] * r + c.wy[1] * g + c.wy[2] * b + c.yadd) * c.yinv, c.top);
                out[1][i] = capped((c.wu[0] * r + c.wu[1] * g + c.wu[2] * b + c.cadd) * c.cinv, c.top);
                out[2][i] = capped((c.wv[0] * r + c.wv[1] * g + c.wv[2] * b + c.cadd) * c.cinv, c.top);
            }
        }
        putrun(y + first, out[0], n);
        putrun(u + first, out[1], n);
        putrun(v + first, out[2], n);
    }
}

inline const uint16_t* planeof(deepsamples s, int k)
{
    return k == 0 ? s.r : k == 1 ? s.g
                                 : s.b;
}

inline void deeprowpair(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* yupper,
                        uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    const deepconstants c = constantsof(f, 1);
    deeplumas(c, upper, w2, yupper);
    deeplumas(c, lower, w2, ylower);
    deepdifferences(c, w2 / 2, u, v, [upper, lower](int q, int k) {
        const uint16_t* above = planeof(upper, k);
        const uint16_t* below = planeof(lower, k);
        return int32_t{above[2 * q]} + above[2 * q + 1] + below[2 * q] + below[2 * q + 1];
    });
}

inline void deepline(const deepfactors& f, deepsamples row, int cols, int chroma, uint16_t* y, uint16_t* u,
                     uint16_t* v)
{
    if (chroma == 422) {
        const deepconstants c = constantsof(f, 2);
        deeplumas(c, row, cols & ~1, y);
        deepdifferences(c, cols / 2, u, v, [row](int q, int k) {
            const uint16_t* p = planeof(row, k);
            return int32_t{p[2 * q]} + p[2 * q + 1];
        });
        return;
    }
    const deepconstants c = constantsof(f, 4);
    if (chroma == 444)
        deeppixels(c, row, cols, y, u, v);
    else
        deeplumas(c, row, cols, y);
}

// The planes of a raw row of 8-bit pixels, each sample capped at cap.
inline void deepbytes(const unsigned char* __restrict in, int cols, unsigned char cap, uint16_t* __restrict planes)
{
    const size_t n = static_cast<size_t>(cols);
    for (size_t col = 0; col < n; ++col) {
        planes[col] = in[3 * col] < cap ? in[3 * col] : cap;
        planes[n + col] = in[3 * col + 1] < cap ? in[3 * col + 1] : cap;
        planes[2 * n + col] = in[3 * col + 2] < cap ? in[3 * col + 2] : cap;
    }
}

// The planes of a raw row of 16-bit pixels, most significant byte first,
// each sample capped at cap; the portable build, and the columns the x86
// builds' vectors leave over.
inline void deepwords(const unsigned char* __restrict in, int cols, uint16_t cap, uint16_t* __restrict planes)
{
    const size_t n = static_cast<size_t>(cols);
    for (size_t col = 0; col < n; ++col)
        for (size_t k = 0; k < 3; ++k) {
            const uint16_t s = static_cast<uint16_t>(in[6 * col + 2 * k] << 8 | in[6 * col + 2 * k + 1]);
            planes[k * n + col] = s < cap ? s : cap;
        }
}

}  // namespace
