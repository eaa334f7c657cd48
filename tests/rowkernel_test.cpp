// The 8-bit row kernels of 4:4:4, mono and 4:2:2 against the plain path
// they replace: each pixel doubled both ways (4:2:2: the row twice) through
// the reference row-pair kernel of its colour space, or for left-sited 4:2:2
// the row twice through the reference left-sited pair.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "conversion.h"
#include "guarded.h"
#include "rowkernel.h"
#include "variants_kernel.h"

namespace {

// The sweeps take every RGB triple for pm420's own conversion, every fifth
// for the others (every one with the slow tests).
unsigned sweepstep(const format& c)
{
#ifdef PM420_SLOW_TESTS
    static_cast<void>(c);
    return 1;
#else
    return c.matrix == 601 && !c.fullrange && !c.nearest ? 1 : 5;
#endif
}

// The kernel the chooser took and every build of its family this processor
// runs, each by name.
template <typename Fn>
std::vector<std::pair<std::string, Fn*>> buildsof(Fn* chosen, std::span<const build<Fn*>> all)
{
    std::vector<std::pair<std::string, Fn*>> builds = {{"chooser", chosen}};
    for (const build<Fn*>& k : runnable(all))
        builds.push_back({k.set->name, k.fns});
    return builds;
}

struct Line {
    std::vector<gray> y, u, v;
};

// The plain path: every pixel twice, the row twice, the luma of every other
// column.
Line doubled(const format& c, const std::vector<pixel>& row)
{
    std::vector<pixel> line;
    for (const pixel& p : row)
        line.push_back(p), line.push_back(p);
    const size_t n = line.size();
    std::vector<gray> yu(n), yl(n);
    Line out{std::vector<gray>(row.size()), std::vector<gray>(row.size()), std::vector<gray>(row.size())};
    referencekernel(c)(line.data(), line.data(), int(n), yu.data(), yl.data(), out.u.data(), out.v.data());
    for (size_t col = 0; col < row.size(); ++col)
        out.y[col] = yu[2 * col];
    return out;
}

// Pixels of the triples first, first + step, ..., count of them.
std::vector<pixel> triples(unsigned first, unsigned step, size_t count)
{
    std::vector<pixel> row;
    for (unsigned t = first; row.size() < count && t < 1u << 24; t += step)
        row.push_back({gray(t >> 16), gray(t >> 8), gray(t)});
    return row;
}

// Every RGB triple for pm420's own conversion, every fifth for the others
// (every one with the slow tests), in rows of an odd width, each build
// through the 4:4:4 and the mono entry; plus the rows of fewer pixels than
// a vector holds.
TEST(RowKernels, EqualTheDoubledRowPairsOverTheTriples)
{
    const size_t width = 4099;
    for (const format& c : allspaces()) {
        SCOPED_TRACE(spacename(c));
        const unsigned step = sweepstep(c);
        converter chosen;
        chooseconverter(&chosen, c, true);
        const auto builds = buildsof(chosen.fused.rowline, rowlinekernels(c));
        const auto check = [&](const std::vector<pixel>& row) {
            const Line want = doubled(c, row);
            const size_t n = row.size();
            for (const auto& [name, run] : builds) {
                Guarded<gray> y(n), u(n), v(n);
                run(row.data(), int(n), y.data(), u.data(), v.data());
                ASSERT_TRUE(y.intact() && u.intact() && v.intact()) << name << ", " << n << " pixels";
                ASSERT_TRUE(y.row() == want.y && u.row() == want.u && v.row() == want.v)
                    << name << " from triple " << int(row[0].r) << " " << int(row[0].g) << " " << int(row[0].b)
                    << ", " << n << " pixels";
                Guarded<gray> mono(n);
                run(row.data(), int(n), mono.data(), nullptr, nullptr);
                ASSERT_TRUE(mono.intact()) << name << " mono, " << n << " pixels";
                ASSERT_EQ(mono.row(), want.y) << name << " mono";
            }
        };
        for (unsigned first = 0; first < 1u << 24; first += unsigned(width) * step)
            check(triples(first, step, width));
        for (size_t n = 1; n < 70; n += 3)
            check(triples(0xff0000 + unsigned(n), 97, n));
    }
}

// The 4:2:2 kernels against the row through the reference row-pair kernel as
// a pair of itself: over neighbouring triples of the sweep, over every pair
// of the extreme samples 0, 1, 254 and 255 in each channel, and over the
// widths about a step's tail, odd ones converting all but their last column.
TEST(RowKernels, PairLinesEqualTheRowAsAPairOfItself)
{
    std::vector<pixel> extremes;
    const gray ends[4] = {0, 1, 254, 255};
    for (unsigned k = 0; k < 4096; ++k)
        for (unsigned half : {0u, 1u}) {
            const unsigned s = k >> (6 * half);
            extremes.push_back({ends[s & 3], ends[(s >> 2) & 3], ends[(s >> 4) & 3]});
        }
    const size_t width = 4099;
    for (const format& c : allspaces()) {
        SCOPED_TRACE(spacename(c));
        const unsigned step = sweepstep(c);
        converter chosen;
        chooseconverter(&chosen, c, true);
        const auto builds = buildsof(chosen.fused.row422, rowpairlinekernels(c));
        const auto check = [&](const std::vector<pixel>& row) {
            const size_t n = row.size() & ~size_t(1);
            std::vector<gray> yu(n), yl(n), wu(n / 2), wv(n / 2);
            referencekernel(c)(row.data(), row.data(), int(n), yu.data(), yl.data(), wu.data(), wv.data());
            for (const auto& [name, run] : builds) {
                Guarded<gray> y(n), u(n / 2), v(n / 2);
                run(row.data(), int(n), y.data(), u.data(), v.data());
                ASSERT_TRUE(y.intact() && u.intact() && v.intact()) << name << ", " << row.size() << " pixels";
                ASSERT_TRUE(y.row() == yu && u.row() == wu && v.row() == wv)
                    << name << " from triple " << int(row[0].r) << " " << int(row[0].g) << " " << int(row[0].b)
                    << ", " << row.size() << " pixels";
            }
        };
        for (unsigned first = 0; first < 1u << 24; first += unsigned(width) * step)
            check(triples(first, step, width));
        check(extremes);
        for (size_t n = 1; n < 140; ++n)
            check(triples(0xff0000 + unsigned(n), 97, n));
    }
}

// The left-sited 4:2:2 kernels against the reference left-sited pair of the
// row with itself, over the same rows: each x86 build's first 32 columns,
// 32-column steps and tails included.
TEST(RowKernels, SitedLinesEqualTheReferenceSitedPairOfTheRow)
{
    std::vector<pixel> extremes;
    const gray ends[4] = {0, 1, 254, 255};
    for (unsigned k = 0; k < 4096; ++k)
        for (unsigned third : {0u, 1u, 2u}) {
            const unsigned s = k >> (4 * third);
            extremes.push_back({ends[s & 3], ends[(s >> 2) & 3], ends[(s >> 4) & 3]});
        }
    // Column sums k = s[2j - 1] + 2 s[2j] + s[2j + 1] (red, green, blue)
    // whose a = D >> 3 in pm420's own U and V puts 224 a less than 254 below
    // a multiple of 16711680, where the 254 of a < 0 counts; each made of
    // three pixels in the 32-column steps.
    const unsigned counting[2][3] = {{0, 275, 164}, {0, 101, 376}};
    std::vector<pixel> edges(160, pixel{0, 0, 0});
    for (size_t i = 0; i < 2; ++i) {
        pixel* p = edges.data() + 40 + 64 * i - 1;
        for (int ch = 0; ch < 3; ++ch) {
            const unsigned k = counting[i][ch], middle = k / 4, rest = k % 4;
            const gray three[3] = {gray(middle + (rest + 1) / 2), gray(middle), gray(middle + rest / 2)};
            for (int col = 0; col < 3; ++col)
                (ch == 0 ? p[col].r : ch == 1 ? p[col].g
                                              : p[col].b) = three[col];
        }
    }
    const size_t width = 4099;
    for (format c : allspaces()) {
        c.siting = sitingleft;
        SCOPED_TRACE(spacename(c));
        const unsigned step = sweepstep(c);
        converter chosen;
        chooseconverter(&chosen, c, true);
        const auto builds = buildsof(chosen.fused.left422, sitedlinekernels(c));
        const auto check = [&](const std::vector<pixel>& row) {
            const size_t n = row.size() & ~size_t(1);
            std::vector<gray> wu(n / 2), wv(n / 2);
            sitedreference(c)(row.data(), row.data(), int(n), wu.data(), wv.data());
            for (const auto& [name, run] : builds) {
                Guarded<gray> u(n / 2), v(n / 2);
                run(row.data(), int(n), u.data(), v.data());
                ASSERT_TRUE(u.intact() && v.intact()) << name << ", " << row.size() << " pixels";
                ASSERT_TRUE(u.row() == wu && v.row() == wv)
                    << name << " from triple " << int(row[0].r) << " " << int(row[0].g) << " " << int(row[0].b)
                    << ", " << row.size() << " pixels";
            }
        };
        for (unsigned first = 0; first < 1u << 24; first += unsigned(width) * step)
            check(triples(first, step, width));
        check(extremes);
        check(edges);
        for (size_t n = 1; n < 140; ++n)
            check(triples(0xff0000 + unsigned(n), 97, n));
    }
}

// Worked by hand: pure red in pm420's own conversion, luma 16 + floor(219
// x 19595 x 255 / 16711680) = 81, blue difference 128 + (trunc(224 x
// (-11056 x 255) / 255) >> 16) = 128 - 38 = 90, red difference 128 + 112 =
// 240; white, whose luma weights add up to 65535, 16 + floor(218.997) =
// 234, with no difference.
TEST(RowKernels, WorkedValues)
{
    format c;
    converter chosen;
    chooseconverter(&chosen, c, true);
    const pixel row[2] = {{255, 0, 0}, {255, 255, 255}};
    gray y[2], u[2], v[2];
    chosen.fused.rowline(row, 2, y, u, v);
    EXPECT_EQ(y[0], 81);
    EXPECT_EQ(u[0], 90);
    EXPECT_EQ(v[0], 240);
    EXPECT_EQ(y[1], 234);
    EXPECT_EQ(u[1], 128);
    EXPECT_EQ(v[1], 128);
}

}  // namespace
