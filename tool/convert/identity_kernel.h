// The identity matrix's kernels: each plane is one channel of the row, each
// sample x of maxval M rescaled to base + floor((scale x + h) / M) (deep.h's
// luma fraction with L = 65536 x; h half of M for nearest, else 0).
//  - 8 bits, the row already scaled to 0..255: full range is the channel
//    itself; limited is 16 + floor((219 x + h) / 255), h 127 for nearest
//    (219 x is whole, so a half more or 127 more cross the same integers),
//    and below 65535 floor(f / 255) is (f + 1 + (f >> 8)) >> 8.
//  - above 8 bits: full range with M the depth's top is the samples as
//    read; otherwise a float estimate t = a x + c (a = scale / M, c = (base M
//    + h) / M, each rounded once) is within 2^-6 of the fraction (t < 2^16,
//    four roundings of at most 2^-24 of it), so trunc(t) is the floor, one
//    below or one above; the remainder scale x + base M + h - trunc(t) M lies
//    in -M..2M and is exact in wrapping 32-bit arithmetic, which sets the one
//    step right.
// Plain loops over one plane at a time, which compilers vectorise. Included
// by the files that compile it, each in its own instruction set.
#pragma once

#include <cstdint>
#include <cstring>

#include "identity.h"

namespace {

template <bool full, bool nearest>
inline gray identitylevel(uint32_t x)
{
    if (full)
        return static_cast<gray>(x);
    const uint32_t f = 219 * x + (nearest ? 127 : 0);
    return static_cast<gray>(16 + ((f + 1 + (f >> 8)) >> 8));
}

template <bool full, bool nearest>
void identityline(const pixel* __restrict row, int cols, gray* __restrict y, gray* __restrict u, gray* __restrict v)
{
    for (int i = 0; i < cols; ++i)
        y[i] = identitylevel<full, nearest>(row[i].g);
    for (int i = 0; i < cols; ++i)
        u[i] = identitylevel<full, nearest>(row[i].b);
    for (int i = 0; i < cols; ++i)
        v[i] = identitylevel<full, nearest>(row[i].r);
}

struct identityscale {
    float a, c;
    uint32_t s, k, m;
};

inline void identityplane(const identityscale& n, const uint16_t* __restrict in, int cols, uint16_t* __restrict out)
{
    for (int i = 0; i < cols; ++i) {
        const uint32_t x = in[i];
        const int32_t q = static_cast<int32_t>(n.a * static_cast<float>(x) + n.c);
        const int32_t r = static_cast<int32_t>(n.s * x + n.k - static_cast<uint32_t>(q) * n.m);
        out[i] = static_cast<uint16_t>(q + (r >= static_cast<int32_t>(n.m)) - (r < 0));
    }
}

void identitydeep(const deepfactors& f, deepsamples row, int cols, uint16_t* y, uint16_t* u, uint16_t* v)
{
    const int64_t m = f.ydivisor / 65536;
    const size_t bytes = sizeof(uint16_t) * static_cast<size_t>(cols);
    if (f.ybase == 0 && f.yscale == m) {
        std::memcpy(y, row.g, bytes);
        std::memcpy(u, row.b, bytes);
        std::memcpy(v, row.r, bytes);
        return;
    }
    const int64_t k = f.ybase * m + (f.nearest ? m / 2 : 0);
    const identityscale n = {static_cast<float>(static_cast<double>(f.yscale) / static_cast<double>(m)),
                             static_cast<float>(static_cast<double>(k) / static_cast<double>(m)),
                             static_cast<uint32_t>(f.yscale), static_cast<uint32_t>(k), static_cast<uint32_t>(m)};
    identityplane(n, row.g, cols, y);
    identityplane(n, row.b, cols, u);
    identityplane(n, row.r, cols, v);
}

}  // namespace

#define PM420_IDENTITY_KERNELS                                                                           \
    {                                                                                                    \
        {identityline<true, false>, identityline<false, false>, identityline<false, true>}, identitydeep \
    }
