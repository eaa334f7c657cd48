#include "deep.h"

#include <algorithm>

#include "conversion.h"
#include "isas.h"
#include "pm.h"
#include "variants_kernel.h"

deepfactors makedeepfactors(const format& conv, unsigned maxval)
{
    // Above 8 bits the default too is the one fraction of the derived
    // weights: pm420's own steps belong to its 8-bit planes.
    const variantweights& w = conv.matrix == 2020 ? bt2020weights : conv.matrix == 709 ? bt709weights
                                                                                       : bt601weights;
    deepfactors f{};
    for (int i = 0; i < 3; ++i)
        f.wy[i] = w.y[i], f.wu[i] = w.u[i], f.wv[i] = w.v[i];
    const int64_t k = int64_t{1} << (conv.depth - 8), m = maxval;
    f.top = (int64_t{1} << conv.depth) - 1;
    f.ydivisor = 65536 * m;
    f.cdivisor = 4 * 65536 * m;
    f.yscale = conv.fullrange ? f.top : 219 * k;
    f.ybase = conv.fullrange ? 0 : 16 * k;
    f.cscale = conv.fullrange ? f.top : 224 * k;
    f.cbase = conv.fullrange ? (int64_t{1} << (conv.depth - 1)) + 0 : 128 * k;
    f.nearest = conv.nearest;
    return f;
}

namespace {

int64_t floordiv(int64_t n, int64_t d)
{
    return n / d - (n % d != 0 && n < 0);  // d > 0; / truncates toward zero
}

uint16_t sample(const deepfactors& f, int64_t scale, int64_t base, int64_t divisor, int64_t weighed)
{
    const int64_t n = scale * weighed;
    const int64_t q = f.nearest ? floordiv(2 * n + divisor, 2 * divisor) : floordiv(n, divisor);
    return static_cast<uint16_t>(std::min(base + q, f.top));
}

int64_t dot(const int64_t w[3], int64_t r, int64_t g, int64_t b)
{
    return w[0] * r + w[1] * g + w[2] * b;
}

}  // namespace

void deepreference(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* yupper,
                   uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    for (int col = 0; col < w2; ++col) {
        yupper[col] = sample(f, f.yscale, f.ybase, f.ydivisor, dot(f.wy, upper.r[col], upper.g[col], upper.b[col]));
        ylower[col] = sample(f, f.yscale, f.ybase, f.ydivisor, dot(f.wy, lower.r[col], lower.g[col], lower.b[col]));
    }
    for (int col = 0; col < w2; col += 2) {
        const auto sum = [col](const uint16_t* above, const uint16_t* below) -> int64_t {
            return int64_t{above[col]} + above[col + 1] + below[col] + below[col + 1];
        };
        const int64_t rs = sum(upper.r, lower.r), gs = sum(upper.g, lower.g), bs = sum(upper.b, lower.b);
        u[col / 2] = sample(f, f.cscale, f.cbase, f.cdivisor, dot(f.wu, rs, gs, bs));
        v[col / 2] = sample(f, f.cscale, f.cbase, f.cdivisor, dot(f.wv, rs, gs, bs));
    }
}

void deeplinereference(const deepfactors& f, deepsamples row, int cols, int chroma, uint16_t* y, uint16_t* u,
                       uint16_t* v)
{
    const int luma = chroma == 422 ? cols & ~1 : cols;
    for (int col = 0; col < luma; ++col)
        y[col] = sample(f, f.yscale, f.ybase, f.ydivisor, dot(f.wy, row.r[col], row.g[col], row.b[col]));
    if (chroma == 400)
        return;
    // The sums over a block: four of one pixel, or a pair twice.
    const int step = chroma == 422 ? 2 : 1;
    for (int col = 0; col + step <= cols; col += step) {
        const auto sum = [col, step](const uint16_t* p) -> int64_t {
            return step == 1 ? 4 * int64_t{p[col]} : 2 * (int64_t{p[col]} + p[col + 1]);
        };
        const int64_t rs = sum(row.r), gs = sum(row.g), bs = sum(row.b);
        u[col / step] = sample(f, f.cscale, f.cbase, f.cdivisor, dot(f.wu, rs, gs, bs));
        v[col / step] = sample(f, f.cscale, f.cbase, f.cdivisor, dot(f.wv, rs, gs, bs));
    }
}

void deepbytesreference(const unsigned char* in, int cols, unsigned char cap, uint16_t* planes)
{
    for (int col = 0; col < cols; ++col)
        for (int k = 0; k < 3; ++k)
            planes[k * cols + col] = std::min(in[3 * col + k], cap);
}

PM420_BUILDS(deepfns, deepkernels)
