// The colour spaces: options, the default as pm420's own kernels, the
// worked examples, every fast build against the plain reference, and the
// reference against independent double-precision models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "convert.h"
#include "kernels.h"
#include "variants.h"

// Test names and messages give a colour space by name.
void PrintTo(const colourspace& space, std::ostream* out)
{
    *out << colourspacename(space);
}

namespace {

TEST(ColourSpaceOptions, ValuesSetTheirFieldAndNothingElse)
{
    struct Case {
        const char* option;
        const char* value;
        bool accepted;
        colourspace want;
    };
    const colourspace start{709, true, true};
    const Case cases[] = {
        {"matrix", "601", true, {601, true, true}},
        {"matrix", "709", true, {709, true, true}},
        {"range", "limited", true, {709, false, true}},
        {"range", "full", true, {709, true, true}},
        {"rounding", "floor", true, {709, true, false}},
        {"rounding", "nearest", true, {709, true, true}},
        {"matrix", "2020", false, start},
        {"matrix", "", false, start},
        {"range", "tv", false, start},
        {"rounding", "Nearest", false, start},
        {"ranges", "full", false, start},
        {"matrix", "601 ", false, start},
    };
    for (const Case& c : cases) {
        colourspace space = start;
        EXPECT_EQ(setcolourspace(&space, c.option, c.value), c.accepted) << c.option << " " << c.value;
        EXPECT_EQ(space.matrix, c.want.matrix) << c.option << " " << c.value;
        EXPECT_EQ(space.fullrange, c.want.fullrange) << c.option << " " << c.value;
        EXPECT_EQ(space.nearest, c.want.nearest) << c.option << " " << c.value;
    }
    const colourspace defaults;
    EXPECT_EQ(defaults.matrix, 601);
    EXPECT_FALSE(defaults.fullrange);
    EXPECT_FALSE(defaults.nearest);
    EXPECT_STREQ(colourspacename(defaults), "601/limited/floor");
    EXPECT_STREQ(colourspacename({709, true, false}), "709/full/floor");
}

// The default hands out pm420's own kernels and gray table, so its bytes
// are pm420's by construction.
TEST(ColourSpaceDefault, IsPm420sOwnConversion)
{
    const colourspace defaults;
    EXPECT_EQ(rowpairkernelfor(defaults, false), &rowpairconvert);
    EXPECT_EQ(rowpairkernelfor(defaults, true), &rowpairconvertfast);
    EXPECT_TRUE(variantkernels(defaults).empty());
    for (int maxval : {1, 15, 100, 255}) {
        gray scale[256], want[256], got[256];
        makescaletable(gray(maxval), scale);
        makegraylumatable(scale, want);
        makegraylumatablefor(defaults, scale, got);
        EXPECT_EQ(std::memcmp(want, got, 256), 0) << "maxval " << maxval;
    }
}

const colourspace allspaces[] = {
    {601, false, false},
    {601, false, true},
    {601, true, false},
    {601, true, true},
    {709, false, false},
    {709, false, true},
    {709, true, false},
    {709, true, true},
};
// The seven other than the default, which is pm420's own conversion.
const std::span<const colourspace> variants = std::span(allspaces).subspan(1);

std::string spacename(const testing::TestParamInfo<colourspace>& info)
{
    std::string name = colourspacename(info.param);
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// Every kernel to prove for a colour space: each build, and the chooser.
std::vector<rowpairkernel> fastkernels(const colourspace& space)
{
    std::vector<rowpairkernel> kernels(variantkernels(space).begin(), variantkernels(space).end());
    kernels.push_back({"chooser", rowpairkernelfor(space, true), 2});
    return kernels;
}

struct Yuv {
    int y, u, v;
};

Yuv block(rowpairfn* kernel, const pixel& p)
{
    const pixel row[2] = {p, p};
    gray yu[2], yl[2], u, v;
    kernel(row, row, 2, yu, yl, &u, &v);
    EXPECT_TRUE(yu[0] == yu[1] && yu[0] == yl[0] && yu[0] == yl[1]);
    return {yu[0], u, v};
}

// Worked out with exact fractions, apart from the code: the weights Kr, Kb
// times 65536 rounded (green the rest), the value 16 + 219 L / (255 x 65536)
// or L / 65536 for luma, 128 + 224 D / (255 x 4 x 65536) or 128 + D / (4 x
// 65536) for a difference, rounded down, or to nearest with halves up and
// 256 kept at 255. The default is pm420's (its README).
struct Worked {
    colourspace space;
    Yuv black, white, red, green, blue;
};
const Worked worked[] = {
    {{601, false, false}, {16, 128, 128}, {234, 128, 128}, {81, 90, 240}, {144, 53, 34}, {40, 240, 109}},
    {{601, false, true}, {16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}},
    {{601, true, false}, {0, 128, 128}, {255, 128, 128}, {76, 84, 255}, {149, 43, 21}, {29, 255, 107}},
    {{601, true, true}, {0, 128, 128}, {255, 128, 128}, {76, 85, 255}, {150, 44, 21}, {29, 255, 107}},
    {{709, false, false}, {16, 128, 128}, {235, 128, 128}, {62, 102, 240}, {172, 41, 26}, {31, 240, 117}},
    {{709, false, true}, {16, 128, 128}, {235, 128, 128}, {63, 102, 240}, {173, 42, 26}, {32, 240, 118}},
    {{709, true, false}, {0, 128, 128}, {255, 128, 128}, {54, 98, 255}, {182, 29, 12}, {18, 255, 116}},
    {{709, true, true}, {0, 128, 128}, {255, 128, 128}, {54, 99, 255}, {182, 30, 12}, {18, 255, 116}},
};

TEST(ColourSpaceExamples, BlocksOfFourEqualPixels)
{
    const pixel colours[5] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (const Worked& w : worked) {
        const Yuv want[5] = {w.black, w.white, w.red, w.green, w.blue};
        std::vector<rowpairkernel> kernels = fastkernels(w.space);
        kernels.push_back({"reference", rowpairkernelfor(w.space, false), 2});
        for (const rowpairkernel& kernel : kernels)
            for (int c = 0; c < 5; ++c) {
                const Yuv got = block(kernel.run, colours[c]);
                SCOPED_TRACE(testing::Message() << colourspacename(w.space) << " " << kernel.name << " colour " << c);
                EXPECT_EQ(got.y, want[c].y);
                EXPECT_EQ(got.u, want[c].u);
                EXPECT_EQ(got.v, want[c].v);
            }
    }
}

// Independent models in double precision. Every product and sum below is an
// integer under 2^53, so exact; a quotient is exact when it is an integer or
// a half, and otherwise at least 1 / (2 x 66846720) from either, far beyond
// the rounding error of one division, so its floor and its nearest are right.
struct Model {
    double kr, kb;
    bool full, nearest;
    double wy[3], wu[3], wv[3];  // the 16-bit weights, derived here afresh
    double epsy, epsd;           // how far the weights' rounding can move a value

    explicit Model(const colourspace& space)
        : kr(space.matrix == 709 ? 0.2126 : 0.299), kb(space.matrix == 709 ? 0.0722 : 0.114), full(space.fullrange), nearest(space.nearest)
    {
        const double kg = 1 - kr - kb;
        wy[0] = std::round(kr * 65536), wy[2] = std::round(kb * 65536), wy[1] = 65536 - wy[0] - wy[2];
        wu[0] = std::round(-kr / (2 * (1 - kb)) * 65536), wu[1] = -32768 - wu[0], wu[2] = 32768;
        wv[2] = std::round(-kb / (2 * (1 - kr)) * 65536), wv[1] = -32768 - wv[2], wv[0] = 32768;
        if (space.matrix == 601 && !full && !nearest) {
            // pm420's own weights (its README): green rounded down, and the
            // differences' to four decimals.
            const double y[3] = {19595, 38469, 7471}, u[3] = {-11056, -21712, 32768}, v[3] = {32768, -27440, -5328};
            std::copy(y, y + 3, wy), std::copy(u, u + 3, wu), std::copy(v, v + 3, wv);
        }
        const double idealy[3] = {kr, kg, kb};
        const double idealu[3] = {-kr / (2 * (1 - kb)), -kg / (2 * (1 - kb)), 0.5};
        const double idealv[3] = {0.5, -kg / (2 * (1 - kr)), -kb / (2 * (1 - kr))};
        epsy = epsd = 0;
        for (int c = 0; c < 3; ++c) {
            epsy += 255 * std::fabs(wy[c] / 65536 - idealy[c]);
            epsd = std::max(epsd, 255 * (std::fabs(wu[c] / 65536 - idealu[c]) + std::fabs(wv[c] / 65536 - idealv[c])));
        }
        epsd *= 3;  // a bound on the sum of any two of the three errors
        epsy = epsy * (full ? 1 : 219.0 / 255) + 1e-9;
        epsd = epsd * (full ? 1 : 224.0 / 255) + 1e-9;
    }

    double rounded(double x) const { return nearest ? std::floor(x + 0.5) : std::floor(x); }

    // The fixed-point conversion as exact fractions.
    int luma(int r, int g, int b) const
    {
        const double l = wy[0] * r + wy[1] * g + wy[2] * b;
        return int(full ? rounded(l / 65536) : 16 + rounded(219 * l / 16711680));
    }
    int difference(const double w[3], int rs, int gs, int bs) const
    {
        const double d = w[0] * rs + w[1] * gs + w[2] * bs;
        return int(std::min(255.0, 128 + (full ? rounded(d / 262144) : rounded(224 * d / 66846720))));
    }

    // The conversion with the standard's real weights, unrounded.
    double idealluma(double r, double g, double b) const
    {
        const double y = kr * r + (1 - kr - kb) * g + kb * b;
        return full ? y : 16 + 219 * y / 255;
    }
    double idealdiff(bool blue, double rs, double gs, double bs) const
    {
        const double y = idealluma(rs / 4, gs / 4, bs / 4), e = full ? 0 : 16;
        const double x = blue ? (bs / 4 - (y - e) * (full ? 1 : 255 / 219.0)) / (2 * (1 - kb))
                              : (rs / 4 - (y - e) * (full ? 1 : 255 / 219.0)) / (2 * (1 - kr));
        return 128 + (full ? x : 224 * x / 255);
    }
};

// Against the standard's real weights: floor lies within a level below the
// exact value, nearest within a half of it, each loosened by eps for the
// weights' rounding; nearest is the exact value rounded wherever that value
// lies further than eps from a half.
void expectnearideal(const Model& m, int got, double ideal, double eps, bool capped, const char* what)
{
    if (m.nearest) {
        const double want = std::min(255.0, std::floor(ideal + 0.5));
        const double tie = std::fabs(ideal - std::floor(ideal) - 0.5);
        if (tie > eps || capped)
            ASSERT_EQ(got, want) << what << " exact " << ideal;
        else
            ASSERT_LE(std::fabs(got - ideal), 0.5 + eps) << what << " exact " << ideal;
    } else {
        ASSERT_LE(got, ideal + eps) << what << " exact " << ideal;
        ASSERT_GT(got, ideal - 1 - eps) << what << " exact " << ideal;
    }
}

class ColourSpace : public testing::TestWithParam<colourspace> {};

// The luma depends on one pixel: all 2^24 colours, each build against the
// reference, and the reference against both models.
TEST_P(ColourSpace, LumaOfEveryColour)
{
    const colourspace space = GetParam();
    const Model m(space);
    rowpairfn* reference = rowpairkernelfor(space, false);
    const std::vector<rowpairkernel> kernels = fastkernels(space);
    std::vector<pixel> upper(65536), lower(65536);
    std::vector<gray> yu(65536), yl(65536), u(32768), v(32768), ryu(65536), ryl(65536), ru(32768), rv(32768);
    for (int r = 0; r < 256; r += 2) {
        for (int i = 0; i < 65536; ++i) {
            upper[size_t(i)] = {gray(r), gray(i >> 8), gray(i)};
            lower[size_t(i)] = {gray(r + 1), gray(i >> 8), gray(i)};
        }
        reference(upper.data(), lower.data(), 65536, ryu.data(), ryl.data(), ru.data(), rv.data());
        for (const rowpairkernel& kernel : kernels) {
            kernel.run(upper.data(), lower.data(), 65536, yu.data(), yl.data(), u.data(), v.data());
            ASSERT_EQ(yu, ryu) << kernel.name << " red " << r;
            ASSERT_EQ(yl, ryl) << kernel.name << " red " << r + 1;
            ASSERT_EQ(u, ru) << kernel.name;
            ASSERT_EQ(v, rv) << kernel.name;
        }
        for (int i = 0; i < 65536; ++i)
            for (int k = 0; k < 2; ++k) {
                const int rr = r + k, g = i >> 8, b = i & 255;
                const int got = (k ? ryl : ryu)[size_t(i)];
                ASSERT_EQ(got, m.luma(rr, g, b)) << "rgb " << rr << "," << g << "," << b;
                if (space.matrix != 601 || space.fullrange || space.nearest)
                    expectnearideal(m, got, m.idealluma(rr, g, b), m.epsy, false, "luma");
            }
    }
}

// Four samples that add up to sum (0 to 1020).
void spread(int sum, gray out[4])
{
    for (int k = 0; k < 4; ++k) {
        const int s = std::min(sum, 255);
        out[k] = gray(s);
        sum -= s;
    }
}

// The differences depend on the block's R, G and B sums only. For each (G,
// B) sum pair taken, every R sum runs along one row pair.
void comparesums(const colourspace& space, int step)
{
    const Model m(space);
    rowpairfn* reference = rowpairkernelfor(space, false);
    const std::vector<rowpairkernel> kernels = fastkernels(space);
    const int blocks = 1024;  // the last three repeat sum 1020
    std::vector<pixel> upper(2 * blocks), lower(2 * blocks);
    std::vector<gray> yu(2 * blocks), yl(2 * blocks), u(blocks), v(blocks);
    std::vector<gray> ryu(2 * blocks), ryl(2 * blocks), ru(blocks), rv(blocks);
    std::vector<int> sums;
    for (int s = 0; s <= 1020; s += step)
        sums.push_back(s);
    for (int s : {1, 2, 3, 4, 5, 254, 255, 256, 509, 510, 511, 764, 765, 766, 1016, 1017, 1018, 1019, 1020})
        sums.push_back(s);
    for (int gs : sums)
        for (int bs : sums) {
            for (int rs = 0; rs < blocks; ++rs) {
                gray r[4], g[4], b[4];
                spread(std::min(rs, 1020), r), spread(gs, g), spread(bs, b);
                upper[size_t(2 * rs)] = {r[0], g[0], b[0]};
                upper[size_t(2 * rs + 1)] = {r[1], g[1], b[1]};
                lower[size_t(2 * rs)] = {r[2], g[2], b[2]};
                lower[size_t(2 * rs + 1)] = {r[3], g[3], b[3]};
            }
            reference(upper.data(), lower.data(), 2 * blocks, ryu.data(), ryl.data(), ru.data(), rv.data());
            for (const rowpairkernel& kernel : kernels) {
                kernel.run(upper.data(), lower.data(), 2 * blocks, yu.data(), yl.data(), u.data(), v.data());
                ASSERT_EQ(u, ru) << kernel.name << " sums g " << gs << " b " << bs;
                ASSERT_EQ(v, rv) << kernel.name << " sums g " << gs << " b " << bs;
            }
            if (space.matrix == 601 && !space.fullrange && !space.nearest)
                continue;  // pm420's own, held by its own tests
            for (int rs = 0; rs <= 1020; ++rs) {
                ASSERT_EQ(ru[size_t(rs)], m.difference(m.wu, rs, gs, bs)) << "sums " << rs << "," << gs << "," << bs;
                ASSERT_EQ(rv[size_t(rs)], m.difference(m.wv, rs, gs, bs)) << "sums " << rs << "," << gs << "," << bs;
                // Four pixels of pure blue or red: the one value capped.
                const bool cappedu = m.full && m.nearest && bs == 1020 && rs == 0 && gs == 0;
                const bool cappedv = m.full && m.nearest && rs == 1020 && gs == 0 && bs == 0;
                expectnearideal(m, ru[size_t(rs)], m.idealdiff(true, rs, gs, bs), m.epsd, cappedu, "U");
                expectnearideal(m, rv[size_t(rs)], m.idealdiff(false, rs, gs, bs), m.epsd, cappedv, "V");
            }
        }
}

TEST_P(ColourSpace, DifferencesOverDenseSumsAndBoundaries)
{
    comparesums(GetParam(), 13);
}

#ifdef PM420_SLOW_TESTS
TEST_P(ColourSpace, DifferencesOverEveryReachableSum)
{
    comparesums(GetParam(), 1);
}
#endif

TEST_P(ColourSpace, RandomRowPairs)
{
    const colourspace space = GetParam();
    rowpairfn* reference = rowpairkernelfor(space, false);
    std::mt19937 rng(709);
    for (int trial = 0; trial < 200; ++trial) {
        const int w2 = 2 * int(rng() % 600);
        // Pixels of the extreme levels only, in a quarter of the trials, so
        // that the capped and the largest sums come up.
        const bool coarse = trial % 4 == 0;
        std::vector<pixel> upper(size_t(w2) + 1), lower(size_t(w2) + 1);
        for (auto* row : {&upper, &lower})
            for (pixel& p : *row)
                p = coarse ? pixel{gray(rng() % 2 * 255), gray(rng() % 2 * 255), gray(rng() % 2 * 255)}
                           : pixel{gray(rng()), gray(rng()), gray(rng())};
        std::vector<gray> a(size_t(3 * w2) + 1, 7), b(a.size(), 7);
        auto run = [&](rowpairfn* kernel, std::vector<gray>& out) {
            kernel(upper.data() + 1, lower.data() + 1, w2, out.data(), out.data() + w2, out.data() + 2 * w2,
                   out.data() + 2 * w2 + w2 / 2);
        };
        run(reference, b);
        EXPECT_EQ(b.back(), 7) << "wrote past the planes";
        for (const rowpairkernel& kernel : fastkernels(space)) {
            run(kernel.run, a);
            ASSERT_EQ(a, b) << kernel.name << " width " << w2;
        }
    }
}

// Gray pixels weigh 65536 s, and each difference's weights add up to 0, so
// gray has no colour difference in any colour space: its table holds the
// luma of 16 + 219 s / 255 or s itself, rounded.
TEST_P(ColourSpace, GrayLevels)
{
    const colourspace space = GetParam();
    for (int maxval : {1, 3, 15, 100, 254, 255}) {
        gray scale[256], table[256];
        makescaletable(gray(maxval), scale);
        makegraylumatablefor(space, scale, table);
        for (int g = 0; g < 256; ++g) {
            const double s = scale[g];
            const double exact = space.fullrange ? s : 16 + 219 * s / 255;
            const int want = int(space.nearest ? std::floor(exact + 0.5) : std::floor(exact));
            ASSERT_EQ(table[g], want) << "maxval " << maxval << " level " << g;
            for (const rowpairkernel& kernel : fastkernels(space)) {
                const Yuv got = block(kernel.run, {scale[g], scale[g], scale[g]});
                ASSERT_EQ(got.y, want) << kernel.name << " level " << g;
                ASSERT_EQ(got.u, 128) << kernel.name << " level " << g;
                ASSERT_EQ(got.v, 128) << kernel.name << " level " << g;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ColourSpace, testing::ValuesIn(variants), spacename);

// Random blocks of every colour space, pm420's own included, against the
// real weights.
class AnyColourSpace : public testing::TestWithParam<colourspace> {};

TEST_P(AnyColourSpace, MixedBlocksAgainstTheRealWeights)
{
    const colourspace space = GetParam();
    const Model m(space);
    rowpairfn* reference = rowpairkernelfor(space, false);
    std::mt19937 rng(2126);
    for (int trial = 0; trial < 100000; ++trial) {
        pixel p[4];
        int rs = 0, gs = 0, bs = 0;
        for (pixel& q : p) {
            q = {gray(rng()), gray(rng()), gray(rng())};
            rs += q.r, gs += q.g, bs += q.b;
        }
        const pixel upper[2] = {p[0], p[1]}, lower[2] = {p[2], p[3]};
        gray yu[2], yl[2], u, v;
        reference(upper, lower, 2, yu, yl, &u, &v);
        expectnearideal(m, u, m.idealdiff(true, rs, gs, bs), m.epsd, false, "U");
        expectnearideal(m, v, m.idealdiff(false, rs, gs, bs), m.epsd, false, "V");
        expectnearideal(m, yu[0], m.idealluma(p[0].r, p[0].g, p[0].b), m.epsy, false, "luma");
    }
}

INSTANTIATE_TEST_SUITE_P(All, AnyColourSpace, testing::ValuesIn(allspaces), spacename);

}  // namespace
