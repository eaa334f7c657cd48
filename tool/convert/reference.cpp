#include "reference.h"

#include <algorithm>

#include "convert.h"
#include "variants_kernel.h"

namespace {

struct rgb {
    int64_t r, g, b;
};

// Stage 1: samples in.
rgb at(const stages& s, const pixel* row, int col)
{
    const pixel& p = row[col];
    if (s.maxval == 255)
        return {p.r, p.g, p.b};
    return {scalesample(p.r, s.maxval), scalesample(p.g, s.maxval), scalesample(p.b, s.maxval)};
}

rgb at(const stages&, const deepsamples& row, int col)
{
    return {row.r[col], row.g[col], row.b[col]};
}

int64_t weigh(const int64_t w[3], const rgb& p)
{
    return w[0] * p.r + w[1] * p.g + w[2] * p.b;
}

int64_t floordiv(int64_t n, int64_t d)
{
    return n / d - (n % d != 0 && n < 0);  // d > 0; / truncates toward zero
}

// n / d rounded down, or to nearest with halves upward.
int64_t divide(int64_t n, int64_t d, bool nearest)
{
    return nearest ? floordiv(2 * n + d, 2 * d) : floordiv(n, d);
}

// Stage 5, from L.
int64_t lumaout(const stages& s, int64_t l)
{
    const deepfactors& f = s.out;
    if (s.own)
        return 16 + floordiv(219 * l / 255, 65536);
    return std::min(f.ybase + divide(f.yscale * l, f.ydivisor, f.nearest), f.top);
}

// Stage 5, from D and F.
int64_t differenceout(const stages& s, int64_t d, int64_t weights)
{
    const deepfactors& f = s.out;
    if (s.own)
        return 128 + floordiv(224 * floordiv(d, weights) / 255, 65536);
    return std::min(f.cbase + divide(f.cscale * d, weights * f.ydivisor, f.nearest), f.top);
}

// Stage 4: the columns and weights of the taps of the difference at
// column col of a block row (col even, or any for 4:4:4).
struct taps {
    int count;
    int col[3];
    int64_t weight[3];
};

taps tapsof(const stages& s, int col)
{
    if (s.chroma == 444)
        return {2, {col, col}, {1, 1}};
    if (s.siting != sitingcenter)
        return {3, {col > 0 ? col - 1 : 0, col, col + 1}, {1, 2, 1}};
    return {2, {col, col + 1}, {1, 1}};
}

template <typename row, typename sample>
void staged(const stages& s, const row rows[], int count, int cols, sample* const y[], sample* u, sample* v)
{
    const deepfactors& f = s.out;
    const int even = s.chroma == 420 || s.chroma == 422 ? cols & ~1 : cols;
    for (int r = 0; r < count; ++r)
        if (y[r])
            for (int col = 0; col < even; ++col)
                y[r][col] = static_cast<sample>(lumaout(s, weigh(f.wy, at(s, rows[r], col))));
    if (s.chroma == 400 || !u)
        return;
    // A block's two rows: the pair, or the row twice; top-left-sited 4:2:0
    // the upper row alone.
    const row block[2] = {rows[0], rows[count - 1]};
    const int blockrows = s.siting == sitingtopleft && s.chroma == 420 ? 1 : 2;
    const int step = s.chroma == 444 ? 1 : 2;
    for (int col = 0; col + step <= even; col += step) {
        const taps t = tapsof(s, col);
        int64_t du = 0, dv = 0, weights = 0;
        for (int r = 0; r < blockrows; ++r)
            for (int i = 0; i < t.count; ++i) {
                const rgb p = at(s, block[r], t.col[i]);
                du += t.weight[i] * weigh(f.wu, p);
                dv += t.weight[i] * weigh(f.wv, p);
                weights += t.weight[i];
            }
        u[col / step] = static_cast<sample>(differenceout(s, du, weights));
        v[col / step] = static_cast<sample>(differenceout(s, dv, weights));
    }
}

}  // namespace

stages stagesof(const format& conv, unsigned maxval)
{
    // At depth 8 the fractions are those of maxval 255, after stage 1.
    stages s = stagesof(makedeepfactors(conv, conv.depth == 8 ? 255 : maxval), conv.chroma, conv.siting);
    s.depth = conv.depth;
    s.maxval = maxval;
    s.own = conv.depth == 8 && conv.matrix == 601 && !conv.fullrange && !conv.nearest;
    if (s.own) {
        // pm420's own weights, whose luma weights add up to 65535.
        const int64_t y[3] = {19595, 38469, 7471}, u[3] = {-11056, -21712, 32768}, v[3] = {32768, -27440, -5328};
        std::copy(y, y + 3, s.out.wy);
        std::copy(u, u + 3, s.out.wu);
        std::copy(v, v + 3, s.out.wv);
    }
    return s;
}

stages stagesof(const deepfactors& f, int chroma, int siting)
{
    int depth = 8;
    while ((int64_t{1} << depth) - 1 < f.top)
        ++depth;
    return {depth, static_cast<unsigned>(f.ydivisor / 65536), false, f, chroma, siting};
}

void referencerows(const stages& s, const pixel* const rows[], int count, int cols, gray* const y[], gray* u, gray* v)
{
    staged(s, rows, count, cols, y, u, v);
}

void referencerows(const stages& s, const deepsamples rows[], int count, int cols, uint16_t* const y[], uint16_t* u,
                   uint16_t* v)
{
    staged(s, rows, count, cols, y, u, v);
}
