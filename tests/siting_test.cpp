// Left siting: the plain reference against an independent model of the
// documented fractions, every build of the fast kernels against the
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
#include "siting.h"
#include "siting_kernel.h"

namespace {

// The fractions in doubles, the taps written out afresh: difference column
// j weighs columns 2j - 1 (column 0 for j = 0), 2j and 2j + 1 by 1, 2, 1 on
// each row. Every numerator is an integer below 2^52, so exact; a quotient
// is below 2^17, so its error is at most 2^-37, less than the 2^-36 that
// separates a quotient that is no integer from the nearest integer when the
// divisor (at most 2 x 8 x 65536 x 65535) is below 2^36.
struct Model {
    double wu[3], wv[3];
    double k, top, m;
    bool own, full, nearest;

    Model(const format& c, unsigned maxval)
        : k(std::ldexp(1, c.depth - 8)), top(std::ldexp(1, c.depth) - 1), m(c.depth > 8 ? maxval : 255), own(c.depth == 8 && c.matrix == 601 && !c.fullrange && !c.nearest), full(c.fullrange), nearest(c.nearest)
    {
        const double kr = c.matrix == 2020 ? 0.2627 : c.matrix == 709 ? 0.2126
                                                                      : 0.299;
        const double kb = c.matrix == 2020 ? 0.0593 : c.matrix == 709 ? 0.0722
                                                                      : 0.114;
        wu[0] = std::round(-kr / (2 * (1 - kb)) * 65536), wu[1] = -32768 - wu[0], wu[2] = 32768;
        wv[2] = std::round(-kb / (2 * (1 - kr)) * 65536), wv[1] = -32768 - wv[2], wv[0] = 32768;
        if (own) {
            // pm420's own weights, as it has always converted.
            wu[0] = -11056, wu[1] = -21712, wu[2] = 32768;
            wv[0] = 32768, wv[1] = -27440, wv[2] = -5328;
        }
    }

    double rounded(double n, double d) const { return nearest ? std::floor((2 * n + d) / (2 * d)) : std::floor(n / d); }

    // d weighs the taps, whose weights add up to f.
    int difference(double d, double f) const
    {
        if (own) {
            const double scaled = std::trunc(224 * std::floor(d / f) / 255);
            return int(128 + std::floor(scaled / 65536));
        }
        const double c = full ? std::ldexp(1, int(std::log2(top + 1)) - 1) + rounded(top * d, f * 65536 * m)
                              : 128 * k + rounded(224 * k * d, f * 65536 * m);
        return int(std::min(c, top));
    }

    // The differences of rows (one or two) of any samples with r, g and b.
    template <typename sample>
    std::vector<int> differences(const std::vector<const std::vector<sample>*>& rows, int w2, const double w[3]) const
    {
        std::vector<int> out;
        for (int j = 0; j < w2 / 2; ++j) {
            double d = 0;
            for (const auto* row : rows)
                for (const auto& [col, weight] : {std::pair{std::max(2 * j - 1, 0), 1}, {2 * j, 2}, {2 * j + 1, 1}}) {
                    const sample& p = (*row)[size_t(col)];
                    d += weight * (w[0] * p.r + w[1] * p.g + w[2] * p.b);
                }
            out.push_back(difference(d, 4.0 * double(rows.size())));
        }
        return out;
    }
};

std::vector<format> everyconversion(int siting = sitingleft)
{
    std::vector<format> all;
    for (int depth : {8, 10, 12, 16})
        for (format c : allspaces()) {
            c.depth = depth;
            c.siting = siting;
            all.push_back(c);
        }
    return all;
}

std::string nameof(const format& c)
{
    return std::string(spacename(c)) + "/" + std::to_string(c.depth) + (c.siting == sitingtopleft ? " top-left" : "");
}

// Random samples of 0..maxval; with extremes only 0 and maxval, where the
// sums are largest and the full range caps. A third of the other rows are
// near gray, each sample within 3 of one level: differences a hair either
// side of zero, where truncation and flooring part.
template <typename sample>
std::vector<sample> randomrow(std::mt19937& rng, int cols, unsigned maxval, bool extremes)
{
    std::vector<sample> row(static_cast<size_t>(cols));
    using part = decltype(sample::r);
    const bool neargray = !extremes && maxval > 6 && rng() % 3 == 0;
    const unsigned level = 3 + static_cast<unsigned>(rng() % (maxval - 5 > 0 ? maxval - 5 : 1));
    auto s = [&] {
        if (neargray)
            return part(level + rng() % 7 - 3);
        return part(extremes ? rng() % 2 * maxval : rng() % (maxval + 1));
    };
    for (sample& p : row)
        p = {s(), s(), s()};
    return row;
}

struct Differences {
    std::vector<int> u, v;
    bool operator==(const Differences&) const = default;
};

template <typename out, typename fn>
Differences rundifferences(int w2, fn run)
{
    Guarded<out> u(size_t(w2 / 2)), v(size_t(w2 / 2));
    run(u.data(), v.data());
    EXPECT_TRUE(u.intact() && v.intact()) << "written outside the rows, width " << w2;
    const std::vector<out> a = u.row(), b = v.row();
    return {std::vector<int>(a.begin(), a.end()), std::vector<int>(b.begin(), b.end())};
}

Differences plain(const format& c, unsigned maxval, const std::vector<const std::vector<pixel>*>& rows8,
                  const std::vector<const std::vector<widepixel>*>& rows, int w2)
{
    if (c.depth == 8)
        return rundifferences<gray>(w2, [&](gray* u, gray* v) {
            const pixel* r[2] = {rows8[0]->data(), rows8.back()->data()};
            sitedplain(c, r, int(rows8.size()), w2, u, v);
        });
    const deepfactors f = makedeepfactors(c, maxval);
    return rundifferences<uint16_t>(w2, [&](uint16_t* u, uint16_t* v) {
        const WideRow a(*rows[0]), b(*rows.back());
        const deepsamples r[2] = {a.as<deepsamples>(), b.as<deepsamples>()};
        deepsitedplain(f, r, int(rows.size()), w2, u, v, c.siting);
    });
}

// Left-sited and top-left-sited: the model of top-left 4:2:0 weighs the
// upper row alone, and its 4:2:2 is left's.
TEST(SitedReference, AgreesWithTheModel)
{
    std::mt19937 rng(1202);
    std::vector<format> all = everyconversion(), topleft = everyconversion(sitingtopleft);
    all.insert(all.end(), topleft.begin(), topleft.end());
    for (const format& c : all)
        for (unsigned maxval : c.depth == 8 ? std::vector<unsigned>{255} : std::vector<unsigned>{1, 1023, 4095, 65535})
            for (int count : {1, 2}) {
                SCOPED_TRACE(nameof(c) + " maxval " + std::to_string(maxval) + (count == 1 ? " 4:2:2" : " 4:2:0"));
                const Model model(c, maxval);
                for (int trial = 0; trial < 24; ++trial) {
                    const int w2 = trial == 0 ? 2 : 2 + 2 * int(rng() % 40);
                    const bool extremes = trial % 4 == 1;
                    std::vector<pixel> a8 = randomrow<pixel>(rng, w2, 255, extremes),
                                       b8 = randomrow<pixel>(rng, w2, 255, extremes);
                    std::vector<widepixel> a = randomrow<widepixel>(rng, w2, maxval, extremes),
                                           b = randomrow<widepixel>(rng, w2, maxval, extremes);
                    std::vector<const std::vector<pixel>*> rows8 = {&a8, &b8};
                    std::vector<const std::vector<widepixel>*> rows = {&a, &b};
                    rows8.resize(size_t(count)), rows.resize(size_t(count));
                    const Differences got = plain(c, maxval, rows8, rows, w2);
                    if (c.siting == sitingtopleft)
                        rows8.resize(1), rows.resize(1);
                    const Differences want = c.depth == 8
                                                 ? Differences{model.differences(rows8, w2, model.wu), model.differences(rows8, w2, model.wv)}
                                                 : Differences{model.differences(rows, w2, model.wu), model.differences(rows, w2, model.wv)};
                    ASSERT_EQ(got, want) << "width " << w2;
                }
            }
}

#ifdef PM420_SLOW_TESTS
constexpr int kerneltrials = 600;
#else
constexpr int kerneltrials = 24;
#endif

// Every build this processor runs and the chooser's pick, on row pairs and
// on a row passed as both rows of a pair (4:2:2, against the reference of
// one row), at widths 2 and 4, past the runs' lengths and at random, the
// rows one pixel past an aligned start; many more rows in the slow run.
TEST(SitedKernels, EqualTheReference)
{
    std::mt19937 rng(4242);
    const int fixed[] = {2, 4, 6, 30, 32, 34, 62, 64, 66};
    for (const format& c : everyconversion()) {
        converter chosen;
        chooseconverter(&chosen, c, true);
        for (unsigned maxval : c.depth == 8 ? std::vector<unsigned>{255} : std::vector<unsigned>{1, 100, 255, 1000, 65535})
            for (int trial = 0; trial < kerneltrials; ++trial) {
                const int w2 = trial < 9 ? fixed[trial] : 2 + 2 * int(rng() % 300);
                const bool extremes = trial % 3 == 0;
                std::vector<pixel> a8 = randomrow<pixel>(rng, w2 + 1, 255, extremes),
                                   b8 = randomrow<pixel>(rng, w2 + 1, 255, extremes);
                std::vector<widepixel> a = randomrow<widepixel>(rng, w2 + 1, maxval, extremes),
                                       b = randomrow<widepixel>(rng, w2 + 1, maxval, extremes);
                a8.erase(a8.begin()), b8.erase(b8.begin()), a.erase(a.begin()), b.erase(b.begin());
                for (int count : {1, 2}) {
                    const std::vector<pixel>& lower8 = count == 2 ? b8 : a8;
                    const std::vector<widepixel>& lower = count == 2 ? b : a;
                    std::vector<const std::vector<pixel>*> rows8 = {&a8, &b8};
                    std::vector<const std::vector<widepixel>*> rows = {&a, &b};
                    rows8.resize(size_t(count)), rows.resize(size_t(count));
                    const Differences want = plain(c, maxval, rows8, rows, w2);
                    const std::string where = nameof(c) + " maxval " + std::to_string(maxval) + " width " +
                                              std::to_string(w2) + (count == 1 ? " 4:2:2" : " 4:2:0");
                    if (c.depth == 8) {
                        std::vector<std::pair<std::string, sitedfn*>> kernels = {{"chooser", chosen.fused.sited}};
                        for (const build<sitedfn*>& k : runnable(sitedkernels(c)))
                            kernels.push_back({k.set->name, k.fns});
                        for (const auto& k : kernels)
                            ASSERT_EQ(rundifferences<gray>(w2, [&](gray* u, gray* v) { k.second(a8.data(), lower8.data(), w2, u, v); }), want)
                                << k.first << " " << where;
                    } else {
                        const deepfactors f = makedeepfactors(c, maxval);
                        std::vector<std::pair<std::string, deepsitedfn*>> kernels = {{"chooser", chosen.fused.deepsited}};
                        for (const build<deepsitedfns>& k : runnable(deepsitedkernels()))
                            kernels.push_back({k.set->name, k.fns.run});
                        const WideRow upperplanes(a), lowerplanes(lower);
                        for (const auto& k : kernels)
                            ASSERT_EQ(rundifferences<uint16_t>(w2, [&](uint16_t* u, uint16_t* v) {
                                          k.second(f, upperplanes.as<deepsamples>(), lowerplanes.as<deepsamples>(), w2, u, v);
                                      }),
                                      want)
                                << k.first << " " << where;
                    }
                }
            }
    }
}

// Top-left siting through the plan's steps, fast and plain, at depth 8 and
// above: the luma of both rows the centre-sited converter's, the
// differences the reference's of the upper row alone, and every build's
// kernel fed the upper row as both rows (as the steps feed it) the same;
// the lower row weighs nothing, and the differences are not left siting's.
TEST(SitedKernels, TopLeftEqualsTheReference)
{
    std::mt19937 rng(4343);
    const int fixed[] = {2, 4, 6, 30, 32, 34, 62, 64, 66, 130};
    for (const format& c : everyconversion(sitingtopleft)) {
        format centred = c, left = c;
        centred.siting = sitingcenter, left.siting = sitingleft;
        for (bool fast : {false, true}) {
            converter topleft, centre, leftsited;
            chooseconverter(&topleft, c, fast);
            chooseconverter(&centre, centred, fast);
            chooseconverter(&leftsited, left, fast);
            const unsigned maxval = c.depth == 8 ? 255 : (rng() % 2 ? 65535 : 1023);
            bool differsfromleft = false;
            for (int trial = 0; trial < 14; ++trial) {
                const int w2 = trial < 10 ? fixed[trial] : 2 + 2 * int(rng() % 300);
                const bool extremes = trial % 3 == 0;
                const std::string where = nameof(c) + (fast ? " fast" : " plain") + " maxval " + std::to_string(maxval) +
                                          " width " + std::to_string(w2);
                const size_t n = size_t(w2);
                const std::vector<pixel> a8 = randomrow<pixel>(rng, w2, 255, extremes),
                                         b8 = randomrow<pixel>(rng, w2, 255, extremes),
                                         other8 = randomrow<pixel>(rng, w2, 255, extremes);
                const std::vector<widepixel> a = randomrow<widepixel>(rng, w2, maxval, extremes),
                                             b = randomrow<widepixel>(rng, w2, maxval, extremes),
                                             other = randomrow<widepixel>(rng, w2, maxval, extremes);
                const Differences want = plain(c, maxval, {&a8, &b8}, {&a, &b}, w2);
                ASSERT_EQ(plain(c, maxval, {&a8, &other8}, {&a, &other}, w2), want) << where;
                ASSERT_EQ(plain(left, maxval, {&a8}, {&a}, w2), want) << where;
                if (c.depth == 8) {
                    std::vector<gray> y[2][2], u(n / 2), v(n / 2), cu(n / 2), cv(n / 2), lu(n / 2), lv(n / 2);
                    for (auto& rows : y)
                        rows[0].resize(n), rows[1].resize(n);
                    convertpixels(topleft, a8.data(), b8.data(), w2, y[0][0].data(), y[0][1].data(), u.data(), v.data());
                    convertpixels(centre, a8.data(), b8.data(), w2, y[1][0].data(), y[1][1].data(), cu.data(), cv.data());
                    convertpixels(leftsited, a8.data(), b8.data(), w2, y[1][0].data(), y[1][1].data(), lu.data(), lv.data());
                    ASSERT_TRUE(y[0][0] == y[1][0] && y[0][1] == y[1][1]) << where;
                    ASSERT_EQ((Differences{{u.begin(), u.end()}, {v.begin(), v.end()}}), want) << where;
                    differsfromleft |= u != lu || v != lv;
                    if (fast) {
                        for (const build<sitedfn*>& k : runnable(sitedkernels(c)))
                            ASSERT_EQ(rundifferences<gray>(w2, [&](gray* ku, gray* kv) { k.fns(a8.data(), a8.data(), w2, ku, kv); }), want)
                                << k.set->name << " " << where;
                    }
                } else {
                    const deepfactors f = makedeepfactors(c, maxval);
                    const WideRow upper(a), lower(b);
                    std::vector<uint16_t> y[2][2], u(n / 2), v(n / 2), cu(n / 2), cv(n / 2), lu(n / 2), lv(n / 2);
                    for (auto& rows : y)
                        rows[0].resize(n), rows[1].resize(n);
                    const deepsamples up = upper.as<deepsamples>(), down = lower.as<deepsamples>();
                    convertdeep(topleft, f, up, down, w2, y[0][0].data(), y[0][1].data(), u.data(), v.data());
                    convertdeep(centre, f, up, down, w2, y[1][0].data(), y[1][1].data(), cu.data(), cv.data());
                    convertdeep(leftsited, f, up, down, w2, y[1][0].data(), y[1][1].data(), lu.data(), lv.data());
                    ASSERT_TRUE(y[0][0] == y[1][0] && y[0][1] == y[1][1]) << where;
                    ASSERT_EQ((Differences{{u.begin(), u.end()}, {v.begin(), v.end()}}), want) << where;
                    differsfromleft |= u != lu || v != lv;
                    if (fast) {
                        for (const build<deepsitedfns>& k : runnable(deepsitedkernels()))
                            ASSERT_EQ(rundifferences<uint16_t>(w2, [&](uint16_t* ku, uint16_t* kv) { k.fns.run(f, up, up, w2, ku, kv); }), want)
                                << k.set->name << " " << where;
                    }
                }
            }
            EXPECT_TRUE(differsfromleft) << nameof(c);
        }
    }
}

// Every build's sited kernels at every even width up to past two vector
// steps and some random ones, one row and two: the guards around each
// output row untouched (rundifferences) and the samples the reference's.
TEST(SitedKernels, EveryWidthKeepsTheGuards)
{
    std::mt19937 rng(71);
    std::vector<int> widths;
    for (int w2 = 2; w2 <= 70; w2 += 2)
        widths.push_back(w2);
    for (int i = 0; i < 6; ++i)
        widths.push_back(72 + 2 * int(rng() % 450));
    for (const format& c : everyconversion())
        for (int w2 : widths) {
            const unsigned maxval = c.depth == 8 ? 255 : 1023;
            std::vector<pixel> a8 = randomrow<pixel>(rng, w2, 255, false), b8 = randomrow<pixel>(rng, w2, 255, false);
            std::vector<widepixel> a = randomrow<widepixel>(rng, w2, maxval, false), b = randomrow<widepixel>(rng, w2, maxval, false);
            for (int count : {1, 2}) {
                std::vector<const std::vector<pixel>*> rows8 = {&a8, &b8};
                std::vector<const std::vector<widepixel>*> rows = {&a, &b};
                rows8.resize(size_t(count)), rows.resize(size_t(count));
                const Differences want = plain(c, maxval, rows8, rows, w2);
                const std::string where = nameof(c) + " width " + std::to_string(w2) + (count == 1 ? " 4:2:2" : " 4:2:0");
                if (c.depth == 8) {
                    for (const build<sitedfn*>& k : runnable(sitedkernels(c)))
                        ASSERT_EQ(rundifferences<gray>(w2, [&](gray* u, gray* v) { k.fns(a8.data(), (count == 2 ? b8 : a8).data(), w2, u, v); }), want)
                            << k.set->name << " " << where;
                } else {
                    const deepfactors f = makedeepfactors(c, maxval);
                    const WideRow upper(a), lower(count == 2 ? b : a);
                    for (const build<deepsitedfns>& k : runnable(deepsitedkernels()))
                        ASSERT_EQ(rundifferences<uint16_t>(w2, [&](uint16_t* u, uint16_t* v) { k.fns.run(f, upper.as<deepsamples>(), lower.as<deepsamples>(), w2, u, v); }), want)
                            << k.set->name << " " << where;
                }
            }
        }
}

// The kernels' largest sums, which only extreme rows reach: every pattern
// of black and the primaries and white over the columns that one
// difference weighs, in each colour space and both rows.
TEST(SitedKernels, EveryExtremeBlockEqualsTheReference)
{
    const pixel corners[8] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    for (format c : allspaces()) {
        c.siting = sitingleft;
        // Columns 1, 2 and 3 of each row: the taps of difference column 1.
        std::vector<pixel> upper, lower;
        for (int i = 0; i < 8 * 8 * 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const int code = i * 8 + j;
                upper.insert(upper.end(), {corners[code % 8], corners[code / 8 % 8], corners[code / 64 % 8], {0, 0, 0}});
                lower.insert(lower.end(), {corners[code / 512 % 8], corners[code % 7], corners[code / 3 % 8], {0, 0, 0}});
            }
        const int w2 = int(upper.size());
        const pixel* rows[2] = {upper.data(), lower.data()};
        const Differences want = rundifferences<gray>(w2, [&](gray* u, gray* v) { sitedplain(c, rows, 2, w2, u, v); });
        for (const build<sitedfn*>& k : runnable(sitedkernels(c)))
            ASSERT_EQ(rundifferences<gray>(w2, [&](gray* u, gray* v) { k.fns(upper.data(), lower.data(), w2, u, v); }), want)
                << k.set->name << " " << nameof(c);
    }
}

// Worked by hand with pm420's own weights (blue difference -11056, -21712,
// 32768; red 32768, -27440, -5328) and steps: sum the taps, divide by F
// rounding down, x 224 / 255 toward zero, >> 16, + 128.
//  - 4:2:2, red then blue, one row: column 0 weighs itself twice over (its
//    own weight 2 and its missing left neighbour's 1) and blue once. Blue
//    difference: (3 x -2819280 + 8355840) / 4 = -25500; x 224 / 255 =
//    -22400; >> 16 is -1: 127. Red: (3 x 8355840 - 1358640) / 4 = 5927220;
//    5206656; 79: 207. Centre-sited, the same pixels average to 165 and 167.
//  - 4:2:0, the columns red, blue, green, white on both rows: column 0 as
//    above (the same sum over eight taps), column 1 weighs blue, green twice
//    and white on each row: (2 x 8355840 + 4 x -5536560) / 8 = -679320;
//    -596736; -10: 118. Red: (2 x -1358640 + 4 x -6997200) / 8 = -3838260;
//    -3371648; -52: 76.
TEST(SitedKernels, WorkedValues)
{
    const pixel red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0}, white{255, 255, 255};
    struct Case {
        std::vector<pixel> row;
        int count;
        std::vector<int> u, v;
    };
    const Case cases[] = {
        {{red, blue}, 1, {127}, {207}},
        {{red, blue}, 2, {127}, {207}},
        {{red, blue, green, white}, 2, {127, 118}, {207, 76}},
    };
    format c;
    c.siting = sitingleft;
    converter chosen;
    chooseconverter(&chosen, c, true);
    for (const Case& t : cases) {
        const int w2 = int(t.row.size());
        const pixel* rows[2] = {t.row.data(), t.row.data()};
        const Differences want{t.u, t.v};
        EXPECT_EQ(rundifferences<gray>(w2, [&](gray* u, gray* v) { sitedplain(c, rows, t.count, w2, u, v); }), want);
        EXPECT_EQ(rundifferences<gray>(w2, [&](gray* u, gray* v) { chosen.fused.sited(rows[0], rows[1], w2, u, v); }), want);
    }
}

// The luma is the centre-sited kernel's, whichever siting: convertpixels
// with left siting writes the same luma and the left-sited differences.
TEST(SitedKernels, LumaAsCentred)
{
    std::mt19937 rng(17);
    for (format c : allspaces())
        for (bool fast : {false, true}) {
            converter centre, left;
            chooseconverter(&centre, c, fast);
            c.siting = sitingleft;
            chooseconverter(&left, c, fast);
            c.siting = sitingcenter;
            const int w2 = 98;
            const std::vector<pixel> a = randomrow<pixel>(rng, w2, 255, false), b = randomrow<pixel>(rng, w2, 255, false);
            std::vector<gray> y[2][2], u[2], v[2];
            for (int s = 0; s < 2; ++s) {
                y[s][0].resize(w2), y[s][1].resize(w2), u[s].resize(w2 / 2), v[s].resize(w2 / 2);
                convertpixels(s ? left : centre, a.data(), b.data(), w2, y[s][0].data(), y[s][1].data(), u[s].data(),
                              v[s].data());
            }
            const pixel* rows[2] = {a.data(), b.data()};
            std::vector<gray> wu(w2 / 2), wv(w2 / 2);
            sitedplain(c, rows, 2, w2, wu.data(), wv.data());
            EXPECT_TRUE(y[0][0] == y[1][0] && y[0][1] == y[1][1]) << nameof(c);
            EXPECT_TRUE(u[1] == wu && v[1] == wv) << nameof(c);
            EXPECT_NE(u[0], u[1]) << nameof(c);  // random colours: the sitings differ somewhere
        }
}

}  // namespace

namespace {

int64_t floordiv(int64_t n, int64_t d)
{
    return n / d - (n % d != 0 && n < 0);
}

// The 8-bit kernels' last step, a difference from its numerator, against
// the fraction in 64-bit integers for every D a row pair can give (|D| at
// most 8 x 32768 x 255; in the slow run every one, else every 61st and
// those next to zero): the proof of the shortcuts for floor(t / 16711680),
// the folded 128 and halves, the wrapped negative numerators and pm420's
// own truncation. The step depends on the range and the rounding alone.
template <const variantweights& w, bool own, bool full, bool nearest>
void sweep(const char* name)
{
    using space = sitedspace<w, own, full, nearest>;
#ifdef PM420_SLOW_TESTS
    constexpr int64_t step = 1;
#else
    constexpr int64_t step = 61;
#endif
    constexpr int64_t most = 8 * 32768 * 255;
    const auto want = [](int64_t d) -> int64_t {
        if (own)
            return 128 + floordiv(224 * floordiv(d, 8) / 255, 65536);
        const int64_t q = full ? 65536 * 8 : 255 * 65536 * 8, n = full ? d : 224 * d;
        const int64_t value = 128 + (nearest ? floordiv(2 * n + q, 2 * q) : floordiv(n, q));
        return std::min<int64_t>(value, 255);
    };
    const auto check = [&](int64_t d) {
        const uint32_t t = static_cast<uint32_t>(space::m * d) + space::bias;
        const int64_t got = space::difference(t);
        if (got != want(d))
            ADD_FAILURE() << name << ": D " << d << " gives " << got << ", not " << want(d);
        return got == want(d);
    };
    for (int64_t d = -most; d <= most; d += step)
        if (!check(d))
            return;
    for (int64_t d = -4096; d <= 4096; ++d)
        if (!check(d))
            return;
}

TEST(SitedKernels, EveryNumeratorOfTheLastStep)
{
    sweep<bt601weights, true, false, false>("601/limited/floor");
    sweep<bt601weights, false, false, true>("limited/nearest");
    sweep<bt601weights, false, true, false>("full/floor");
    sweep<bt601weights, false, true, true>("full/nearest");
    sweep<bt709weights, false, false, false>("limited/floor");
}

}  // namespace
