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
#include "guarded.h"
#include "images.h"

namespace {

// The fractions as docs/colour.md gives them, in doubles, with the weights
// derived afresh from Kr and Kb. Every numerator is an integer below 2^52,
// so exact, and every divisor below 2^36: a quotient that is no integer lies
// at least 1 / 2^36 from one, more than its rounding error (half an ulp of a
// number below 2^17 is at most 2^-37), so floor is exact.
struct DeepModel {
    double wy[3], wu[3], wv[3];
    double k, top, m;
    bool full, nearest;

    DeepModel(const format& c, unsigned maxval)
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
std::vector<format> deepconversions()
{
    std::vector<format> all;
    for (int depth : {10, 12, 16})
        for (format c : allspaces()) {
            c.depth = depth;
            all.push_back(c);
        }
    return all;
}

std::string nameof(const format& c)
{
    return std::string(spacename(c)) + "/" + std::to_string(c.depth);
}

const unsigned maxvals[] = {1, 3, 255, 1000, 1023, 4095, 65535};

struct Planes {
    std::vector<uint16_t> yu, yl, u, v;
};

Planes runpair(deeprowpairfn* run, const deepfactors& f, const std::vector<widepixel>& upper,
               const std::vector<widepixel>& lower, int w2)
{
    const size_t w = size_t(w2);
    Guarded<uint16_t> yu(w), yl(w), u(w / 2), v(w / 2);
    const WideRow a(upper), b(lower);
    run(f, a.as<deepsamples>(), b.as<deepsamples>(), w2, yu.data(), yl.data(), u.data(), v.data());
    EXPECT_TRUE(yu.intact() && yl.intact() && u.intact() && v.intact()) << "written outside the rows, width " << w2;
    return {yu.row(), yl.row(), u.row(), v.row()};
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
    for (const format& c : deepconversions())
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
    for (const build<deepfns>& k : runnable(deepkernels()))
        kernels.push_back({k.set->name, k.fns.run});
    for (const format& c : deepconversions()) {
        converter chosen;
        chooseconverter(&chosen, c, true);
        kernels.push_back({"chooser", chosen.fused.deep});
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
            format c;
            c.depth = depth;
            c.fullrange = true;
            c.nearest = nearest;
            converter chosen;
            chooseconverter(&chosen, c, true);
            const deepfactors f = makedeepfactors(c, top);
            for (deeprowpairfn* run : {deepreference, chosen.fused.deep})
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
        format c;
        c.depth = t.depth;
        converter chosen;
        chooseconverter(&chosen, c, true);
        const deepfactors f = makedeepfactors(c, t.maxval);
        const std::vector<widepixel> row(2, t.p);
        for (deeprowpairfn* run : {deepreference, chosen.fused.deep}) {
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
    for (const format& c : deepconversions()) {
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
            for (const build<deepfns>& k : runnable(deepkernels()))
                ASSERT_TRUE(runpair(k.fns.run, f, row, row, w2).yu == want.yu) << k.set->name << " " << nameof(c) << " " << maxval;
            ASSERT_TRUE(runpair(chosen.fused.deep, f, row, row, w2).yu == want.yu) << nameof(c) << " " << maxval;
        }
    }
}

}  // namespace

namespace {

// Every pixel of samples 0, 1, maxval - 1 and maxval: the largest
// numerators (white, pure primaries, their complements) and the quotients
// that come out whole, where a reciprocal is most likely to land a hair
// off, twice over so that blocks mix them.
std::vector<widepixel> extremerow(unsigned maxval)
{
    const unsigned levels[4] = {0, std::min(1u, maxval), maxval - (maxval > 1), maxval};
    std::vector<widepixel> row;
    for (int pass = 0; pass < 2; ++pass)
        for (unsigned i = 0; i < 64; ++i) {
            const unsigned k = pass ? 63 - i : i;
            row.push_back({uint16_t(levels[k % 4]), uint16_t(levels[k / 4 % 4]), uint16_t(levels[k / 16])});
        }
    return row;
}

Planes runline(deeplinefn* run, const deepfactors& f, const std::vector<widepixel>& row, int chroma)
{
    const size_t cols = row.size(), luma = chroma == 422 ? cols & ~size_t{1} : cols;
    const size_t differences = chroma == 444 ? cols : chroma == 422 ? cols / 2
                                                                    : 0;
    // Mono's differences are not touched at all.
    Guarded<uint16_t> y(luma), u(differences), v(differences);
    const WideRow planes(row);
    run(f, planes.as<deepsamples>(), int(cols), chroma, y.data(), u.data(), v.data());
    EXPECT_TRUE(y.intact() && u.intact() && v.intact()) << "written outside the rows, " << cols << " columns, chroma " << chroma;
    return {y.row(), {}, u.row(), v.row()};
}

// The fast kernels' quotient has no correction step, which rests on a bound
// (deep_kernel.h): checked, for the row pairs and the rows of 4:4:4 (which
// AVX-512 computes by hand), at the extreme samples of every maxval, in the
// conversions of the largest numerators and divisors (16 bits, full range)
// and the default's, every conversion with the slow tests.
TEST(DeepKernels, ExtremeSamplesOfEveryMaxval)
{
    std::vector<format> all;
#ifdef PM420_SLOW_TESTS
    all = deepconversions();
#else
    for (bool full : {false, true})
        for (bool nearest : {false, true}) {
            format c;
            c.depth = 16, c.fullrange = full, c.nearest = nearest;
            all.push_back(c);
        }
    format ten;
    ten.depth = 10;
    all.push_back(ten);
#endif
    for (const format& c : all)
        for (unsigned maxval = 1; maxval <= 65535; ++maxval) {
            const deepfactors f = makedeepfactors(c, maxval);
            const std::vector<widepixel> row = extremerow(maxval);
            const std::vector<widepixel> reversed(row.rbegin(), row.rend());
            const int w2 = int(row.size());
            const Planes want = runpair(deepreference, f, row, reversed, w2);
            const Planes wantline = runline(deeplinereference, f, row, 444);
            for (const build<deepfns>& k : runnable(deepkernels())) {
                const Planes got = runpair(k.fns.run, f, row, reversed, w2);
                ASSERT_TRUE(got.yu == want.yu && got.yl == want.yl && got.u == want.u && got.v == want.v)
                    << k.set->name << " " << nameof(c) << " maxval " << maxval;
                const Planes line = runline(k.fns.line, f, row, 444);
                ASSERT_TRUE(line.yu == wantline.yu && line.u == wantline.u && line.v == wantline.v)
                    << k.set->name << " " << nameof(c) << " 4:4:4 maxval " << maxval;
            }
        }
}

// A row of 4:4:4, 4:2:2 or mono as the plain path converted it before the
// row kernels: every pixel doubled both ways for 4:4:4, the row doubled
// downward for 4:2:2, through the 4:2:0 reference.
Planes doubledline(const deepfactors& f, const std::vector<widepixel>& row, int chroma)
{
    std::vector<widepixel> line;
    for (const widepixel& p : row)
        for (int k = 0; k < (chroma == 444 ? 2 : 1); ++k)
            line.push_back(p);
    if (line.size() % 2)
        line.push_back(line.back());
    const int n = chroma == 422 ? int(row.size()) & ~1 : int(line.size());
    const Planes p = runpair(deepreference, f, line, line, n);
    Planes out;
    const size_t cols = row.size(), luma = chroma == 422 ? cols & ~size_t{1} : cols;
    for (size_t col = 0; col < luma; ++col)
        out.yu.push_back(p.yu[chroma == 444 ? 2 * col : col]);
    if (chroma != 400)
        for (size_t q = 0; q < (chroma == 444 ? cols : cols / 2); ++q)
            out.u.push_back(p.u[q]), out.v.push_back(p.v[q]);
    return out;
}

// Every build's row pair and row kernels at every width up to past two
// vector steps and some random ones, the guards around each output row
// untouched (runpair, runline) and the samples the reference's.
TEST(DeepKernels, EveryWidthKeepsTheGuards)
{
    std::mt19937 rng(70);
    std::vector<int> widths;
    for (int w = 1; w <= 70; ++w)
        widths.push_back(w);
    for (int i = 0; i < 6; ++i)
        widths.push_back(71 + int(rng() % 900));
    for (const format& c : deepconversions())
        for (unsigned maxval : {255u, 1023u, 65535u}) {
            const deepfactors f = makedeepfactors(c, maxval);
            for (int cols : widths) {
                const std::vector<widepixel> upper = randomrow(rng, cols, maxval, false), lower = randomrow(rng, cols, maxval, false);
                const int w2 = cols & ~1;
                const Planes want = runpair(deepreference, f, upper, lower, w2);
                for (const build<deepfns>& k : runnable(deepkernels())) {
                    SCOPED_TRACE(std::string(k.set->name) + " " + nameof(c) + " maxval " + std::to_string(maxval) + " width " + std::to_string(cols));
                    const Planes got = runpair(k.fns.run, f, upper, lower, w2);
                    ASSERT_TRUE(got.yu == want.yu && got.yl == want.yl && got.u == want.u && got.v == want.v);
                    for (int chroma : {444, 422, 400}) {
                        const Planes line = runline(k.fns.line, f, upper, chroma), plainline = runline(deeplinereference, f, upper, chroma);
                        ASSERT_TRUE(line.yu == plainline.yu && line.u == plainline.u && line.v == plainline.v) << "chroma " << chroma;
                    }
                }
            }
        }
}

// The row kernels of 4:4:4, 4:2:2 and mono, reference and every build,
// against the doubled rows through the 4:2:0 reference, on random and
// extreme rows of odd and even widths, one pixel past an aligned start.
TEST(DeepKernels, RowFormatsEqualTheDoubledRowPairs)
{
    std::mt19937 rng(422);
    for (const format& c : deepconversions()) {
        converter chosen;
        chooseconverter(&chosen, c, true);
        std::vector<std::pair<std::string, deeplinefn*>> kernels = {{"reference", deeplinereference},
                                                                    {"chooser", chosen.fused.deepline}};
        for (const build<deepfns>& k : runnable(deepkernels()))
            kernels.push_back({k.set->name, k.fns.line});
        for (unsigned maxval : maxvals) {
            const deepfactors f = makedeepfactors(c, maxval);
            for (int trial = 0; trial < 8; ++trial) {
                const int cols = trial < 4 ? trial + 1 : 1 + int(rng() % 301);
                std::vector<widepixel> row = trial == 7 ? extremerow(maxval) : randomrow(rng, cols + 1, maxval, trial % 3 == 0);
                row.erase(row.begin());
                for (int chroma : {444, 422, 400}) {
                    const Planes want = doubledline(f, row, chroma);
                    for (const auto& [name, run] : kernels) {
                        const Planes got = runline(run, f, row, chroma);
                        ASSERT_TRUE(got.yu == want.yu && got.u == want.u && got.v == want.v)
                            << name << " " << nameof(c) << " " << chroma << " maxval " << maxval << " width "
                            << row.size();
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// Raw 8-bit rows into planes: every build against the plain one, at every
// cap and at widths around the vector lengths, one byte past an aligned
// start.
TEST(DeepKernels, BytesIntoPlanesEqualTheReference)
{
    std::mt19937 rng(255);
    for (int cols : {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1921})
        for (unsigned cap = 1; cap < 256; cap += cap < 4 ? 1 : 37) {
            std::vector<unsigned char> in(size_t(3 * cols + 1));
            for (unsigned char& b : in)
                b = static_cast<unsigned char>(rng());
            Guarded<uint16_t> plain(size_t(3 * cols));
            deepbytesreference(in.data() + 1, cols, static_cast<unsigned char>(cap), plain.data());
            ASSERT_TRUE(plain.intact());
            const std::vector<uint16_t> want = plain.row();
            for (int col = 0; col < cols; ++col)
                ASSERT_EQ(want[size_t(cols + col)], std::min<unsigned>(in[size_t(3 * col + 2)], cap));
            for (const build<deepfns>& k : runnable(deepkernels())) {
                Guarded<uint16_t> got(size_t(3 * cols));
                k.fns.bytes(in.data() + 1, cols, static_cast<unsigned char>(cap), got.data());
                ASSERT_TRUE(got.intact()) << k.set->name << " width " << cols << " cap " << cap;
                ASSERT_EQ(got.row(), want) << k.set->name << " width " << cols << " cap " << cap;
            }
        }
}

// Raw 16-bit rows into planes, the same way: words most significant byte
// first, at caps from 1 to 65535 and at widths around the vectors' 16 and
// 32 pixels, one byte past an aligned start; the plain build against the
// words read afresh.
TEST(DeepKernels, WordsIntoPlanesEqualTheReference)
{
    std::mt19937 rng(65535);
    for (int cols : {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 1921})
        for (unsigned cap : {1u, 2u, 255u, 256u, 1000u, 1023u, 4095u, 40000u, 65534u, 65535u}) {
            std::vector<unsigned char> in(size_t(6 * cols + 1));
            for (unsigned char& b : in)
                b = static_cast<unsigned char>(rng());
            Guarded<uint16_t> plain(size_t(3 * cols));
            deepwordsreference(in.data() + 1, cols, static_cast<uint16_t>(cap), plain.data());
            ASSERT_TRUE(plain.intact());
            const std::vector<uint16_t> want = plain.row();
            for (int col = 0; col < cols; ++col)
                for (int k = 0; k < 3; ++k) {
                    const size_t at = size_t(6 * col + 2 * k + 1);
                    ASSERT_EQ(want[size_t(k * cols + col)], std::min<unsigned>(in[at] * 256u + in[at + 1], cap))
                        << "column " << col << " plane " << k;
                }
            for (const build<deepfns>& k : runnable(deepkernels())) {
                Guarded<uint16_t> got(size_t(3 * cols));
                k.fns.words(in.data() + 1, cols, static_cast<uint16_t>(cap), got.data());
                ASSERT_TRUE(got.intact()) << k.set->name << " width " << cols << " cap " << cap;
                ASSERT_EQ(got.row(), want) << k.set->name << " width " << cols << " cap " << cap;
            }
        }
}

}  // namespace

#include "deep_kernel.h"
#include "siting_kernel.h"

namespace {

// The 32-bit path of maxval up to 255 rests on a bound (deep_kernel.h):
// here its sample function against floor((s x + k) / d), capped, at every x
// a luma (0..65536 M), a difference (|D| <= 2^17 M) or a left-sited one
// (|D| <= 2^18 M) can take. Every scale, base, divisor and rounding the
// options make at the maxvals of the smallest and largest divisors; with
// the slow tests also every maxval in the two conversions of the smallest
// and largest scale and constant (10 bits limited floor, 16 bits full
// nearest). The exact quotient is carried along x, as s < d.
TEST(DeepNarrow, EveryNumeratorOfEveryMaxval)
{
    std::vector<std::pair<format, std::vector<unsigned>>> runs;
    for (int depth : {10, 12, 16})
        for (bool full : {false, true})
            for (bool nearest : {false, true}) {
                format c;
                c.depth = depth, c.fullrange = full, c.nearest = nearest;
                std::vector<unsigned> narrow = {1, 255};
#ifdef PM420_SLOW_TESTS
                if ((depth == 10 && !full && !nearest) || (depth == 16 && full && nearest))
                    for (unsigned m = 2; m < 255; ++m)
                        narrow.push_back(m);
#endif
                runs.push_back({c, narrow});
            }
    for (const auto& [c, narrow] : runs) {
        const bool nearest = c.nearest;
        for (unsigned maxval : narrow) {
            const deepfactors f = makedeepfactors(c, maxval);
            const deepconstants k = constantsof(f, 1);
            ASSERT_TRUE(k.narrow);
            const int64_t span = int64_t{1} << 17;
            // The left-sited differences' (siting_kernel.h): F = 8 for 4, so twice the span and divisor.
            const deepsitedconstants sited = deepsitedconstantsof(f);
            ASSERT_TRUE(sited.narrow);
            for (int kind : {0, 1, 2}) {
                const bool luma = kind == 0;
                const deepnarrow& n = luma ? k.ny : kind == 1 ? k.nc
                                                              : sited.n;
                const int64_t reach = (kind == 2 ? 2 : 1) * span * maxval;
                const int64_t first = luma ? 0 : -reach, last = luma ? 65536 * maxval : reach;
                const int64_t s = n.s, d = n.d, top = f.top;
                const int64_t start = s * first + (luma ? f.ybase : f.cbase) * d + (nearest ? d / 2 : 0);
                ASSERT_GE(start, 0);
                int64_t q = start / d, r = start % d;
                for (int64_t x = first; x <= last; ++x) {
                    const uint16_t got = narrowsample(n, int32_t(x), k.top);
                    if (got != std::min(q, top))
                        FAIL() << nameof(c) << " maxval " << maxval << (luma ? " luma " : " difference ")
                               << x << ": " << got << ", not " << std::min(q, top);
                    r += s;
                    if (r >= d)
                        r -= d, ++q;
                }
            }
        }
    }
}

// Every pixel of samples 0..maxval, a row of them and the row reversed
// below it, through every build's row pair and row formats, against the
// references: every luma and every 4:4:4 difference these maxvals reach, in
// every conversion; maxval 255 with the slow tests.
TEST(DeepKernels, EveryPixelOfNarrowMaxvals)
{
    std::vector<unsigned> narrow = {1, 2, 7, 16};
#ifdef PM420_SLOW_TESTS
    narrow.push_back(255);
#endif
    for (unsigned maxval : narrow) {
        std::vector<widepixel> row;
        for (unsigned r = 0; r <= maxval; ++r)
            for (unsigned g = 0; g <= maxval; ++g)
                for (unsigned b = 0; b <= maxval; ++b)
                    row.push_back({uint16_t(r), uint16_t(g), uint16_t(b)});
        if (row.size() % 2)
            row.push_back(row.front());
        const std::vector<widepixel> reversed(row.rbegin(), row.rend());
        const int w2 = int(row.size());
        for (const format& c : deepconversions()) {
            const deepfactors f = makedeepfactors(c, maxval);
            const Planes want = runpair(deepreference, f, row, reversed, w2);
            const Planes pixels = runline(deeplinereference, f, row, 444);
            for (const build<deepfns>& k : runnable(deepkernels())) {
                const Planes got = runpair(k.fns.run, f, row, reversed, w2);
                ASSERT_TRUE(got.yu == want.yu && got.yl == want.yl && got.u == want.u && got.v == want.v)
                    << k.set->name << " " << nameof(c) << " maxval " << maxval;
                const Planes line = runline(k.fns.line, f, row, 444);
                ASSERT_TRUE(line.yu == pixels.yu && line.u == pixels.u && line.v == pixels.v)
                    << k.set->name << " 444 " << nameof(c) << " maxval " << maxval;
            }
        }
    }
}

}  // namespace
