// Frames above 8 bits: the plain reference against an independent model of
// the documented fractions, every build of the fast kernel against the
// reference, and values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "deep.h"

namespace {

// The fractions as the README gives them, in doubles, with the weights
// derived afresh from Kr and Kb. Every numerator is an integer below 2^52,
// so exact, and every divisor below 2^36: a quotient that is no integer lies
// at least 1 / 2^36 from one, more than its rounding error (half an ulp of a
// number below 2^17 is at most 2^-37), so floor is exact.
struct DeepModel {
    double wy[3], wu[3], wv[3];
    double k, top, m;
    bool full, nearest;

    DeepModel(const conversion& c, unsigned maxval)
        : k(std::ldexp(1, c.depth - 8)), top(std::ldexp(1, c.depth) - 1), m(maxval), full(c.fullrange), nearest(c.nearest)
    {
        const double kr = c.matrix == 2020 ? 0.2627 : c.matrix == 709 ? 0.2126
                                                                      : 0.299;
        const double kb = c.matrix == 2020 ? 0.0593 : c.matrix == 709 ? 0.0722
                                                                      : 0.114;
        wy[0] = std::round(kr * 65536), wy[2] = std::round(kb * 65536), wy[1] = 65536 - wy[0] - wy[2];
        wu[0] = std::round(-kr / (2 * (1 - kb)) * 65536), wu[1] = -32768 - wu[0], wu[2] = 32768;
        wv[2] = std::round(-kb / (2 * (1 - kr)) * 65536), wv[1] = -32768 - wv[2], wv[0] = 32768;
    }

    // floor(n / d) or floor(n / d + 1/2) as floor((2n + d) / 2d).
    double rounded(double n, double d) const { return nearest ? std::floor((2 * n + d) / (2 * d)) : std::floor(n / d); }

    int luma(double r, double g, double b) const
    {
        const double l = wy[0] * r + wy[1] * g + wy[2] * b;
        return int(full ? rounded(top * l, 65536 * m) : 16 * k + rounded(219 * k * l, 65536 * m));
    }
    int difference(const double w[3], double rs, double gs, double bs) const
    {
        const double d = w[0] * rs + w[1] * gs + w[2] * bs;
        const double c = full ? std::ldexp(1, int(std::log2(top + 1)) - 1) + rounded(top * d, 4 * 65536 * m)
                              : 128 * k + rounded(224 * k * d, 4 * 65536 * m);
        return int(std::min(c, top));
    }
};

// Every combination above 8 bits.
std::vector<conversion> deepconversions()
{
    std::vector<conversion> all;
    for (int depth : {10, 12, 16})
        for (conversion c : allconversions()) {
            c.depth = depth;
            all.push_back(c);
        }
    return all;
}

std::string nameof(const conversion& c)
{
    return std::string(conversionname(c)) + "/" + std::to_string(c.depth);
}

const unsigned maxvals[] = {1, 3, 255, 1000, 1023, 4095, 65535};

struct Planes {
    std::vector<uint16_t> yu, yl, u, v;
};

Planes runpair(deeprowpairfn* run, const deepfactors& f, const std::vector<widepixel>& upper,
               const std::vector<widepixel>& lower, int w2)
{
    // One word past each end, which no kernel may write.
    const size_t w = size_t(w2);
    Planes p{std::vector<uint16_t>(w + 1, 0xdead), std::vector<uint16_t>(w + 1, 0xdead),
             std::vector<uint16_t>(w / 2 + 1, 0xdead), std::vector<uint16_t>(w / 2 + 1, 0xdead)};
    run(f, upper.data(), lower.data(), w2, p.yu.data(), p.yl.data(), p.u.data(), p.v.data());
    return p;
}

// Random samples of 0..maxval, in a quarter of the trials only 0 and
// maxval, so that the largest sums and the capped values come up.
std::vector<widepixel> randomrow(std::mt19937& rng, int cols, unsigned maxval, bool extremes)
{
    std::vector<widepixel> row(static_cast<size_t>(cols));
    auto s = [&] { return uint16_t(extremes ? rng() % 2 * maxval : rng() % (maxval + 1)); };
    for (widepixel& p : row)
        p = {s(), s(), s()};
    return row;
}

TEST(DeepReference, AgreesWithTheModel)
{
    std::mt19937 rng(2020);
    for (const conversion& c : deepconversions())
        for (unsigned maxval : maxvals) {
            SCOPED_TRACE(nameof(c) + " maxval " + std::to_string(maxval));
            const DeepModel m(c, maxval);
            const deepfactors f = makedeepfactors(c, maxval);
            for (int trial = 0; trial < 40; ++trial) {
                const int w2 = 64;
                const std::vector<widepixel> upper = randomrow(rng, w2, maxval, trial % 4 == 0),
                                             lower = randomrow(rng, w2, maxval, trial % 4 == 0);
                const Planes p = runpair(deepreference, f, upper, lower, w2);
                for (int col = 0; col < w2; ++col) {
                    const widepixel& a = upper[size_t(col)];
                    const widepixel& b = lower[size_t(col)];
                    ASSERT_EQ(p.yu[size_t(col)], m.luma(a.r, a.g, a.b)) << "column " << col;
                    ASSERT_EQ(p.yl[size_t(col)], m.luma(b.r, b.g, b.b)) << "column " << col;
                }
                for (int q = 0; q < w2 / 2; ++q) {
                    double rs = 0, gs = 0, bs = 0;
                    for (const auto* row : {&upper, &lower})
                        for (int dx = 0; dx < 2; ++dx) {
                            const widepixel& x = (*row)[size_t(2 * q + dx)];
                            rs += x.r, gs += x.g, bs += x.b;
                        }
                    ASSERT_EQ(p.u[size_t(q)], m.difference(m.wu, rs, gs, bs)) << "block " << q;
                    ASSERT_EQ(p.v[size_t(q)], m.difference(m.wv, rs, gs, bs)) << "block " << q;
                }
            }
        }
}

// Every build this processor runs, and the chooser's pick, at random even
// widths (the runs of 16 and the pairs after them), one pixel past an
// aligned start.
TEST(DeepKernels, EqualTheReferenceOnRandomRows)
{
    std::mt19937 rng(1023);
    std::vector<std::pair<std::string, deeprowpairfn*>> kernels;
    for (const deepkernel& k : runnable(deepkernels()))
        kernels.push_back({k.name, k.run});
    for (const conversion& c : deepconversions()) {
        converter chosen;
        chooseconverter(&chosen, c, true);
        kernels.push_back({"chooser", chosen.deep});
        for (unsigned maxval : maxvals) {
            const deepfactors f = makedeepfactors(c, maxval);
            for (int trial = 0; trial < 12; ++trial) {
                const int w2 = trial < 6 ? 2 * trial : 2 * int(rng() % 300);
                std::vector<widepixel> upper = randomrow(rng, w2 + 1, maxval, trial % 4 == 0),
                                       lower = randomrow(rng, w2 + 1, maxval, trial % 4 == 0);
                upper.erase(upper.begin()), lower.erase(lower.begin());
                const Planes want = runpair(deepreference, f, upper, lower, w2);
                for (const auto& [name, run] : kernels) {
                    const Planes got = runpair(run, f, upper, lower, w2);
                    ASSERT_TRUE(got.yu == want.yu && got.yl == want.yl && got.u == want.u && got.v == want.v)
                        << name << " " << nameof(c) << " maxval " << maxval << " width " << w2;
                }
            }
        }
        kernels.pop_back();
    }
}

// Gray s of maxval 2^d - 1 in full range is s itself, at every level, with
// both differences at 2^(d - 1): an exact quotient under floor, s + 1/2
// under nearest.
TEST(DeepKernels, GrayLevelsKeepTheirPrecision)
{
    for (int depth : {10, 12, 16})
        for (bool nearest : {false, true}) {
            const unsigned top = (1u << depth) - 1;
            conversion c;
            c.depth = depth;
            c.fullrange = true;
            c.nearest = nearest;
            converter chosen;
            chooseconverter(&chosen, c, true);
            const deepfactors f = makedeepfactors(c, top);
            for (deeprowpairfn* run : {deepreference, chosen.deep})
                for (unsigned s0 = 0; s0 < top; s0 += 16) {
                    std::vector<widepixel> row;
                    for (unsigned s = s0; s < s0 + 16; ++s)
                        row.push_back({uint16_t(s), uint16_t(s), uint16_t(s)});
                    const Planes p = runpair(run, f, row, row, 16);
                    for (unsigned i = 0; i < 16; ++i)
                        ASSERT_EQ(p.yu[i], s0 + i) << "depth " << depth;
                    for (unsigned i = 0; i < 8; ++i)
                        ASSERT_TRUE(p.u[i] == 1u << (depth - 1) && p.v[i] == 1u << (depth - 1)) << "depth " << depth;
                }
        }
}

// Worked by hand, blocks of four equal pixels of maxval 1023 at depth 10,
// BT.601 limited floor: luma 64 + floor(876 L / 65536) with L 65536 for
// white and 19595 for red (261.9); the blue difference of red 512 +
// floor(896 (-11058) / 65536) = 512 - 152 (-151.18), its red difference 512
// + 448; at depth 16 white is 235 x 256 = 60160.
TEST(DeepKernels, WorkedValues)
{
    struct Case {
        int depth;
        widepixel p;
        unsigned maxval;
        int y, u, v;
    };
    const Case cases[] = {
        {10, {1023, 1023, 1023}, 1023, 940, 512, 512},
        {10, {0, 0, 0}, 1023, 64, 512, 512},
        {10, {1023, 0, 0}, 1023, 325, 360, 960},
        {16, {65535, 65535, 65535}, 65535, 60160, 32768, 32768},
        {12, {255, 255, 255}, 255, 3760, 2048, 2048},
        {10, {1, 1, 1}, 1, 940, 512, 512},
    };
    for (const Case& t : cases) {
        conversion c;
        c.depth = t.depth;
        converter chosen;
        chooseconverter(&chosen, c, true);
        const deepfactors f = makedeepfactors(c, t.maxval);
        const std::vector<widepixel> row(2, t.p);
        for (deeprowpairfn* run : {deepreference, chosen.deep}) {
            const Planes p = runpair(run, f, row, row, 2);
            EXPECT_EQ(p.yu[0], t.y) << "depth " << t.depth << " maxval " << t.maxval;
            EXPECT_EQ(p.u[0], t.u) << "depth " << t.depth << " maxval " << t.maxval;
            EXPECT_EQ(p.v[0], t.v) << "depth " << t.depth << " maxval " << t.maxval;
        }
    }
}

}  // namespace

namespace {

// Every gray level of every maxval class, each build against the reference:
// the quotients that come out whole, where a reciprocal is most likely to
// land a hair below.
TEST(DeepKernels, EveryGrayLevelEqualsTheReference)
{
    for (const conversion& c : deepconversions()) {
        converter chosen;
        chooseconverter(&chosen, c, true);
        for (unsigned maxval : {1000u, 1023u, 4095u, 65535u}) {
            const deepfactors f = makedeepfactors(c, maxval);
            std::vector<widepixel> row;
            for (unsigned s = 0; s <= maxval; ++s)
                row.push_back({uint16_t(s), uint16_t(s), uint16_t(s)});
            if (row.size() % 2)
                row.push_back({0, 0, 0});
            const int w2 = int(row.size());
            const Planes want = runpair(deepreference, f, row, row, w2);
            for (const deepkernel& k : runnable(deepkernels()))
                ASSERT_TRUE(runpair(k.run, f, row, row, w2).yu == want.yu) << k.name << " " << nameof(c) << " " << maxval;
            ASSERT_TRUE(runpair(chosen.deep, f, row, row, w2).yu == want.yu) << nameof(c) << " " << maxval;
        }
    }
}

}  // namespace
