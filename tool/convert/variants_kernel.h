// The weights of the eleven colour spaces beside pm420's own, and their
// row-pair kernel: portable code in unsigned 32-bit lanes, written in runs of
// 16 columns whose fixed length lets the compiler turn every loop into vector
// code. Included for the weights by the references, and by the files that
// compile the kernel, each in its own instruction set.
#pragma once

#include <cstdint>
#include <cstring>

#include "isa.h"
#include "kernels.h"
#include "pm.h"

// Weights with 16 fraction bits. Luma: Kr and Kb times 65536 rounded to
// nearest, and green the rest of 65536, so that gray (s, s, s) weighs exactly
// 65536 s. Blue difference (B - Y) / (2 (1 - Kb)): blue 32768, red -Kr / (2 (1
// - Kb)) times 65536 rounded, green the rest of -32768; red difference (R - Y)
// / (2 (1 - Kr)) alike with blue rounded. Each difference's weights add up to
// 0, so gray has none. Each green weight of BT.601 and BT.709 is also its
// own value rounded; BT.2020's luma green, 44434, is one above its own
// 44433.408, the price of gray weighing exactly 65536 s.
struct variantweights {
    int32_t y[3], u[3], v[3];  // red, green, blue
};
// BT.601, Kr 0.299, Kb 0.114: 19595.264, 7471.104; -11058.275; -5328.890.
inline constexpr variantweights bt601weights = {{19595, 38470, 7471}, {-11058, -21710, 32768}, {32768, -27439, -5329}};
// BT.709, Kr 0.2126, Kb 0.0722: 13933.370, 4731.699; -7508.598; -3004.635.
inline constexpr variantweights bt709weights = {{13933, 46871, 4732}, {-7509, -25259, 32768}, {32768, -29763, -3005}};
// BT.2020 (non-constant luminance), Kr 0.2627, Kb 0.0593: 17216.307,
// 3886.285; -9150.796; -2635.484.
inline constexpr variantweights bt2020weights = {{17216, 44434, 3886}, {-9151, -23617, 32768}, {32768, -30133, -2635}};

// The kernel of the weights w, limited or full range, rounding down or to
// nearest. Each sample is one exact fraction rounded once, h being 0 for
// floor and half the divisor for nearest (a half rounds up):
//  - limited luma: 16 + floor((219 L + h) / 16711680), L = w.y . rgb, at
//    most 16711680; full luma: floor((L + h) / 65536).
//  - limited difference: with D the block's sum of w.u . rgb (or w.v), |D|
//    at most 33423360, 128 + floor((224 D + 4h) / 66846720), which is floor((56
//    D + 128 x 16711680 + h) / 16711680), that numerator between 267386880
//    and 4019159040; full: floor((D + 128 x 262144 + h) / 262144), capped at
//    255, since four pixels of pure blue (U) or pure red (V) give 255.5,
//    which rounds to 256.
// floor(t / 16711680) is floor(floor(t / 65536) / 255), and below 65535
// floor(f / 255) is (f + 1 + (f >> 8)) >> 8. The differences are formed in
// unsigned 32-bit arithmetic, which wraps: each numerator's true value lies
// in 0..2^32, so products with negative weights come out exact.
namespace {

template <const variantweights& w, bool full, bool nearest>
struct variant {
    // Luma weights split as 256 a + b, both below 256.
    static constexpr uint16_t ar = w.y[0] >> 8, ag = w.y[1] >> 8, ab = w.y[2] >> 8;
    static constexpr uint16_t br = w.y[0] & 255, bg = w.y[1] & 255, bb = w.y[2] & 255;
    // Two's complement images of the difference weights, times 56 when
    // limited; the bias holds the 128 and the half for nearest.
    static constexpr uint32_t ur = static_cast<uint32_t>((full ? 1 : 56) * w.u[0]);
    static constexpr uint32_t ug = static_cast<uint32_t>((full ? 1 : 56) * w.u[1]);
    static constexpr uint32_t ub = static_cast<uint32_t>((full ? 1 : 56) * w.u[2]);
    static constexpr uint32_t vr = static_cast<uint32_t>((full ? 1 : 56) * w.v[0]);
    static constexpr uint32_t vg = static_cast<uint32_t>((full ? 1 : 56) * w.v[1]);
    static constexpr uint32_t vb = static_cast<uint32_t>((full ? 1 : 56) * w.v[2]);
    static constexpr uint32_t dbias = full ? (128u << 18) + (nearest ? 131072u : 0u)
                                           : 128u * 16711680u + (nearest ? 8355840u : 0u);

    // L = w.y . rgb, at most 16711680, as 256 s + t in 16-bit lanes: the
    // a-products add up to at most 65280 (the a add up to at most 256), each
    // b-product is below 65536, and s, at most L / 256, fits too.
    //  - full: floor(L / 65536) is s >> 8, and floor((L + 32768) / 65536) is
    //    (s + 128) >> 8, t being below 256.
    //  - limited: f = floor((219 L + h) / 65536) = floor((56064 s + 219 t + h)
    //    / 65536) is at most 55972, and below 65535 floor(f / 255) is (f + 1 +
    //    (f >> 8)) >> 8.
    static gray luma(uint16_t r, uint16_t g, uint16_t b)
    {
        const uint16_t pr = static_cast<uint16_t>(br * r), pg = static_cast<uint16_t>(bg * g),
                       pb = static_cast<uint16_t>(bb * b);
        const uint16_t low = static_cast<uint16_t>((pr & 255) + (pg & 255) + (pb & 255));
        const uint16_t s = static_cast<uint16_t>(ar * r + ag * g + ab * b + (pr >> 8) + (pg >> 8) + (pb >> 8) +
                                                 (low >> 8));
        if (full)
            return static_cast<gray>((nearest ? s + 128 : s) >> 8);
        // With 56064 s = 65536 hi + lo and h = 127 x 65536 + 32768, f is hi
        // (+ 127) plus the carries out of 16 bits of lo + 219 t (+ 32768).
        const uint16_t hi = static_cast<uint16_t>((56064u * s) >> 16);
        const uint16_t lo = static_cast<uint16_t>(56064u * s);
        const uint16_t x1 = static_cast<uint16_t>(lo + 219 * (low & 255));
        uint16_t f = static_cast<uint16_t>(hi + (x1 < lo));
        if (nearest) {
            const uint16_t x2 = static_cast<uint16_t>(x1 + 32768);
            f = static_cast<uint16_t>(f + 127 + (x2 < x1));
        }
        return static_cast<gray>(16 + ((f + 1 + (f >> 8)) >> 8));
    }

    // t is the numerator of a difference: 0..2^32 limited, where f = floor(t /
    // 65536) is at most 61327, and 0..2^26 full.
    static gray difference(uint32_t t)
    {
        if (!full) {
            const uint16_t f = static_cast<uint16_t>(t >> 16);
            return static_cast<gray>((f + 1 + (f >> 8)) >> 8);
        }
        const uint32_t q = t >> 18;
        return static_cast<gray>(q < 255 ? q : 255);
    }

    // n columns (even) of a row pair, n / 2 blocks, through arrays of one
    // channel each: with n fixed and no pointer that may alias, every loop
    // becomes vector code.
    template <int n>
    static void run(const pixel* upper, const pixel* lower, gray* yupper, gray* ylower, gray* u, gray* v)
    {
        uint8_t r[2][n], g[2][n], b[2][n];
        for (int i = 0; i < n; ++i)
            r[0][i] = upper[i].r, g[0][i] = upper[i].g, b[0][i] = upper[i].b;
        for (int i = 0; i < n; ++i)
            r[1][i] = lower[i].r, g[1][i] = lower[i].g, b[1][i] = lower[i].b;
        gray y[2][n], d[2][n / 2];
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < n; ++i)
                y[k][i] = luma(r[k][i], g[k][i], b[k][i]);
        // The block sums, at most 1020: the two rows, then neighbouring columns.
        uint16_t vs[3][n], hs[3][n / 2];
        for (int i = 0; i < n; ++i) {
            vs[0][i] = static_cast<uint16_t>(r[0][i] + r[1][i]);
            vs[1][i] = static_cast<uint16_t>(g[0][i] + g[1][i]);
            vs[2][i] = static_cast<uint16_t>(b[0][i] + b[1][i]);
        }
        for (int c = 0; c < 3; ++c)
            for (int q = 0; q < n / 2; ++q)
                hs[c][q] = static_cast<uint16_t>(vs[c][2 * q] + vs[c][2 * q + 1]);
        for (int q = 0; q < n / 2; ++q) {
            const uint32_t rs = hs[0][q], gs = hs[1][q], bs = hs[2][q];
            d[0][q] = difference(ur * rs + ug * gs + ub * bs + dbias);
            d[1][q] = difference(vr * rs + vg * gs + vb * bs + dbias);
        }
        std::memcpy(yupper, y[0], n);
        std::memcpy(ylower, y[1], n);
        std::memcpy(u, d[0], n / 2);
        std::memcpy(v, d[1], n / 2);
    }

    // 32 columns at a time, the last ones two at a time.
    static void rowpair(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u,
                        gray* v)
    {
        constexpr int step = 32;
        int col = 0;
        for (; col + step <= w2; col += step)
            run<step>(upper + col, lower + col, yupper + col, ylower + col, u + col / 2, v + col / 2);
        for (; col < w2; col += 2)
            run<2>(upper + col, lower + col, yupper + col, ylower + col, u + col / 2, v + col / 2);
    }
};

}  // namespace

// The colour spaces in the order of every family's kernels for each.
inline constexpr int variantindex(int matrix, bool fullrange, bool tonearest)
{
    return (matrix == 2020 ? 8 : matrix == 709 ? 4
                                               : 0) +
           fullrange * 2 + tonearest;
}
inline constexpr int variantcount = 12;

// The eleven kernels of one build, indexed by variantindex; index 0, pm420's
// own conversion, is null (its kernels are kernels.h's).
struct variantfns {
    rowpairfn* run[variantcount];
    bool operator==(const variantfns&) const = default;
};

// Every build, the portable one first (isa.h; conversion.cpp).
std::span<const build<variantfns>> variantkernels();

// The kernels of one build, kernel<weights, full, nearest>::rowpair each.
#define PM420_VARIANT_KERNELS(kernel)                     \
    {                                                     \
        nullptr,                                          \
            kernel<bt601weights, false, true>::rowpair,   \
            kernel<bt601weights, true, false>::rowpair,   \
            kernel<bt601weights, true, true>::rowpair,    \
            kernel<bt709weights, false, false>::rowpair,  \
            kernel<bt709weights, false, true>::rowpair,   \
            kernel<bt709weights, true, false>::rowpair,   \
            kernel<bt709weights, true, true>::rowpair,    \
            kernel<bt2020weights, false, false>::rowpair, \
            kernel<bt2020weights, false, true>::rowpair,  \
            kernel<bt2020weights, true, false>::rowpair,  \
            kernel<bt2020weights, true, true>::rowpair    \
    }
