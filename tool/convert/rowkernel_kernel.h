// 8-bit rows converted a row at a time: 4:4:4, each pixel as a block of four
// of itself, mono, the luma alone, and 4:2:2, each pair of columns as a block
// of the two twice. A block of four equal pixels has four times one pixel's
// weighted sum d as its sum D, a block of a pair twice twice the pair's sum
// e, so each sample is the 4:2:0 fraction of that D, in unsigned 32-bit lanes
// (which wrap: each numerator's true value lies in 0..2^32):
//  - luma, limited: 16 + floor((219 L + h) / 16711680), L the weights . rgb
//    (pm420's own weights add up to 65535, the others' to 65536); full:
//    floor((L + h) / 65536), h half the divisor for nearest, else 0;
//  - difference, limited: floor((224 d + 128 x 16711680 + h) / 16711680); full:
//    floor((4 d + 128 x 262144 + h) / 262144), capped at 255; 224 d and 4 d
//    are 112 e and 2 e for 4:2:2;
//  - pm420's own difference: its block average D >> 2 is d itself (e >> 1,
//    rounded down, for 4:2:2), and
//    128 + (trunc(224 d / 255) >> 16) is 128 + floor((224 d + c) /
//    16711680), c being 254 when d < 0 (trunc(x / 255) is floor((x + 254)
//    / 255) for x < 0) and 0 otherwise (no pixel's d makes c count, but it
//    keeps the identity exact for every d);
// floor(t / 16711680) is floor(floor(t / 65536) / 255), and below 65535
// floor(f / 255) is (f + 1 + (f >> 8)) >> 8. Included by the files that
// compile it, each in its own instruction set.
#pragma once

#include <cstdint>
#include <cstring>

#include "rowkernel.h"
#include "siting_kernel.h"
#include "variants_kernel.h"

static_assert(variantcount == 12, "a row kernel for every colour space");

namespace {

// pm420's own weights (convert.cpp), beside the derived ones.
inline constexpr variantweights ownweights = {{19595, 38469, 7471}, {-11056, -21712, 32768}, {32768, -27440, -5328}};

template <const variantweights& w, bool own, bool full, bool nearest>
struct rowspace {
    static uint32_t div255(uint32_t f) { return (f + 1 + (f >> 8)) >> 8; }

    static gray luma(uint32_t r, uint32_t g, uint32_t b)
    {
        const uint32_t l = static_cast<uint32_t>(w.y[0]) * r + static_cast<uint32_t>(w.y[1]) * g +
                           static_cast<uint32_t>(w.y[2]) * b;
        if (full)
            return static_cast<gray>((l + (nearest ? 32768u : 0u)) >> 16);
        return static_cast<gray>(16 + div255((219u * l + (nearest ? 8355840u : 0u)) >> 16));
    }

    // d is the weighted sum of the pixels pixels (1, or 2 for 4:2:2) that
    // stand for a block, in two's complement.
    template <int pixels>
    static gray difference(uint32_t d)
    {
        if (own) {
            if (pixels == 2)
                d = static_cast<uint32_t>(static_cast<int32_t>(d) >> 1);
            const uint32_t truncation = static_cast<uint32_t>(static_cast<int32_t>(d) >> 31) & 254u;
            return static_cast<gray>(div255((224u * d + truncation + 128u * 16711680u) >> 16));
        }
        if (full) {
            const uint32_t q = (4u / pixels * d + (128u << 18) + (nearest ? 131072u : 0u)) >> 18;
            return static_cast<gray>(q < 255 ? q : 255);
        }
        return static_cast<gray>(div255((224u / pixels * d + 128u * 16711680u + (nearest ? 8355840u : 0u)) >> 16));
    }

    static uint32_t dot(const int32_t c[3], uint32_t r, uint32_t g, uint32_t b)
    {
        return static_cast<uint32_t>(c[0]) * r + static_cast<uint32_t>(c[1]) * g + static_cast<uint32_t>(c[2]) * b;
    }

    // n pixels through arrays of one channel each: with n fixed and no
    // pointer that may alias, every loop becomes vector code.
    template <int n>
    static void run(const pixel* in, gray* y, gray* u, gray* v)
    {
        uint32_t r[n], g[n], b[n];
        for (int i = 0; i < n; ++i)
            r[i] = in[i].r, g[i] = in[i].g, b[i] = in[i].b;
        gray out[3][n];
        for (int i = 0; i < n; ++i)
            out[0][i] = luma(r[i], g[i], b[i]);
        std::memcpy(y, out[0], n);
        if (!u)
            return;
        for (int i = 0; i < n; ++i) {
            out[1][i] = difference<1>(dot(w.u, r[i], g[i], b[i]));
            out[2][i] = difference<1>(dot(w.v, r[i], g[i], b[i]));
        }
        std::memcpy(u, out[1], n);
        std::memcpy(v, out[2], n);
    }

    // n columns (even) of 4:2:2: n lumas and n / 2 of each difference.
    template <int n>
    static void runpairs(const pixel* in, gray* y, gray* u, gray* v)
    {
        uint32_t r[n], g[n], b[n];
        for (int i = 0; i < n; ++i)
            r[i] = in[i].r, g[i] = in[i].g, b[i] = in[i].b;
        gray out[n], du[n / 2], dv[n / 2];
        for (int i = 0; i < n; ++i)
            out[i] = luma(r[i], g[i], b[i]);
        std::memcpy(y, out, n);
        uint32_t rs[n / 2], gs[n / 2], bs[n / 2];
        for (int q = 0; q < n / 2; ++q)
            rs[q] = r[2 * q] + r[2 * q + 1], gs[q] = g[2 * q] + g[2 * q + 1], bs[q] = b[2 * q] + b[2 * q + 1];
        for (int q = 0; q < n / 2; ++q) {
            du[q] = difference<2>(dot(w.u, rs[q], gs[q], bs[q]));
            dv[q] = difference<2>(dot(w.v, rs[q], gs[q], bs[q]));
        }
        std::memcpy(u, du, n / 2);
        std::memcpy(v, dv, n / 2);
    }

    static void line(const pixel* row, int cols, gray* y, gray* u, gray* v)
    {
        constexpr int step = 64;
        int col = 0;
        // Mono's null differences stay null.
        const auto at = [](gray* p, int c) { return p ? p + c : nullptr; };
        for (; col + step <= cols; col += step)
            run<step>(row + col, y + col, at(u, col), at(v, col));
        for (; col < cols; ++col)
            run<1>(row + col, y + col, at(u, col), at(v, col));
    }

    // Left-sited 4:2:2: the row as both rows of a pair through the left-sited
    // kernel; run<n> from col on, for the columns a wider step leaves over.
    static void sitedline(const pixel* row, int cols, gray* u, gray* v)
    {
        sitedspace<w, own, full, nearest>::rowpair(row, row, cols, u, v);
    }
    static void sitedrest(const pixel* row, int col, int cols, gray* u, gray* v)
    {
        for (; col < cols; col += 2)
            sitedspace<w, own, full, nearest>::template run<2>(row + col - 2, row + col - 2, u + col / 2,
                                                               v + col / 2);
    }

    // cols even.
    static void pairline(const pixel* row, int cols, gray* y, gray* u, gray* v)
    {
        constexpr int step = 64;
        int col = 0;
        for (; col + step <= cols; col += step)
            runpairs<step>(row + col, y + col, u + col / 2, v + col / 2);
        for (; col < cols; col += 2)
            runpairs<2>(row + col, y + col, u + col / 2, v + col / 2);
    }
};

}  // namespace

#define PM420_ROW_KERNELS(f)                                 \
    {                                                        \
        rowspace<ownweights, true, false, false>::f,         \
            rowspace<bt601weights, false, false, true>::f,   \
            rowspace<bt601weights, false, true, false>::f,   \
            rowspace<bt601weights, false, true, true>::f,    \
            rowspace<bt709weights, false, false, false>::f,  \
            rowspace<bt709weights, false, false, true>::f,   \
            rowspace<bt709weights, false, true, false>::f,   \
            rowspace<bt709weights, false, true, true>::f,    \
            rowspace<bt2020weights, false, false, false>::f, \
            rowspace<bt2020weights, false, false, true>::f,  \
            rowspace<bt2020weights, false, true, false>::f,  \
            rowspace<bt2020weights, false, true, true>::f    \
    }
