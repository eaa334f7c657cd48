// The staged reference of every format against the per-family arithmetic
// it replaced, written out here afresh as an independent model: pm420's
// own block conversion, each colour space's 8-bit fractions, the fractions
// of deep.h a row pair and a row at a time, and left siting's taps at both
// depths. Random rows and the extremes, every depth, chroma format, siting
// and colour space, and maxvals from 1 to 65535.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "deep.h"
#include "format.h"
#include "reference.h"
#include "variants_kernel.h"

namespace {

// C++ division truncates toward zero, so one is taken off when a negative n leaves a remainder: -7
// over 2 truncates to -3 and becomes -4, while -8 over 2 stays -4. The divisor d must be positive.
int64_t floordiv(int64_t n, int64_t d)
{
    return n / d - (n % d != 0 && n < 0);
}

// Nearest is the floor of n / d + 1/2 with both sides doubled to stay in integers, so ties go up:
// 3 over 2 gives 2 and -3 over 2 gives -1.
int64_t divide(int64_t n, int64_t d, bool nearest)
{
    return nearest ? floordiv(2 * n + d, 2 * d) : floordiv(n, d);
}

const variantweights& weightsof(const format& c)
{
    return c.matrix == 2020 ? bt2020weights : c.matrix == 709 ? bt709weights
                                                              : bt601weights;
}

// These formats take separate branches in luma and difference, with their own weights and order of
// rounding.
bool ownof(const format& c)
{
    return c.depth == 8 && c.matrix == 601 && !c.fullrange && !c.nearest;
}

// One pixel at 0..255 or at most maxval, any depth.
struct Rgb {
    int64_t r, g, b;
};

// The sum carries the weights' factor of 65536, which the callers divide out. Each weight is
// widened first, since a 16-bit sample times such a weight can exceed 32 bits.
int64_t dot(const int32_t w[3], const Rgb& p)
{
    return int64_t{w[0]} * p.r + int64_t{w[1]} * p.g + int64_t{w[2]} * p.b;
}

// The model: luma of one pixel, a difference of a sum d over taps of
// weights adding to f (f = 4 for a centred block), each family's way.
struct Model {
    format c;
    int64_t m;  // 255 at depth 8

    int64_t luma(const Rgb& p) const
    {
        if (ownof(c)) {
            // The arithmetic must be unsigned: for white, 219 * 65535 * 255 is 3659802075, past
            // the signed 32-bit range but still within the unsigned one.
            const uint32_t y = uint32_t(19595 * p.r + 38469 * p.g + 7471 * p.b);
            return (219u * y / 255u + (16u << 16)) >> 16;
        }
        // k stretches the 8-bit limited range to the depth: at depth 10 it is 4, so black sits at
        // 64 and the luma span is 876, while top is 1023.
        const int64_t l = dot(weightsof(c).y, p), top = (int64_t{1} << c.depth) - 1, k = int64_t{1} << (c.depth - 8);
        return c.fullrange ? std::min(divide(top * l, 65536 * m, c.nearest), top)
                           : 16 * k + divide(219 * k * l, 65536 * m, c.nearest);
    }

    // The taps are summed unrounded and divided by their total weight f only afterwards, so
    // scaling all the weights alike leaves the result unchanged.
    int64_t difference(bool blue, const std::vector<std::pair<Rgb, int64_t>>& taps) const
    {
        int64_t d = 0, f = 0;
        for (const auto& [p, weight] : taps) {
            // Each set of three weights adds up to zero, so a gray pixel contributes nothing and
            // the result stays at 128.
            if (ownof(c))
                d += weight * (blue ? -11056 * p.r - 21712 * p.g + 32768 * p.b : 32768 * p.r - 27440 * p.g - 5328 * p.b);
            else
                d += weight * dot(blue ? weightsof(c).u : weightsof(c).v, p);
            f += weight;
        }
        if (ownof(c)) {
            // Three roundings in a fixed order: the mean is floored, the division by 255 truncates
            // toward zero, and the last step floors again. A mean of -1 thus scales to 0 and gives
            // 128, where flooring throughout would give 127.
            const int64_t scaled = 224 * floordiv(d, f) / 255;
            return 128 + floordiv(scaled, 65536);
        }
        const int64_t top = (int64_t{1} << c.depth) - 1, k = int64_t{1} << (c.depth - 8);
        const int64_t value = c.fullrange ? (top + 1) / 2 + divide(top * d, f * 65536 * m, c.nearest)
                                          : 128 * k + divide(224 * k * d, f * 65536 * m, c.nearest);
        // Full range can round one past the top: at depth 8 a difference of 127.5 added to 128
        // rounds to 256 and is cut to 255.
        return std::min(value, top);
    }
};

struct Planes {
    std::vector<int64_t> y[2], u, v;
    // Vector comparison includes the lengths, so a missing or extra sample fails as surely as a
    // wrong one.
    bool operator==(const Planes&) const = default;
};

// The model's planes of rows (pixels as the stages see them after stage 1).
Planes model(const format& c, unsigned maxval, const std::vector<std::vector<Rgb>>& rows)
{
    // At depth 8 maxval is ignored, so the caller must pass samples already scaled to 0..255.
    const Model m{c, c.depth == 8 ? 255 : int64_t{maxval}};
    const int cols = int(rows[0].size());
    // Horizontally halved chroma drops an odd last column, from luma too: 7 columns give 6 lumas
    // and 3 differences.
    const int even = c.chroma == 420 || c.chroma == 422 ? cols & ~1 : cols;
    Planes out;
    for (size_t r = 0; r < rows.size(); ++r)
        for (int col = 0; col < even; ++col)
            out.y[r].push_back(m.luma(rows[r][size_t(col)]));
    if (c.chroma == 400)
        return out;
    // With a single row, a and b are the same row.
    const std::vector<Rgb>&a = rows[0], &b = rows.back();
    const auto at = [](const std::vector<Rgb>& row, int col) { return row[size_t(col)]; };
    for (int col = 0; col < even; col += c.chroma == 444 ? 1 : 2) {
        std::vector<std::pair<Rgb, int64_t>> taps;
        if (c.chroma == 444) {
            taps = {{at(a, col), 4}};
        } else if (c.siting == sitingleft) {
            // Column 0 has no left neighbour and stands in for it, so the first sample weighs
            // pixel 0 by 3 and pixel 1 by 1. The right neighbour exists because even is even.
            const int left = std::max(col - 1, 0);
            taps = {{at(a, left), 1}, {at(a, col), 2}, {at(a, col + 1), 1}};
            const int n = c.chroma == 420 ? 2 : 1;  // 4:2:2 weighs its one row alone
            if (n == 2)
                for (const auto& t : std::vector<std::pair<Rgb, int64_t>>{{at(b, left), 1}, {at(b, col), 2}, {at(b, col + 1), 1}})
                    taps.push_back(t);
        } else if (c.chroma == 422) {
            taps = {{at(a, col), 2}, {at(a, col + 1), 2}};
        } else {
            taps = {{at(a, col), 1}, {at(a, col + 1), 1}, {at(b, col), 1}, {at(b, col + 1), 1}};
        }
        out.u.push_back(m.difference(true, taps));
        out.v.push_back(m.difference(false, taps));
    }
    return out;
}

// The staged reference's planes of the same rows, as read (at most maxval).
Planes staged(const format& c, unsigned maxval, const std::vector<std::vector<Rgb>>& rows)
{
    const int cols = int(rows[0].size()), count = int(rows.size());
    const stages s = stagesof(c, maxval);
    // Each plane has one sample more than the widest output needs, and the fill shows afterwards
    // whether the kernel wrote beyond its count.
    std::vector<uint16_t> y[2], u(size_t(cols) + 1, 0xdead), v(size_t(cols) + 1, 0xdead);
    for (auto& p : y)
        p.assign(size_t(cols) + 1, 0xdead);
    if (c.depth == 8) {
        std::vector<std::vector<pixel>> in(rows.size());
        // A byte cannot hold 0xdead, so the 8-bit planes have a fill of their own.
        std::vector<gray> y8[2], u8(size_t(cols) + 1, 77), v8(size_t(cols) + 1, 77);
        for (auto& p : y8)
            p.assign(size_t(cols) + 1, 77);
        const pixel* r[2];
        for (size_t k = 0; k < rows.size(); ++k) {
            for (const Rgb& p : rows[k])
                in[k].push_back({gray(p.r), gray(p.g), gray(p.b)});
            // The address is taken only once the row is complete, as push_back may move the
            // storage.
            r[k] = in[k].data();
        }
        gray* const ys[2] = {y8[0].data(), y8[1].data()};
        referencerows(s, r, count, cols, ys, u8.data(), v8.data());
        // Widening copies the whole plane, fill included, so the guard check below serves both
        // depths.
        for (int k = 0; k < 2; ++k)
            std::copy(y8[k].begin(), y8[k].end(), y[k].begin());
        std::copy(u8.begin(), u8.end(), u.begin());
        std::copy(v8.begin(), v8.end(), v.begin());
    } else {
        std::vector<std::vector<uint16_t>> planes(rows.size());
        deepsamples r[2];
        for (size_t k = 0; k < rows.size(); ++k) {
            for (int plane = 0; plane < 3; ++plane)
                for (const Rgb& p : rows[k])
                    planes[k].push_back(uint16_t(plane == 0 ? p.r : plane == 1 ? p.g
                                                                               : p.b));
            const uint16_t* at = planes[k].data();
            // One vector holds red, green and blue one after another: with 7 columns they start at
            // 0, 7 and 14.
            r[k] = {at, at + cols, at + 2 * cols};
        }
        uint16_t* const ys[2] = {y[0].data(), y[1].data()};
        referencerows(s, r, count, cols, ys, u.data(), v.data());
    }
    // What was written, up to the first untouched sample; the guard past
    // the planes' end is left as it was.
    Planes out;
    // Appends the first n samples to the output and tells whether the sample at index n still
    // holds a fill value.
    const auto taken = [](const std::vector<uint16_t>& p, int n, std::vector<int64_t>* to) {
        for (int i = 0; i < n; ++i)
            to->push_back(p[size_t(i)]);
        return p[size_t(n)] == 0xdead || p[size_t(n)] == 77;
    };
    const int even = c.chroma == 420 || c.chroma == 422 ? cols & ~1 : cols;
    const int differences = c.chroma == 400 ? 0 : c.chroma == 444 ? cols
                                                                  : even / 2;
    bool guarded = true;
    for (int k = 0; k < count; ++k)
        guarded &= taken(y[k], even, &out.y[k]);
    // If the guard of u is broken, v is not copied, so the caller's comparison fails as well.
    guarded &= taken(u, differences, &out.u) && taken(v, differences, &out.v);
    EXPECT_TRUE(guarded) << "a sample written past a plane's end";
    return out;
}

// Rows of cols pixels at most top: random, with the extremes of every
// channel among them.
std::vector<std::vector<Rgb>> rowsof(std::mt19937& rng, int count, int cols, int64_t top)
{
    const int64_t corners[] = {0, top};
    std::uniform_int_distribution<int64_t> any(0, top);
    std::vector<std::vector<Rgb>> rows(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        for (int col = 0; col < cols; ++col) {
            // Of every twelve pixels, eight are the corners of the colour cube and four are
            // random. Bits 0, 1 and 2 pick red, green and blue, so corner 5 is top, 0, top.
            const int corner = (k * cols + col) % 12;
            rows[size_t(k)].push_back(corner < 8 ? Rgb{corners[corner & 1], corners[corner >> 1 & 1], corners[corner >> 2]}
                                                 : Rgb{any(rng), any(rng), any(rng)});
        }
    return rows;
}

std::string nameof(const format& c, unsigned maxval, int cols)
{
    return std::string(spacename(c)) + " depth " + std::to_string(c.depth) + " chroma " + std::to_string(c.chroma) +
           (c.siting == sitingleft ? " left" : " centre") + " maxval " + std::to_string(maxval) + " cols " +
           std::to_string(cols);
}

}  // namespace

TEST(StagedReference, EveryFormatMatchesTheFamiliesArithmetic)
{
    // The fixed seed makes the engine repeat its sequence, so a failing case comes back on the
    // next run.
    std::mt19937 rng(25);
    for (const int depth : {8, 10, 12, 16})
        for (const int chroma : {420, 422, 444, 400})
            for (const int siting : {sitingcenter, sitingleft})
                for (format c : allspaces()) {
                    if (siting == sitingleft && chroma != 420 && chroma != 422)
                        continue;
                    c.depth = depth, c.chroma = chroma, c.siting = siting;
                    // Depth 8 stays at 255 here because the model does no rescaling; the next test
                    // covers other maxvals.
                    const std::vector<unsigned> maxvals =
                        depth == 8 ? std::vector<unsigned>{255} : std::vector<unsigned>{1, 255, 1023, 4095, 65535};
                    for (const unsigned maxval : maxvals)
                        for (const int cols : {2, 7, 38}) {
                            // Only 4:2:0 takes its chroma from two rows; the other formats are
                            // given one.
                            const auto rows = rowsof(rng, chroma == 420 ? 2 : 1, cols, maxval);
                            EXPECT_EQ(staged(c, maxval, rows), model(c, maxval, rows)) << nameof(c, maxval, cols);
                        }
                }
}

// At depth 8 the samples of a maxval other than 255 are rescaled first.
TEST(StagedReference, RescalesEightBitSamplesFromTheirMaxval)
{
    std::mt19937 rng(420);
    for (const unsigned maxval : {1u, 3u, 100u, 254u})
        for (format c : {format{}, format{709, true, true}}) {
            // With 4:4:4 each chroma sample depends on one pixel, so a mismatch points at the
            // rescaling and not at a mix of taps.
            c.chroma = 444;
            auto rows = rowsof(rng, 1, 16, maxval), scaled = rows;
            for (Rgb& p : scaled[0])
                p = {scalesample(unsigned(p.r), maxval), scalesample(unsigned(p.g), maxval), scalesample(unsigned(p.b), maxval)};
            // The staged side gets the raw samples with their maxval and must rescale them itself,
            // while the model gets them already scaled.
            EXPECT_EQ(staged(c, maxval, rows), model(c, maxval, scaled)) << nameof(c, maxval, 16);
        }
}

// pm420's own block conversion is the staged reference of the default.
TEST(StagedReference, IsPm420sBlockConversionAtTheDefault)
{
    std::mt19937 rng(8);
    const auto rows = rowsof(rng, 2, 64, 255);
    std::vector<pixel> a, b;
    for (const Rgb& p : rows[0])
        a.push_back({gray(p.r), gray(p.g), gray(p.b)});
    for (const Rgb& p : rows[1])
        b.push_back({gray(p.r), gray(p.g), gray(p.b)});
    gray y[2][64], u[32], v[32], sy[2][64], su[32], sv[32];
    rowpairconvert(a.data(), b.data(), 64, y[0], y[1], u, v);
    const pixel* const in[2] = {a.data(), b.data()};
    gray* const ys[2] = {sy[0], sy[1]};
    // A maxval of 255 leaves the samples as they are, so both sides convert the same pixels.
    referencerows(stagesof(format{}, 255), in, 2, 64, ys, su, sv);
    for (int col = 0; col < 64; ++col)
        for (int r = 0; r < 2; ++r)
            EXPECT_EQ(sy[r][col], y[r][col]) << "row " << r << " col " << col;
    for (int col = 0; col < 32; ++col) {
        EXPECT_EQ(su[col], u[col]) << "col " << col;
        EXPECT_EQ(sv[col], v[col]) << "col " << col;
    }
}
