// The block conversion, the sample scaling, and the fast kernels against
// the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "convert.h"
#include "kernels.h"

namespace {

struct Yuv {
    int y[4], u, v;
};

Yuv viablock(const pixel& p0, const pixel& p1, const pixel& p2, const pixel& p3)
{
    gray lumas[4], u, v;
    blockconvert(p0, p1, p2, p3, lumas, &u, &v);
    return {{lumas[0], lumas[1], lumas[2], lumas[3]}, u, v};
}

// Runs one block through both row-pair kernels as a 2x2 image.
Yuv viarowpair(const pixel& p0, const pixel& p1, const pixel& p2, const pixel& p3, bool fast)
{
    const pixel upper[2] = {p0, p1}, lower[2] = {p2, p3};
    gray yu[2], yl[2], u, v;
    (fast ? rowpairconvertfast : rowpairconvert)(upper, lower, 2, yu, yl, &u, &v);
    return {{yu[0], yu[1], yl[0], yl[1]}, u, v};
}

struct Worked {
    pixel p;
    int y, u, v;
};

// Worked out by hand from the fixed-point steps.
const Worked worked[] = {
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
    for (const Worked& w : worked) {
        SCOPED_TRACE(testing::Message() << "pixel " << int(w.p.r) << "," << int(w.p.g) << "," << int(w.p.b));
        for (const Yuv& got : {viablock(w.p, w.p, w.p, w.p), viarowpair(w.p, w.p, w.p, w.p, false),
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
    for (const Yuv& got : {viablock(black, white, red, blue), viarowpair(black, white, red, blue, true)}) {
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
        const Yuv got = viablock(p, p, p, p);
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
        makegraylumatable(scale, lumas);
        for (int g = 0; g < 256; ++g) {
            const pixel p{scale[g], scale[g], scale[g]};
            const Yuv want = viablock(p, p, p, p);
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
    gray scale[256], lumas[256];
    makescaletable(255, scale);
    makegraylumatable(scale, lumas);
    const int unscaled[] = {16, 16, 17, 18, 19, 20, 21, 22, 22, 23, 24, 25, 26, 27, 28, 28};
    for (int g = 0; g < 16; ++g)
        EXPECT_EQ(lumas[g], unscaled[g]) << "level " << g;
    makescaletable(15, scale);
    makegraylumatable(scale, lumas);
    for (int g = 0; g < 16; ++g)
        EXPECT_EQ(lumas[g], 16 + int(std::floor(56283.0 * 17 * g / 65536.0))) << "level " << g;
    EXPECT_EQ(lumas[15], 234);
}

// Every row-pair kernel this processor runs, each at widths that are
// multiples of its step, and the chooser, which takes any even width.
std::vector<rowpairkernel> fastkernels()
{
    std::vector<rowpairkernel> kernels(rowpairkernels().begin(), rowpairkernels().end());
    kernels.push_back({"rowpairconvertfast", rowpairconvertfast, 2});
    return kernels;
}

// The planes of one row pair, each with one byte past its end that no
// kernel may write: 0, which is no luma and no colour difference.
struct RowPair {
    std::vector<gray> yupper, ylower, u, v;
};

RowPair runrowpair(rowpairfn* run, const pixel* upper, const pixel* lower, int w2)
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

// The luma depends on one pixel only: every colour, fast against plain.
TEST(FastKernel, LumaOfEveryColour)
{
    const int w2 = 65536;  // column c has green c / 256 and blue c % 256
    std::vector<pixel> upper(w2), lower(w2);
    for (int r = 0; r < 256; r += 2) {
        for (int i = 0; i < w2; ++i) {
            upper[size_t(i)] = {gray(r), gray(i >> 8), gray(i)};
            lower[size_t(i)] = {gray(r + 1), gray(i >> 8), gray(i)};
        }
        const RowPair want = runrowpair(rowpairconvert, upper.data(), lower.data(), w2);
        for (const rowpairkernel& kernel : fastkernels()) {
            ASSERT_EQ(w2 % kernel.step, 0) << kernel.name;
            ASSERT_TRUE(sameplanes(runrowpair(kernel.run, upper.data(), lower.data(), w2), want))
                << kernel.name << ", red " << r << " above and " << r + 1 << " below";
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

// The colour differences depend on the block's R, G and B sums only. For
// each (G, B) sum pair taken, every R sum runs along one row pair: block k
// has the R sum k, and the three blocks past 1020 that round the width up
// to 2048 repeat 1020.
void comparesums(int step)
{
    const int blocks = 1024, w2 = 2 * blocks;
    std::vector<pixel> upper(w2), lower(w2);
    std::vector<int> sums;
    for (int s = 0; s <= 1020; s += step)
        sums.push_back(s);
    for (int s : {1, 2, 3, 4, 5, 254, 255, 256, 509, 510, 511, 764, 765, 766, 1016, 1017, 1018, 1019, 1020})
        sums.push_back(s);
    const std::vector<rowpairkernel> kernels = fastkernels();
    for (const rowpairkernel& kernel : kernels)
        ASSERT_EQ(w2 % kernel.step, 0) << kernel.name;
    for (int gs : sums)
        for (int bs : sums) {
            for (int k = 0; k < blocks; ++k) {
                const int rs = std::min(k, 1020);
                gray r[4], g[4], b[4];
                spread(rs, r), spread(gs, g), spread(bs, b);
                upper[size_t(2 * k)] = {r[0], g[0], b[0]};
                upper[size_t(2 * k + 1)] = {r[1], g[1], b[1]};
                lower[size_t(2 * k)] = {r[2], g[2], b[2]};
                lower[size_t(2 * k + 1)] = {r[3], g[3], b[3]};
            }
            const RowPair want = runrowpair(rowpairconvert, upper.data(), lower.data(), w2);
            for (const rowpairkernel& kernel : kernels)
                ASSERT_TRUE(sameplanes(runrowpair(kernel.run, upper.data(), lower.data(), w2), want))
                    << kernel.name << ", G sum " << gs << ", B sum " << bs << "; block k has the R sum k";
        }
}

TEST(FastKernel, DifferencesOverDenseSumsAndBoundaries)
{
    comparesums(13);
}

#ifdef PM420_SLOW_TESTS
TEST(FastKernel, DifferencesOverEveryReachableSum)
{
    comparesums(1);
}
#endif

// Random pixels at random widths, then at every even width up to 258: each
// kernel at the largest multiple of its step, the chooser at the width
// itself, with its leftover columns.
TEST(FastKernel, RandomRowPairs)
{
    std::mt19937 rng(420);
    std::vector<int> widths;
    for (int trial = 0; trial < 200; ++trial)
        widths.push_back(2 * int(rng() % 600));
    for (int w2 = 0; w2 <= 258; w2 += 2)
        widths.push_back(w2);
    for (const int w2 : widths) {
        std::vector<pixel> upper(size_t(w2) + 1), lower(size_t(w2) + 1);
        for (auto* row : {&upper, &lower})
            for (pixel& p : *row)
                p = {gray(rng()), gray(rng()), gray(rng())};
        for (const rowpairkernel& kernel : fastkernels()) {
            const int width = w2 - w2 % kernel.step;
            ASSERT_TRUE(sameplanes(runrowpair(kernel.run, upper.data(), lower.data(), width),
                                   runrowpair(rowpairconvert, upper.data(), lower.data(), width)))
                << kernel.name << ", width " << width;
        }
    }
}

// Every value in every position of the widest vector code, through tables
// whose entries all differ.
TEST(FastKernel, LookupOfEveryValue)
{
    const int count = 256 * 64;  // at 256 k + j the value (j + k) mod 256
    std::vector<gray> in(count);
    for (int k = 0; k < 64; ++k)
        for (int j = 0; j < 256; ++j)
            in[size_t(256 * k + j)] = gray(j + k);
    gray tables[2][256];
    for (int s = 0; s < 256; ++s) {
        tables[0][s] = gray(167 * s + 13);
        tables[1][s] = gray(255 - s);
    }
    for (const lookupkernel& kernel : lookupkernels())
        for (const gray* table : tables) {
            const int n = count - count % kernel.step;
            std::vector<gray> out(size_t(n) + 1, 0x5a);
            kernel.run(in.data(), n, table, out.data());
            for (size_t i = 0; i < size_t(n); ++i)
                ASSERT_EQ(out[i], table[in[i]]) << kernel.name << " at " << i << ", table " << (table == tables[0] ? 0 : 1);
            ASSERT_EQ(out[size_t(n)], 0x5a) << kernel.name << " wrote past its end";
        }
}

}  // namespace
