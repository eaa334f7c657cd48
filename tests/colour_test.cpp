// Primaries and transfer through linear light: the tables and the integer
// path against double-precision models written afresh from the
// recommendations, the derived matrices against their published values,
// the converter's steps against the same samples converted first, and
// formats that convert nothing left as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "colour.h"
#include "conversion.h"
#include "deep.h"

namespace {

// BT.2100: b = 1 - 4a, c = 1/2 - a ln(4a) (0.28466892 and 0.55991073).
const double hlga = 0.17883277, hlgb = 1 - 4 * hlga, hlgc = 0.5 - hlga * std::log(4 * hlga);
constexpr double pqm1 = 0.1593017578125, pqm2 = 78.84375, pqc1 = 0.8359375, pqc2 = 18.8515625, pqc3 = 18.6875;
constexpr double alpha709 = 1.09929682680944, beta709 = 0.018053968510807;

// The scene light of HLG's 75 % signal, where the input's white goes.
double hlgwhite()
{
    return (std::exp((0.75 - hlgc) / hlga) + hlgb) / 12;
}

// Linear light (1 the input's white) of a signal 0..1 and the signal of
// linear light, by each recommendation's formulas with the C library's
// functions.
double linearof(int transfer, double e, int nits)
{
    switch (transfer) {
    case transfersrgb: return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
    case transferbt709: return e < 4.5 * beta709 ? e / 4.5 : std::pow((e + alpha709 - 1) / alpha709, 1 / 0.45);
    case transferpq: {
        const double p = std::pow(e, 1 / pqm2);
        return 10000 / double(nits) * std::pow(std::max(p - pqc1, 0.0) / (pqc2 - pqc3 * p), 1 / pqm1);
    }
    case transferhlg: return (e <= 0.5 ? e * e / 3 : (std::exp((e - hlgc) / hlga) + hlgb) / 12) / hlgwhite();
    default: return e;
    }
}

double signalof(int transfer, double l, int nits)
{
    switch (transfer) {
    case transfersrgb: return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    case transferbt709: return l < beta709 ? 4.5 * l : alpha709 * std::pow(l, 0.45) - (alpha709 - 1);
    case transferpq: {
        const double y = std::pow(l * nits / 10000, pqm1);
        return std::pow((pqc1 + pqc2 * y) / (1 + pqc3 * y), pqm2);
    }
    case transferhlg: {
        const double e = l * hlgwhite();
        return e <= 1.0 / 12 ? std::sqrt(3 * e) : hlga * std::log(12 * e - hlgb) + hlgc;
    }
    default: return l;
    }
}

double peakof(int transfer, int nits)
{
    return transfer == transferpq ? 10000.0 / nits : transfer == transferhlg ? 1 / hlgwhite()
                                                                             : 1;
}

// The stream's signals 0..1 of one pixel of maxval: decoded, converted,
// clipped to 0..peak, encoded.
void modelpixel(const format& c, const unsigned s[3], unsigned maxval, double out[3])
{
    const colourpath p = colourpathof(c);
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (p.inprimaries != p.primaries)
        primariesmatrix(p.inprimaries, p.primaries, m);
    double l[3];
    for (int k = 0; k < 3; ++k)
        l[k] = linearof(p.intransfer, double(s[k]) / maxval, c.whitenits);
    for (int k = 0; k < 3; ++k) {
        const double mixed = m[k][0] * l[0] + m[k][1] * l[1] + m[k][2] * l[2];
        out[k] = signalof(p.transfer, std::clamp(mixed, 0.0, peakof(p.transfer, c.whitenits)), c.whitenits);
    }
}

format pathformat(int ip, int it, int p, int t, int nits, int depth)
{
    format c;
    c.inprimaries = ip, c.intransfer = it, c.primaries = p, c.transfer = t, c.whitenits = nits, c.depth = depth;
    return c;
}

// The paths the tests take: HDR from renders and back, gamut to gamut, one
// transfer to another, and linear light in.
const format paths[] = {
    pathformat(primariesbt709, transfersrgb, primariesbt2020, transferpq, 203, 10),
    pathformat(primariesbt709, transfersrgb, primariesbt2020, transferhlg, 203, 10),
    pathformat(primariesbt2020, transferpq, primariesbt709, transfersrgb, 203, 10),
    pathformat(primariesbt2020, transferpq, primariesbt709, transfersrgb, 100, 10),
    pathformat(primariesp3, transfersrgb, primariesbt709, transfersrgb, 203, 10),
    pathformat(primariesbt709, transferlinear, primariesbt2020, transferpq, 400, 10),
    pathformat(primariesbt2020, transferhlg, primariesbt2020, transferpq, 203, 10),
    pathformat(primariesbt709, transferbt709, primariesbt709, transfersrgb, 203, 10),
    pathformat(primariesbt2020, transferpq, primariesbt2020, transferhlg, 1000, 10),
    pathformat(primariesbt709, transfersrgb, primariesp3, transferlinear, 203, 10),
    pathformat(0, transfersrgb, 0, transferpq, 203, 10),
    pathformat(primariesp3, transfersrgb, primariesbt2020, transferpq, 203, 10),
    pathformat(primariesbt2020, transferhlg, primariesp3, transfersrgb, 203, 10),
};

std::string nameof(const format& c)
{
    return std::to_string(c.inprimaries) + "/" + std::to_string(c.intransfer) + " to " + std::to_string(c.primaries) +
           "/" + std::to_string(c.transfer) + " white " + std::to_string(c.whitenits) + " depth " +
           std::to_string(c.depth);
}

TEST(Colour, DerivedMatricesAreThePublishedOnes)
{
    struct {
        int from, to;
        double m[3][3];
        double within;
    } const cases[] = {
        // BT.2087's BT.709 to BT.2020 and BT.2407's way back.
        {primariesbt709, primariesbt2020, {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}}, 6e-5},
        {primariesbt2020, primariesbt709, {{1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}}, 6e-5},
    };
    for (const auto& t : cases) {
        double m[3][3];
        primariesmatrix(t.from, t.to, m);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(m[i][j], t.m[i][j], t.within) << t.from << " to " << t.to << " [" << i << "][" << j << "]";
            EXPECT_NEAR(m[i][0] + m[i][1] + m[i][2], 1, 1e-12) << "the white stays the white";
        }
        // The integer matrix: each row adds up to 1 exactly, so gray stays gray.
        const colourmap& map = colourmapof(pathformat(t.from, transfersrgb, t.to, transfersrgb, 203, 10));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(map.matrix[i][0] + map.matrix[i][1] + map.matrix[i][2], int64_t{1} << matrixbits);
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(double(map.matrix[i][j]) / std::ldexp(1, matrixbits), m[i][j], 1e-9);
        }
    }
    // Every pair: the integer matrix's rows add up to 1 exactly (where
    // rounding each entry would leave BT.2020 and P3's one off).
    for (const int from : {primariesbt709, primariesbt2020, primariesp3})
        for (const int to : {primariesbt709, primariesbt2020, primariesp3}) {
            if (from == to)
                continue;
            const colourmap& map = colourmapof(pathformat(from, transferpq, to, transferpq, 203, 10));
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(map.matrix[i][0] + map.matrix[i][1] + map.matrix[i][2], int64_t{1} << matrixbits)
                    << from << " to " << to << " row " << i;
        }
    // Display P3 by way of XYZ: BT.709's RGB to XYZ (IEC 61966-2-1) after
    // the matrix is P3's (SMPTE EG 432-1).
    const double xyz709[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    const double xyzp3[3][3] = {{0.4866, 0.2657, 0.1982}, {0.2290, 0.6917, 0.0793}, {0.0000, 0.0451, 1.0439}};
    double m[3][3];
    primariesmatrix(primariesp3, primariesbt709, m);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(xyz709[i][0] * m[0][j] + xyz709[i][1] * m[1][j] + xyz709[i][2] * m[2][j], xyzp3[i][j], 1.5e-4)
                << "P3 [" << i << "][" << j << "]";
}

TEST(Colour, TransfersAgreeWithTheLibraryFunctions)
{
    // Each curve rises, and by less than 2^41 between two points, which
    // the interpolation's 64-bit products need: PQ's at a white of 1 cd/m2
    // is the steepest.
    for (const int t : {transfersrgb, transferbt709, transferlinear, transferpq, transferhlg})
        for (const int nits : {1, 203, 10000}) {
            const colourmap& m = colourmapof(pathformat(0, t, 0, t == transferlinear ? transfersrgb : transferlinear, nits, 10));
            int64_t steepest = 0;
            for (size_t i = 1; i < m.curve.size(); ++i) {
                ASSERT_GE(m.curve[i], m.curve[i - 1]) << t << " at " << i;
                steepest = std::max(steepest, m.curve[i] - m.curve[i - 1]);
            }
            EXPECT_LT(steepest, int64_t{1} << 41) << t << " white " << nits;
        }
    // The tables' own + - * / functions against pow, exp and log.
    for (const int t : {transfersrgb, transferbt709, transferlinear, transferpq, transferhlg})
        for (const int nits : {100, 203, 1000})
            for (int i = 0; i <= 4096; ++i) {
                const double e = i / 4096.0, want = linearof(t, e, nits);
                EXPECT_NEAR(lineardouble(t, e, nits), want, 1e-13 * std::max(want, 1e-3)) << t << " " << e;
                if (want > 1e-9 && want <= peakof(t, nits)) {
                    EXPECT_NEAR(signalof(t, want, nits), e, 1e-9) << "the inverse of " << t << " at " << e;
                }
            }
}

// The samples each test takes: every pixel of the levels 0, 1, M / 2, M - 1
// and M (black, white, the primaries, their mixtures, and out of the
// stream's gamut), then random ones.
std::vector<std::array<unsigned, 3>> samplesof(unsigned maxval, int random, uint32_t seed)
{
    std::vector<std::array<unsigned, 3>> all;
    const unsigned levels[] = {0, 1, maxval / 2, maxval - 1, maxval};
    for (unsigned r : levels)
        for (unsigned g : levels)
            for (unsigned b : levels)
                all.push_back({r, g, b});
    std::mt19937 rng(seed);
    std::uniform_int_distribution<unsigned> any(0, maxval);
    for (int i = 0; i < random; ++i)
        all.push_back({any(rng), any(rng), any(rng)});
    return all;
}

TEST(Colour, EachSampleWithinASixteenthAndAHalfOfTheModel)
{
    // The stream's RGB samples, 0..255 at depth 8 and 0..65535 above, at
    // most 1/2 + 1/16 of a level from the double model's value.
    for (const int depth : {8, 10})
        for (format c : paths) {
            c.depth = depth;
            const colourmap& m = colourmapof(c);
            for (const unsigned maxval : {255u, 1000u, 1023u, 65535u}) {
                double worst = 0;
                for (const auto& s : samplesof(maxval, 20000, maxval + unsigned(depth))) {
                    const uint16_t r = uint16_t(s[0]), g = uint16_t(s[1]), b = uint16_t(s[2]);
                    uint16_t out[3];
                    colourpixels(m, &r, &g, &b, maxval, 1, &out[0], &out[1], &out[2]);
                    double want[3];
                    modelpixel(c, s.data(), maxval, want);
                    for (int k = 0; k < 3; ++k) {
                        const double off = std::abs(out[k] - want[k] * m.top);
                        worst = std::max(worst, off);
                        ASSERT_LE(off, 0.5 + 1.0 / 16) << nameof(c) << " maxval " << maxval << " pixel " << s[0] << " "
                                                       << s[1] << " " << s[2] << " component " << k;
                    }
                }
                EXPECT_GT(worst, 0.25) << "the model and the tables must differ by rounding somewhere";
            }
        }
}

TEST(Colour, GrayStaysGrayAndUnstatedOrEqualSidesConvertNothing)
{
    for (const format& c : paths) {
        const colourmap& m = colourmapof(c);
        std::vector<uint16_t> levels(1024), one(1024), r(1024), g(1024), b(1024);
        for (unsigned i = 0; i < 1024; ++i)
            levels[i] = uint16_t(i);
        colourpixels(m, levels.data(), levels.data(), levels.data(), 1023, 1024, one.data(), g.data(), b.data());
        EXPECT_EQ(one, g);
        EXPECT_EQ(one, b);
        // As three planes, the same.
        std::vector<uint16_t> copy = levels, copy2 = levels;
        colourpixels(m, levels.data(), copy.data(), copy2.data(), 1023, 1024, r.data(), g.data(), b.data());
        EXPECT_EQ(r, one) << nameof(c);
        EXPECT_EQ(g, one) << nameof(c);
        EXPECT_EQ(b, one) << nameof(c);
    }
    EXPECT_FALSE(convertscolour(format{}));
    EXPECT_FALSE(convertscolour(pathformat(primariesbt709, transfersrgb, primariesbt709, transfersrgb, 203, 8)));
    EXPECT_FALSE(convertscolour(pathformat(primariesbt2020, transferpq, 0, 0, 203, 8)));
    EXPECT_FALSE(convertscolour(pathformat(0, 0, primariesbt2020, transferpq, 1000, 8)));
    EXPECT_TRUE(convertscolour(pathformat(primariesbt709, 0, primariesbt2020, transfersrgb, 203, 8)));
    EXPECT_NE(colourrefusal(pathformat(primariesbt709, 0, primariesbt2020, 0, 203, 8)), nullptr);
    EXPECT_EQ(colourrefusal(pathformat(primariesbt709, transfersrgb, primariesbt2020, 0, 203, 8)), nullptr);
    converter plain, stated;
    chooseconverter(&plain, format{}, true);
    chooseconverter(&stated, pathformat(primariesbt709, transfersrgb, primariesbt709, transfersrgb, 203, 8), true);
    EXPECT_EQ(stated.colour, nullptr);
    EXPECT_EQ(stated.pixelpairs, plain.pixelpairs);
    EXPECT_EQ(stated.rows, plain.rows);
}

TEST(Colour, BucketedSearchIsThePlainCount)
{
    // The search among a bucket's steps against the count among all, at
    // every step and each side of it, at each bucket's edges, and at random
    // linear light from below 0 to far above every peak.
    std::mt19937_64 rng(2084);
    for (const int depth : {8, 16})
        for (format c : paths) {
            c.depth = depth;
            const colourmap& m = colourmapof(c);
            std::vector<int64_t> probes = {INT64_MIN, -1, 0, 1, 127, 128, INT64_MAX};
            for (const int64_t s : m.steps)
                probes.insert(probes.end(), {s - 1, s, s + 1});
            for (int e = 7; e < 63; ++e)
                for (int64_t j : {int64_t{0}, int64_t{1}, int64_t{63}})
                    for (int64_t d : {-1, 0, 1})
                        probes.push_back(((64 + j) << (e - 6)) + d);
            for (int i = 0; i < 100000; ++i)
                probes.push_back(int64_t(rng() >> (rng() % 64)) - (i % 7 == 0 ? int64_t{1} << 20 : 0));
            for (const int64_t l : probes) {
                ASSERT_EQ(encodelinear(m, l), encodelinearplain(m, l)) << nameof(c) << " at " << l;
                if (l > 0 && l < INT64_MAX) {
                    ASSERT_LE(bucketof(l), bucketof(l + 1)) << l;
                }
            }
        }
}

// One format's output planes of a row pair (4:2:0) or of the upper row
// (the rest), 16-bit words at every depth.
struct planes {
    std::vector<uint16_t> y, u, v;
    bool operator==(const planes&) const = default;
};

template <typename sample>
planes narrowed(const std::vector<sample>& y, const std::vector<sample>& u, const std::vector<sample>& v)
{
    return {std::vector<uint16_t>(y.begin(), y.end()), std::vector<uint16_t>(u.begin(), u.end()),
            std::vector<uint16_t>(v.begin(), v.end())};
}

// Rows of cols pixels through the converter's steps: 8-bit pixels at depth
// 8, else planes of maxval.
planes runsteps(const converter& c, const std::vector<uint16_t> rows[2][3], int cols, unsigned maxval)
{
    const format& f = c.conv;
    const size_t n = size_t(cols);
    std::vector<pixel> line(2 * n + 2);
    std::vector<uint16_t> scratch[3];
    for (auto& s : scratch)
        s.assign(4 * n + 4, 0);
    const rowline room = {line.data(), {scratch[0].data(), scratch[1].data(), scratch[2].data()}};
    const deepfactors factors = makedeepfactors(f, maxval);
    const deepsamples deep[2] = {{rows[0][0].data(), rows[0][1].data(), rows[0][2].data()},
                                 {rows[1][0].data(), rows[1][1].data(), rows[1][2].data()}};
    if (f.depth > 8) {
        std::vector<uint16_t> y(2 * n), u(n), v(n);
        if (f.chroma == 420)
            c.deeppairs(c, factors, deep[0], deep[1], cols, y.data(), y.data() + n, u.data(), v.data());
        else
            c.rows(c, factors, &deep[0], cols, room, y.data(), u.data(), v.data());
        return {y, u, v};
    }
    std::vector<pixel> pixels[2] = {std::vector<pixel>(n), std::vector<pixel>(n)};
    for (int r = 0; r < 2; ++r)
        for (size_t i = 0; i < n; ++i)
            pixels[r][i] = {gray(rows[r][0][i]), gray(rows[r][1][i]), gray(rows[r][2][i])};
    std::vector<gray> y(2 * n), u(n), v(n);
    if (f.chroma == 420)
        c.pixelpairs(c, pixels[0].data(), pixels[1].data(), cols, y.data(), y.data() + n, u.data(), v.data());
    else
        c.rows(c, factors, pixels[0].data(), cols, room, y.data(), u.data(), v.data());
    return narrowed(y, u, v);
}

TEST(Colour, StepsConvertTheSamplesOnceBeforeTheMatrix)
{
    // Every step of the plan with the samples converted, fast and plain,
    // against the format without primaries and transfer given the samples
    // colourpixels makes: through linear light once, in every format.
    const int cols = 34;
    std::mt19937 rng(27);
    for (const int depth : {8, 10, 16})
        for (const int chroma : {420, 422, 444, 400})
            for (const int siting : {sitingcenter, sitingleft})
                for (const format& path : {paths[0], paths[2], paths[6]}) {
                    if (siting == sitingleft && (chroma == 444 || chroma == 400))
                        continue;
                    format f = path;
                    f.depth = depth, f.chroma = chroma, f.siting = siting, f.matrix = 2020, f.nearest = true;
                    format bare = f;
                    bare.inprimaries = bare.intransfer = bare.primaries = bare.transfer = 0;
                    const unsigned maxval = depth == 8 ? 255 : 1000;
                    std::uniform_int_distribution<unsigned> any(0, maxval);
                    std::vector<uint16_t> rows[2][3], converted[2][3];
                    for (int r = 0; r < 2; ++r)
                        for (int k = 0; k < 3; ++k) {
                            rows[r][k].resize(cols);
                            converted[r][k].resize(cols);
                            for (auto& s : rows[r][k])
                                s = uint16_t(any(rng));
                        }
                    rows[0][0][0] = rows[0][1][0] = rows[0][2][0] = uint16_t(maxval);  // white
                    const colourmap& m = colourmapof(f);
                    for (int r = 0; r < 2; ++r)
                        colourpixels(m, rows[r][0].data(), rows[r][1].data(), rows[r][2].data(), maxval, cols,
                                     converted[r][0].data(), converted[r][1].data(), converted[r][2].data());
                    converter fast, plain, without;
                    chooseconverter(&fast, f, true);
                    chooseconverter(&plain, f, false);
                    chooseconverter(&without, bare, false);
                    const planes want = runsteps(without, converted, cols, depth == 8 ? 255 : 65535);
                    EXPECT_TRUE(runsteps(plain, rows, cols, maxval) == want) << nameof(f) << " chroma " << chroma
                                                                             << " siting " << siting;
                    EXPECT_TRUE(runsteps(fast, rows, cols, maxval) == want) << nameof(f) << " chroma " << chroma
                                                                            << " siting " << siting << " fast";
                    if (depth == 8)
                        for (int g = 0; g < 256; ++g) {
                            const gray s = gray(g);
                            pixel level = {s, s, s}, as;
                            colourconvert(m, &level, 1, &as);
                            ASSERT_EQ(fast.graylumas[g], without.graylumas[as.r]) << "gray " << g;
                        }
                }
}

TEST(Colour, TenBitSamplesWithinASixteenthAndAHalfOfTheFormula)
{
    // 4:4:4 at 10 bits, nearest, BT.2020's matrix of Kr 0.2627 and Kb
    // 0.0593 applied to the model's signals: Y, Cb and Cr each within
    // 1/2 + 1/16 of a level of the real value, limited and full.
    const double kr = 0.2627, kb = 0.0593, kg = 1 - kr - kb;
    for (const bool full : {false, true})
        for (format f : paths) {
            f.chroma = 444, f.matrix = 2020, f.nearest = true, f.fullrange = full;
            converter c;
            chooseconverter(&c, f, true);
            const unsigned maxval = 65535;
            const auto all = samplesof(maxval, 5000, 7);
            const int cols = int(all.size());
            std::vector<uint16_t> planes[3];
            for (auto& p : planes)
                p.resize(all.size());
            for (size_t i = 0; i < all.size(); ++i)
                for (int k = 0; k < 3; ++k)
                    planes[k][i] = uint16_t(all[i][size_t(k)]);
            const deepsamples row = {planes[0].data(), planes[1].data(), planes[2].data()};
            std::vector<uint16_t> y(all.size()), u(all.size()), v(all.size());
            c.rows(c, makedeepfactors(f, maxval), &row, cols, {}, y.data(), u.data(), v.data());
            for (size_t i = 0; i < all.size(); ++i) {
                double e[3];
                modelpixel(f, all[i].data(), maxval, e);
                const double luma = kr * e[0] + kg * e[1] + kb * e[2];
                const double cb = (e[2] - luma) / (2 * (1 - kb)), cr = (e[0] - luma) / (2 * (1 - kr));
                const double want[3] = {full ? 1023 * luma : 64 + 876 * luma,
                                        std::min(512 + (full ? 1023 : 896) * cb, 1023.0),
                                        std::min(512 + (full ? 1023 : 896) * cr, 1023.0)};
                const uint16_t got[3] = {y[i], u[i], v[i]};
                for (int k = 0; k < 3; ++k)
                    ASSERT_LE(std::abs(got[k] - want[k]), 0.5 + 1.0 / 16)
                        << nameof(f) << (full ? " full" : " limited") << " pixel " << all[i][0] << " " << all[i][1]
                        << " " << all[i][2] << " component " << k;
            }
        }
}

}  // namespace
