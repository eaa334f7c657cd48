#include "siting.h"

#include <algorithm>
#include <array>

#include "conversion.h"
#include "isas.h"
#include "kernels.h"
#include "siting_kernel.h"

namespace {

int64_t floordiv(int64_t n, int64_t d)
{
    return n / d - (n % d != 0 && n < 0);  // d > 0; / truncates toward zero
}

// n / d rounded down, or to nearest with halves upward.
int64_t divide(int64_t n, int64_t d, bool nearest)
{
    return nearest ? floordiv(2 * n + d, 2 * d) : floordiv(n, d);
}

// The columns of difference column col / 2 and their weights.
struct taps {
    int col[3];
    int weight[3];
};

taps tapsof(int col)
{
    return {{col > 0 ? col - 1 : 0, col, col + 1}, {1, 2, 1}};
}

struct rgb {
    int64_t r, g, b;
};

rgb at(const pixel* row, int col)
{
    return {row[col].r, row[col].g, row[col].b};
}

rgb at(const deepsamples& row, int col)
{
    return {row.r[col], row.g[col], row.b[col]};
}

template <typename row>
void weigh(const row rows[], int count, int col, const int64_t wu[3], const int64_t wv[3], int64_t* du, int64_t* dv)
{
    const taps t = tapsof(col);
    *du = *dv = 0;
    for (int r = 0; r < count; ++r)
        for (int i = 0; i < 3; ++i) {
            const rgb p = at(rows[r], t.col[i]);
            *du += t.weight[i] * (wu[0] * p.r + wu[1] * p.g + wu[2] * p.b);
            *dv += t.weight[i] * (wv[0] * p.r + wv[1] * p.g + wv[2] * p.b);
        }
}

// pm420's own steps: the average rounds down, the division by 255 toward
// zero, the shift down.
gray owndifference(int64_t d, int64_t f)
{
    const int64_t average = floordiv(d, f);
    const int64_t scaled = 224 * average / 255;
    return static_cast<gray>(128 + floordiv(scaled, 65536));
}

gray difference(const format& conv, int64_t d, int64_t f)
{
    if (!conv.fullrange)
        return static_cast<gray>(128 + divide(224 * d, 255 * 65536 * f, conv.nearest));
    return static_cast<gray>(std::min<int64_t>(128 + divide(d, 65536 * f, conv.nearest), 255));
}

template <int index>
void referencerowpair(const pixel* upper, const pixel* lower, int w2, gray* u, gray* v)
{
    const pixel* const rows[2] = {upper, lower};
    sitedplain(allspaces()[index], rows, 2, w2, u, v);
}

template <size_t... i>
constexpr std::array<sitedfn*, sizeof...(i)> referencelist(std::index_sequence<i...>)
{
    return {referencerowpair<static_cast<int>(i)>...};
}

const std::array<sitedfn*, variantcount> references = referencelist(std::make_index_sequence<variantcount>());

}  // namespace

void sitedplain(const format& conv, const pixel* const rows[], int count, int w2, gray* u, gray* v)
{
    const bool own = conv.matrix == 601 && !conv.fullrange && !conv.nearest;
    const variantweights& w = conv.matrix == 2020 ? bt2020weights : conv.matrix == 709 ? bt709weights
                                                                                       : bt601weights;
    // pm420's own difference weights, whose luma weights add up to 65535.
    const int64_t ownu[3] = {-11056, -21712, 32768}, ownv[3] = {32768, -27440, -5328};
    const int64_t wu[3] = {w.u[0], w.u[1], w.u[2]}, wv[3] = {w.v[0], w.v[1], w.v[2]};
    const int64_t f = 4 * count;
    for (int col = 0; col < w2; col += 2) {
        int64_t du, dv;
        weigh(rows, count, col, own ? ownu : wu, own ? ownv : wv, &du, &dv);
        u[col / 2] = own ? owndifference(du, f) : difference(conv, du, f);
        v[col / 2] = own ? owndifference(dv, f) : difference(conv, dv, f);
    }
}

void deepsitedplain(const deepfactors& f, const deepsamples rows[], int count, int w2, uint16_t* u, uint16_t* v)
{
    // The factors' divisor is 65536 M for the luma, and the differences'
    // divisor is F times that.
    const int64_t divisor = 4 * count * f.ydivisor;
    const auto sample = [&](int64_t d) {
        const int64_t q = divide(f.cscale * d, divisor, f.nearest);
        return static_cast<uint16_t>(std::min(f.cbase + q, f.top));
    };
    for (int col = 0; col < w2; col += 2) {
        int64_t du, dv;
        weigh(rows, count, col, f.wu, f.wv, &du, &dv);
        u[col / 2] = sample(du);
        v[col / 2] = sample(dv);
    }
}

sitedfn* sitedreference(const format& conv)
{
    return references[static_cast<size_t>(variantindex(conv.matrix, conv.fullrange, conv.nearest))];
}

void deepsitedreference(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* u, uint16_t* v)
{
    const deepsamples rows[2] = {upper, lower};
    deepsitedplain(f, rows, 2, w2, u, v);
}

PM420_BUILDS(sitedfns, sitedkernels)
PM420_BUILDS(deepsitedfns, deepsitedkernels)

std::span<const build<sitedfn*>> sitedkernels(const format& conv)
{
    static const auto spaces = [] {
        std::array<buildlist<sitedfn*>, variantcount> l;
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = partof(sitedkernels(), [i](const sitedfns& f) { return f.run[i]; });
        return l;
    }();
    return spaces[static_cast<size_t>(variantindex(conv.matrix, conv.fullrange, conv.nearest))];
}
