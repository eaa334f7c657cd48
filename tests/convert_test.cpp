// The conversions: sample scaling, pm420's block conversion and its worked
// values, the colour-space options, and one harness over every colour space
// that proves each build of its fast kernel, and the chooser, equal to the
// plain reference and the reference equal to independent double-precision
// models.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion.h"
#include "convert.h"
#include "kernels.h"

// Test names and messages give a colour space by name.
void PrintTo(const format& space, std::ostream* out)
{
    *out << spacename(space);
}

namespace {

// The fast converter of a conversion, as the programs choose it.
converter fastconverter(const format& space)
{
    converter c;
    chooseconverter(&c, space, true);
    return c;
}

struct Yuv4 {
    int y[4], u, v;
};

Yuv4 viablock(const pixel& p0, const pixel& p1, const pixel& p2, const pixel& p3)
{
    gray lumas[4], u, v;
    blockconvert(p0, p1, p2, p3, lumas, &u, &v);
    return {{lumas[0], lumas[1], lumas[2], lumas[3]}, u, v};
}

// Runs one block as a 2x2 image through the plain row-pair kernel or the
// converter the programs choose.
Yuv4 viarowpair(const pixel& p0, const pixel& p1, const pixel& p2, const pixel& p3, bool fast)
{
    const pixel upper[2] = {p0, p1}, lower[2] = {p2, p3};
    gray yu[2], yl[2], u, v;
    if (fast)
        convertpixels(fastconverter({}), upper, lower, 2, yu, yl, &u, &v);
    else
        rowpairconvert(upper, lower, 2, yu, yl, &u, &v);
    return {{yu[0], yu[1], yl[0], yl[1]}, u, v};
}

struct Worked4 {
    pixel p;
    int y, u, v;
};
// Worked out by hand from the fixed-point steps.
const Worked4 worked4[] = {
    {{0, 0, 0}, 16, 128, 128},
    {{255, 255, 255}, 234, 128, 128},
    {{255, 0, 0}, 81, 90, 240},
    {{0, 255, 0}, 144, 53, 34},
    {{0, 0, 255}, 40, 240, 109},
    {{255, 255, 0}, 210, 16, 146},
    {{0, 255, 255}, 169, 165, 16},
    {{255, 0, 255}, 106, 202, 221},
    {{0, 1, 0}, 16, 127, 127},
    {{0, 0, 1}, 16, 128, 127},
};

TEST(BlockConversion, WorkedValuesForBlocksOfFourEqualPixels)
{
    for (const Worked4& w : worked4) {
        SCOPED_TRACE(testing::Message() << "pixel " << int(w.p.r) << "," << int(w.p.g) << "," << int(w.p.b));
        for (const Yuv4& got : {viablock(w.p, w.p, w.p, w.p), viarowpair(w.p, w.p, w.p, w.p, false),
                                viarowpair(w.p, w.p, w.p, w.p, true)}) {
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(got.y[k], w.y);
            EXPECT_EQ(got.u, w.u);
            EXPECT_EQ(got.v, w.v);
        }
    }
}

TEST(BlockConversion, MixedBlock)
{
    const pixel black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, blue{0, 0, 255};
    for (const Yuv4& got : {viablock(black, white, red, blue), viarowpair(black, white, red, blue, true)}) {
        EXPECT_EQ(got.y[0], 16);
        EXPECT_EQ(got.y[1], 234);
        EXPECT_EQ(got.y[2], 81);
        EXPECT_EQ(got.y[3], 40);
        EXPECT_EQ(got.u, 146);
        EXPECT_EQ(got.v, 151);
    }
}

TEST(BlockConversion, GrayLevels)
{
    const int spot[][2] = {{0, 16}, {1, 16}, {128, 125}, {254, 234}, {255, 234}};
    for (const auto& [g, y] : spot) {
        const pixel p{gray(g), gray(g), gray(g)};
        EXPECT_EQ(viablock(p, p, p, p).y[0], y) << "gray " << g;
    }
    for (int g = 0; g < 256; ++g) {
        const pixel p{gray(g), gray(g), gray(g)};
        const Yuv4 got = viablock(p, p, p, p);
        EXPECT_EQ(got.y[0], 16 + int(std::floor(56283.0 * g / 65536.0))) << "gray " << g;
        EXPECT_EQ(got.u, 128);
        EXPECT_EQ(got.v, 128);
    }
}

TEST(Scaling, TableFromMaxval)
{
    gray table[256];
    makescaletable(255, table);
    for (int s = 0; s < 256; ++s)
        EXPECT_EQ(table[s], s);
    makescaletable(15, table);
    for (int g = 0; g <= 15; ++g)
        EXPECT_EQ(table[g], 17 * g);
    EXPECT_EQ(table[16], 255);  // above maxval: capped
    makescaletable(1, table);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 255);
    makescaletable(100, table);
    EXPECT_EQ(table[100], 255);
    EXPECT_EQ(table[50], 128);  // 127.5 rounds up
    EXPECT_EQ(table[1], 3);     // 2.55
    EXPECT_EQ(table[200], 255);
}

TEST(Scaling, GrayLumaTableMatchesPixelPath)
{
    // The gray path's one lookup against scaling and converting the pixel
    // (g, g, g), for every maxval and every stored sample.
    for (int maxval = 1; maxval < 256; ++maxval) {
        gray scale[256], lumas[256];
        makescaletable(gray(maxval), scale);
        for (int g = 0; g < 256; ++g)
            lumas[g] = fastconverter({}).graylumas[scale[g]];
        for (int g = 0; g < 256; ++g) {
            const pixel p{scale[g], scale[g], scale[g]};
            const Yuv4 want = viablock(p, p, p, p);
            const gray row[2] = {gray(g), gray(g)};
            gray yu[2], yl[2], u, v;
            grayrowpairconvert(row, row, 2, lumas, yu, yl, &u, &v);
            ASSERT_EQ(yu[0], want.y[0]) << "maxval " << maxval << " sample " << g;
            ASSERT_EQ(yl[1], want.y[3]);
            ASSERT_EQ(u, want.u);
            ASSERT_EQ(v, want.v);
        }
        // Long rows: every sample in every position of the vector code.
        std::vector<gray> upper(300), lower(300), yu(300), yl(300), u(150), v(150);
        for (size_t i = 0; i < 300; ++i)
            upper[i] = gray(i), lower[i] = gray(255 - i % 256);
        for (int w2 : {256, 300}) {
            grayrowpairconvert(upper.data(), lower.data(), w2, lumas, yu.data(), yl.data(), u.data(), v.data());
            for (size_t i = 0; i < size_t(w2); ++i) {
                ASSERT_EQ(yu[i], lumas[upper[i]]) << "maxval " << maxval << " column " << i;
                ASSERT_EQ(yl[i], lumas[lower[i]]) << "maxval " << maxval << " column " << i;
            }
        }
    }
    // Unscaled levels 0 to 15 (maxval 255), then the same levels scaled
    // from maxval 15 to 17 times themselves.
    const converter own = fastconverter({});
    gray scale[256], lumas[256];
    makescaletable(255, scale);
    for (int g = 0; g < 256; ++g)
        lumas[g] = own.graylumas[scale[g]];
    const int unscaled[] = {16, 16, 17, 18, 19, 20, 21, 22, 22, 23, 24, 25, 26, 27, 28, 28};
    for (int g = 0; g < 16; ++g)
        EXPECT_EQ(lumas[g], unscaled[g]) << "level " << g;
    makescaletable(15, scale);
    for (int g = 0; g < 256; ++g)
        lumas[g] = own.graylumas[scale[g]];
    for (int g = 0; g < 16; ++g)
        EXPECT_EQ(lumas[g], 16 + int(std::floor(56283.0 * 17 * g / 65536.0))) << "level " << g;
    EXPECT_EQ(lumas[15], 234);
}

// Every value in every position of the widest vector code, through tables
// whose entries all differ. The count is a multiple of no build's step
// twice over, so that a build whose step is given below what it converts
// at a time writes into the guard after its n.
TEST(FastKernel, LookupOfEveryValue)
{
    const int count = 256 * 64 + 48, guard = 128;  // at 256 k + j the value (j + k) mod 256
    std::vector<gray> in(size_t(count + guard));
    for (int i = 0; i < count + guard; ++i)
        in[size_t(i)] = gray(i % 256 + i / 256);
    gray tables[2][256];
    for (int s = 0; s < 256; ++s) {
        tables[0][s] = gray(167 * s + 13);
        tables[1][s] = gray(255 - s);
    }
    for (const build<lookupfns>& kernel : runnable(lookupkernels()))
        for (const gray* table : tables) {
            const int n = count - count % kernel.fns.step;
            std::vector<gray> out(size_t(n + guard), 0x5a);
            kernel.fns.run(in.data(), n, table, out.data());
            for (size_t i = 0; i < size_t(n); ++i)
                ASSERT_EQ(out[i], table[in[i]]) << kernel.set->name << " at " << i << ", table " << (table == tables[0] ? 0 : 1);
            for (size_t i = size_t(n); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0x5a) << kernel.set->name << " wrote past its end, at " << i << " of " << n;
        }
}

TEST(ColourSpaceOptions, ValuesSetTheirFieldAndNothingElse)
{
    struct Case {
        const char* option;
        const char* value;
        bool accepted;
        format want;
    };
    const format start{709, true, true};
    const Case cases[] = {
        {"matrix", "601", true, {601, true, true}},
        {"matrix", "709", true, {709, true, true}},
        {"matrix", "2020", true, {2020, true, true}},
        {"range", "limited", true, {709, false, true}},
        {"range", "full", true, {709, true, true}},
        {"rounding", "floor", true, {709, true, false}},
        {"rounding", "nearest", true, {709, true, true}},
        {"matrix", "2021", false, start},
        {"matrix", "bt2020", true, {2020, true, true}},
        {"matrix", "bt2020nc", true, {2020, true, true}},
        {"matrix", "", false, start},
        {"matrix", "bt601", true, {601, true, true}},
        {"matrix", "smpte170m", true, {601, true, true}},
        {"range", "tv", true, {709, false, true}},
        {"range", "mpeg", true, {709, false, true}},
        {"matrix", "BT601", false, start},
        {"matrix", "bt2020c", false, start},  // constant luminance is not this matrix
        {"matrix", "tv", false, start},       // each name belongs to its option
        {"rounding", "mpeg", false, start},
        {"range", "bt601", false, start},
        {"rounding", "Nearest", false, start},
        {"ranges", "full", false, start},
        {"matrix", "601 ", false, start},
    };
    for (const Case& c : cases) {
        format space = start;
        EXPECT_EQ(setformat(&space, c.option, c.value), c.accepted) << c.option << " " << c.value;
        EXPECT_EQ(space.matrix, c.want.matrix) << c.option << " " << c.value;
        EXPECT_EQ(space.fullrange, c.want.fullrange) << c.option << " " << c.value;
        EXPECT_EQ(space.nearest, c.want.nearest) << c.option << " " << c.value;
    }
    const format defaults;
    EXPECT_EQ(defaults.matrix, 601);
    EXPECT_FALSE(defaults.fullrange);
    EXPECT_FALSE(defaults.nearest);
    EXPECT_STREQ(spacename(defaults), "601/limited/floor");
    EXPECT_STREQ(spacename({709, true, false}), "709/full/floor");
    EXPECT_STREQ(spacename({2020, false, true}), "2020/limited/nearest");
}

// The default hands out pm420's own kernels and gray levels, so its bytes
// are pm420's by construction.
TEST(ColourSpaceDefault, IsPm420sOwnConversion)
{
    const format defaults;
    EXPECT_EQ(referencekernel(defaults), &rowpairconvert);
    const std::span<const build<rowpairfns>> own = rowpairkernels(), built = builtkernels(defaults);
    ASSERT_EQ(built.size(), own.size());
    for (size_t k = 0; k < own.size(); ++k) {
        EXPECT_EQ(built[k].set, own[k].set) << own[k].set->name;
        EXPECT_EQ(built[k].fns, own[k].fns) << own[k].set->name;
    }
    converter plain;
    chooseconverter(&plain, defaults, false);
    EXPECT_EQ(plain.fused.pairs.run, &rowpairconvert);
    EXPECT_EQ(fastconverter(defaults).fused.pairs.run, widest(own).fns.run);
    EXPECT_STREQ(fastconverter(defaults).buildname(), widest(own).set->name);
    EXPECT_EQ(fastconverter(defaults).fused.rest, &rowpair_c);
    for (int g = 0; g < 256; ++g) {
        const pixel p{gray(g), gray(g), gray(g)};
        EXPECT_EQ(fastconverter(defaults).graylumas[g], viablock(p, p, p, p).y[0]) << "gray " << g;
        EXPECT_EQ(plain.graylumas[g], viablock(p, p, p, p).y[0]) << "gray " << g;
    }
}

// A converter pinned to one build runs that build through the steps, at
// any even width, leftover columns included, with pm420's own bytes.
TEST(ColourSpaceDefault, PinnedBuildsRunThroughTheSteps)
{
    std::mt19937 rng(420);
    for (const build<rowpairfns>& pinned : runnable(rowpairkernels())) {
        converter c;
        pinrowpairs(&c, pinned);
        EXPECT_STREQ(c.buildname(), pinned.set->name);
        EXPECT_EQ(c.fused.pairs.run, pinned.fns.run) << pinned.set->name;
        for (int w2 = 0; w2 <= 3 * pinned.fns.step + 2; w2 += 2) {
            std::vector<pixel> upper(static_cast<size_t>(w2)), lower(static_cast<size_t>(w2));
            for (auto* row : {&upper, &lower})
                for (pixel& p : *row)
                    p = {gray(rng()), gray(rng()), gray(rng())};
            std::vector<gray> y(2 * size_t(w2) + 2), u(size_t(w2) / 2 + 1), v(size_t(w2) / 2 + 1);
            std::vector<gray> wy = y, wu = u, wv = v;
            convertpixels(c, upper.data(), lower.data(), w2, y.data(), y.data() + w2, u.data(), v.data());
            rowpairconvert(upper.data(), lower.data(), w2, wy.data(), wy.data() + w2, wu.data(), wv.data());
            ASSERT_EQ(y, wy) << pinned.set->name << ", width " << w2;
            ASSERT_EQ(u, wu) << pinned.set->name << ", width " << w2;
            ASSERT_EQ(v, wv) << pinned.set->name << ", width " << w2;
        }
    }
}

std::string paramname(const testing::TestParamInfo<format>& info)
{
    std::string name = spacename(info.param);
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// A kernel to prove: a build at widths that are a multiple of its step, or
// the converter the programs choose, at any even width.
struct Candidate {
    std::string name;
    std::function<rowpairfn> run;
    int step;
};

// Every kernel to prove for a colour space: each build this processor runs,
// and the chooser.
std::vector<Candidate> fastkernels(const format& space)
{
    std::vector<Candidate> kernels;
    for (const build<rowpairfns>& k : runnable(builtkernels(space)))
        kernels.push_back({k.set->name, k.fns.run, k.fns.step});
    kernels.push_back({"chooser",
                       [c = fastconverter(space)](const pixel* upper, const pixel* lower, int w2, gray* yu, gray* yl,
                                                  gray* u, gray* v) { convertpixels(c, upper, lower, w2, yu, yl, u, v); },
                       2});
    return kernels;
}

struct Yuv {
    int y, u, v;
};

// A row pair of one step's width (two columns at least) of the pixel p,
// whose every block must come out the same.
Yuv block(const Candidate& kernel, const pixel& p)
{
    const size_t w2 = size_t(std::max(2, kernel.step));
    const std::vector<pixel> row(w2, p);
    std::vector<gray> yu(w2), yl(w2), u(w2 / 2), v(w2 / 2);
    kernel.run(row.data(), row.data(), int(w2), yu.data(), yl.data(), u.data(), v.data());
    for (size_t i = 0; i < w2; ++i)
        EXPECT_TRUE(yu[i] == yu[0] && yl[i] == yu[0] && u[i / 2] == u[0] && v[i / 2] == v[0]) << kernel.name;
    return {yu[0], u[0], v[0]};
}

// Worked out with exact fractions, apart from the code: the weights Kr, Kb
// times 65536 rounded (green the rest), the value 16 + 219 L / (255 x 65536)
// or L / 65536 for luma, 128 + 224 D / (255 x 4 x 65536) or 128 + D / (4 x
// 65536) for a difference, rounded down, or to nearest with halves up and
// 256 kept at 255. The default is pm420's (docs/colour.md).
struct Worked {
    format space;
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
    {{2020, false, false}, {16, 128, 128}, {235, 128, 128}, {73, 96, 240}, {164, 47, 25}, {28, 240, 118}},
    {{2020, false, true}, {16, 128, 128}, {235, 128, 128}, {74, 97, 240}, {164, 47, 25}, {29, 240, 119}},
    {{2020, true, false}, {0, 128, 128}, {255, 128, 128}, {66, 92, 255}, {172, 36, 10}, {15, 255, 117}},
    {{2020, true, true}, {0, 128, 128}, {255, 128, 128}, {67, 92, 255}, {173, 36, 11}, {15, 255, 118}},
};

TEST(ColourSpaceExamples, BlocksOfFourEqualPixels)
{
    const pixel colours[5] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (const Worked& w : worked) {
        const Yuv want[5] = {w.black, w.white, w.red, w.green, w.blue};
        std::vector<Candidate> kernels = fastkernels(w.space);
        kernels.push_back({"reference", referencekernel(w.space), 2});
        for (const Candidate& kernel : kernels)
            for (int c = 0; c < 5; ++c) {
                const Yuv got = block(kernel, colours[c]);
                SCOPED_TRACE(testing::Message() << spacename(w.space) << " " << kernel.name << " colour " << c);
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

    explicit Model(const format& space)
        : kr(space.matrix == 2020 ? 0.2627 : space.matrix == 709 ? 0.2126
                                                                 : 0.299),
          kb(space.matrix == 2020 ? 0.0593 : space.matrix == 709 ? 0.0722
                                                                 : 0.114),
          full(space.fullrange),
          nearest(space.nearest)
    {
        const double kg = 1 - kr - kb;
        wy[0] = std::round(kr * 65536), wy[2] = std::round(kb * 65536), wy[1] = 65536 - wy[0] - wy[2];
        wu[0] = std::round(-kr / (2 * (1 - kb)) * 65536), wu[1] = -32768 - wu[0], wu[2] = 32768;
        wv[2] = std::round(-kb / (2 * (1 - kr)) * 65536), wv[1] = -32768 - wv[2], wv[0] = 32768;
        if (space.matrix == 601 && !full && !nearest) {
            // pm420's own weights (docs/colour.md): green rounded down, and the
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

// Room for a row between two unreadable pages, so that a kernel reading
// before the row's first byte or past its last faults.
class rowbetweengaps {
   public:
    rowbetweengaps()
        : page(size_t(sysconf(_SC_PAGESIZE)))
    {
        void* map = mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base = static_cast<unsigned char*>(map);
        if (mprotect(base + page, page, PROT_READ | PROT_WRITE) != 0)
            throw std::runtime_error("mprotect failed");
    }
    ~rowbetweengaps() { munmap(base, 3 * page); }
    rowbetweengaps(const rowbetweengaps&) = delete;
    rowbetweengaps& operator=(const rowbetweengaps&) = delete;
    // The pixels just after the first gap, or ending just before the second
    // (at every byte alignment as their count runs).
    pixel* row(const std::vector<pixel>& pixels, bool last)
    {
        unsigned char* at = base + page + (last ? page - 3 * pixels.size() : 0);
        if (!pixels.empty())
            std::memcpy(at, pixels.data(), 3 * pixels.size());
        return reinterpret_cast<pixel*>(at);
    }

   private:
    size_t page;
    unsigned char* base = nullptr;
};

class ColourSpace : public testing::TestWithParam<format> {};

// The planes of one row pair, each with one byte past its end that no
// kernel may write: 0, which is no luma and no colour difference.
struct RowPair {
    std::vector<gray> yupper, ylower, u, v;
};

RowPair runrowpair(const std::function<rowpairfn>& run, const pixel* upper, const pixel* lower, int w2)
{
    const size_t width = static_cast<size_t>(w2);
    RowPair planes{std::vector<gray>(width + 1), std::vector<gray>(width + 1), std::vector<gray>(width / 2 + 1),
                   std::vector<gray>(width / 2 + 1)};
    run(upper, lower, w2, planes.yupper.data(), planes.ylower.data(), planes.u.data(), planes.v.data());
    return planes;
}

// The first byte where got and want differ, if any.
testing::AssertionResult sameplanes(const RowPair& got, const RowPair& want)
{
    const std::pair<const char*, std::vector<gray> RowPair::*> planes[] = {
        {"upper luma", &RowPair::yupper}, {"lower luma", &RowPair::ylower}, {"U", &RowPair::u}, {"V", &RowPair::v}};
    for (const auto& [name, plane] : planes) {
        const std::vector<gray>& a = got.*plane;
        const std::vector<gray>& b = want.*plane;
        for (size_t i = 0; i < b.size(); ++i)
            if (a[i] != b[i])
                return testing::AssertionFailure() << name << (i + 1 == b.size() ? " past its end" : "") << " at "
                                                   << i << ": " << int(a[i]) << ", want " << int(b[i]);
    }
    return testing::AssertionSuccess();
}

bool ispm420s(const format& space)
{
    return space.matrix == 601 && !space.fullrange && !space.nearest;
}

// The luma depends on one pixel: all 2^24 colours, each build against the
// reference, and the reference against both models.
TEST_P(ColourSpace, LumaOfEveryColour)
{
    const format space = GetParam();
    const Model m(space);
    rowpairfn* reference = referencekernel(space);
    const std::vector<Candidate> kernels = fastkernels(space);
    const int w2 = 65536;  // column c has green c / 256 and blue c % 256
    std::vector<pixel> upper(w2), lower(w2);
    for (int r = 0; r < 256; r += 2) {
        for (int i = 0; i < w2; ++i) {
            upper[size_t(i)] = {gray(r), gray(i >> 8), gray(i)};
            lower[size_t(i)] = {gray(r + 1), gray(i >> 8), gray(i)};
        }
        const RowPair want = runrowpair(reference, upper.data(), lower.data(), w2);
        for (const Candidate& kernel : kernels) {
            ASSERT_EQ(w2 % kernel.step, 0) << kernel.name;
            ASSERT_TRUE(sameplanes(runrowpair(kernel.run, upper.data(), lower.data(), w2), want))
                << kernel.name << ", red " << r << " above and " << r + 1 << " below";
        }
        for (int i = 0; i < w2; ++i)
            for (int k = 0; k < 2; ++k) {
                const int rr = r + k, g = i >> 8, b = i & 255;
                const int got = (k ? want.ylower : want.yupper)[size_t(i)];
                ASSERT_EQ(got, m.luma(rr, g, b)) << "rgb " << rr << "," << g << "," << b;
                if (!ispm420s(space))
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
// B) sum pair taken, every R sum runs along one row pair: block k has the R
// sum k, and the three blocks past 1020 that round the width up to 2048
// repeat 1020.
void comparesums(const format& space, int step)
{
    const Model m(space);
    rowpairfn* reference = referencekernel(space);
    const std::vector<Candidate> kernels = fastkernels(space);
    const int blocks = 1024, w2 = 2 * blocks;
    for (const Candidate& kernel : kernels)
        ASSERT_EQ(w2 % kernel.step, 0) << kernel.name;
    std::vector<pixel> upper(w2), lower(w2);
    std::vector<int> sums;
    for (int s = 0; s <= 1020; s += step)
        sums.push_back(s);
    for (int s : {1, 2, 3, 4, 5, 254, 255, 256, 509, 510, 511, 764, 765, 766, 1016, 1017, 1018, 1019, 1020})
        sums.push_back(s);
    for (int gs : sums)
        for (int bs : sums) {
            for (int k = 0; k < blocks; ++k) {
                gray r[4], g[4], b[4];
                spread(std::min(k, 1020), r), spread(gs, g), spread(bs, b);
                upper[size_t(2 * k)] = {r[0], g[0], b[0]};
                upper[size_t(2 * k + 1)] = {r[1], g[1], b[1]};
                lower[size_t(2 * k)] = {r[2], g[2], b[2]};
                lower[size_t(2 * k + 1)] = {r[3], g[3], b[3]};
            }
            const RowPair want = runrowpair(reference, upper.data(), lower.data(), w2);
            for (const Candidate& kernel : kernels)
                ASSERT_TRUE(sameplanes(runrowpair(kernel.run, upper.data(), lower.data(), w2), want))
                    << kernel.name << ", G sum " << gs << ", B sum " << bs << "; block k has the R sum k";
            if (ispm420s(space))
                continue;  // pm420's own, held to its worked values above
            for (int rs = 0; rs <= 1020; ++rs) {
                const int u = want.u[size_t(rs)], v = want.v[size_t(rs)];
                ASSERT_EQ(u, m.difference(m.wu, rs, gs, bs)) << "sums " << rs << "," << gs << "," << bs;
                ASSERT_EQ(v, m.difference(m.wv, rs, gs, bs)) << "sums " << rs << "," << gs << "," << bs;
                // Four pixels of pure blue or red: the one value capped.
                const bool cappedu = m.full && m.nearest && bs == 1020 && rs == 0 && gs == 0;
                const bool cappedv = m.full && m.nearest && rs == 1020 && gs == 0 && bs == 0;
                expectnearideal(m, u, m.idealdiff(true, rs, gs, bs), m.epsd, cappedu, "U");
                expectnearideal(m, v, m.idealdiff(false, rs, gs, bs), m.epsd, cappedv, "V");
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

// Random pixels at random widths, then at every even width up to 258, one
// pixel past an aligned start: each build at the largest multiple of its
// step, the chooser at the width itself, with its leftover columns.
TEST_P(ColourSpace, RandomRowPairs)
{
    const format space = GetParam();
    rowpairfn* reference = referencekernel(space);
    const std::vector<Candidate> kernels = fastkernels(space);
    std::mt19937 rng(709);
    std::vector<int> widths;
    for (int trial = 0; trial < 200; ++trial)
        widths.push_back(2 * int(rng() % 600));
    for (int w2 = 0; w2 <= 258; w2 += 2)
        widths.push_back(w2);
    for (size_t trial = 0; trial < widths.size(); ++trial) {
        const int w2 = widths[trial];
        // Pixels of the extreme levels only, in a quarter of the trials, so
        // that the capped and the largest sums come up.
        const bool coarse = trial % 4 == 0;
        std::vector<pixel> upper(size_t(w2) + 1), lower(size_t(w2) + 1);
        for (auto* row : {&upper, &lower})
            for (pixel& p : *row)
                p = coarse ? pixel{gray(rng() % 2 * 255), gray(rng() % 2 * 255), gray(rng() % 2 * 255)}
                           : pixel{gray(rng()), gray(rng()), gray(rng())};
        for (const Candidate& kernel : kernels) {
            const int width = w2 - w2 % kernel.step;
            ASSERT_TRUE(sameplanes(runrowpair(kernel.run, upper.data() + 1, lower.data() + 1, width),
                                   runrowpair(reference, upper.data() + 1, lower.data() + 1, width)))
                << kernel.name << ", width " << width;
        }
    }
}

// Each build at every even width up to four times 64 columns and a tail of
// each length past them (the AVX-512 build of pm420's own masks its last
// columns; the AVX2 row pairs read from 4 bytes before each 8 columns to 4
// past them, but for a row's first and last), its rows starting just after
// an unreadable page and ending just before one: no read outside the input
// rows, no write past the output rows, which a guard follows, and the
// reference's bytes.
TEST_P(ColourSpace, BuildsStayWithinTheirRows)
{
    const format space = GetParam();
    rowpairfn* reference = referencekernel(space);
    constexpr gray guard = 0x5a;
    constexpr size_t past = 64;
    std::mt19937 rng(601);
    rowbetweengaps above, below;
    for (const build<rowpairfns>& kernel : runnable(builtkernels(space)))
        for (int w = 0; w <= 4 * 64 + 62; w += 2)
            for (bool last : {false, true}) {
                const int w2 = w - w % kernel.fns.step;
                const size_t n = static_cast<size_t>(w2);
                std::vector<pixel> upper(n), lower(n);
                for (auto* row : {&upper, &lower})
                    for (pixel& p : *row)
                        p = {gray(rng()), gray(rng()), gray(rng())};
                std::vector<gray> wy(2 * n), wu(n / 2), wv(n / 2);
                reference(upper.data(), lower.data(), w2, wy.data(), wy.data() + n, wu.data(), wv.data());
                std::vector<gray> yu(n + past, guard), yl = yu, u(n / 2 + past, guard), v = u;
                kernel.fns.run(above.row(upper, last), below.row(lower, last), w2, yu.data(), yl.data(), u.data(),
                               v.data());
                SCOPED_TRACE(testing::Message() << kernel.set->name << ", width " << w2 << (last ? ", rows before a gap" : ", rows after a gap"));
                ASSERT_TRUE(std::equal(wy.begin(), wy.begin() + w2, yu.begin()));
                ASSERT_TRUE(std::equal(wy.begin() + w2, wy.end(), yl.begin()));
                ASSERT_TRUE(std::equal(wu.begin(), wu.end(), u.begin()));
                ASSERT_TRUE(std::equal(wv.begin(), wv.end(), v.begin()));
                for (const auto* out : {&yu, &yl, &u, &v})
                    ASSERT_EQ(std::count(out->end() - past, out->end(), guard), long(past)) << "a write past the row";
            }
}

// n / d rounded down, or to nearest with halves up; n, d > 0.
long long rounddiv(long long n, long long d, bool nearest)
{
    return nearest ? (2 * n + d) / (2 * d) : n / d;
}

// Gray pixels weigh W s, W the sum of the luma weights (65536, or 65535 for
// pm420's own), and each difference's weights add up to 0, so gray has no
// colour difference in any colour space: its luma is 16 + 219 W s / (255 x
// 65536) or W s / 65536, rounded, in the converter's table as in the kernels.
TEST_P(ColourSpace, GrayLevels)
{
    const format space = GetParam();
    const Model m(space);
    const long long weight = (long long)(m.wy[0] + m.wy[1] + m.wy[2]);
    converter plain;
    chooseconverter(&plain, space, false);
    const converter fast = fastconverter(space);
    for (int maxval : {1, 3, 15, 100, 254, 255}) {
        gray scale[256];
        makescaletable(gray(maxval), scale);
        for (int g = 0; g < 256; ++g) {
            const long long s = scale[g];
            const int want = int(space.fullrange ? rounddiv(weight * s, 65536, space.nearest)
                                                 : 16 + rounddiv(219 * weight * s, 16711680, space.nearest));
            ASSERT_EQ(plain.graylumas[scale[g]], want) << "maxval " << maxval << " level " << g;
            ASSERT_EQ(fast.graylumas[scale[g]], want) << "maxval " << maxval << " level " << g;
            for (const Candidate& kernel : fastkernels(space)) {
                const Yuv got = block(kernel, {scale[g], scale[g], scale[g]});
                ASSERT_EQ(got.y, want) << kernel.name << " level " << g;
                ASSERT_EQ(got.u, 128) << kernel.name << " level " << g;
                ASSERT_EQ(got.v, 128) << kernel.name << " level " << g;
            }
        }
    }
}

// Random blocks against the real weights.
TEST_P(ColourSpace, MixedBlocksAgainstTheRealWeights)
{
    const format space = GetParam();
    const Model m(space);
    rowpairfn* reference = referencekernel(space);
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

INSTANTIATE_TEST_SUITE_P(All, ColourSpace, testing::ValuesIn(allspaces()), paramname);

}  // namespace
