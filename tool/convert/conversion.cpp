#include "conversion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "convert.h"
#include "isas.h"
#include "variants_kernel.h"

namespace {

int indexof(const format& conv)
{
    return variantindex(conv.matrix, conv.fullrange, conv.nearest);
}

// The plain arithmetic: exact values as fractions of 64-bit integers, each
// rounded once by one division.
int64_t floordiv(int64_t n, int64_t d)
{
    return n / d - (n % d != 0 && n < 0);  // d > 0; / truncates toward zero
}

// n / d rounded down, or to the nearest integer with halves upward: floor(n
// / d + 1/2).
int64_t divide(int64_t n, int64_t d, bool nearest)
{
    return nearest ? floordiv(2 * n + d, 2 * d) : floordiv(n, d);
}

template <const variantweights& w, bool full, bool nearest>
gray referenceluma(const pixel& p)
{
    const int64_t l = int64_t{w.y[0]} * p.r + int64_t{w.y[1]} * p.g + int64_t{w.y[2]} * p.b;  // 65536 times 0..255
    // Full range: l / 65536. Limited: 16 + 219 / 255 of that.
    return static_cast<gray>(full ? divide(l, 65536, nearest) : 16 + divide(219 * l, 255 * 65536, nearest));
}

template <const variantweights& w, bool full, bool nearest>
gray referencedifference(const int32_t weights[3], const pixel* block[4])
{
    int64_t d = 0;  // four times 65536 times -127.5..127.5
    for (int k = 0; k < 4; ++k)
        d += int64_t{weights[0]} * block[k]->r + int64_t{weights[1]} * block[k]->g + int64_t{weights[2]} * block[k]->b;
    // Full range: 128 + the average; limited: 128 + 224 / 255 of it. The
    // full-range 255.5 of pure blue or red rounds to 256, kept at 255.
    const int64_t value = 128 + (full ? divide(d, 4 * 65536, nearest) : divide(224 * d, 4 * 255 * 65536, nearest));
    return static_cast<gray>(std::min<int64_t>(value, 255));
}

template <const variantweights& w, bool full, bool nearest>
void referencerowpair(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    for (int col = 0; col < w2; col += 2) {
        const pixel* block[4] = {&upper[col], &upper[col + 1], &lower[col], &lower[col + 1]};
        yupper[col] = referenceluma<w, full, nearest>(*block[0]);
        yupper[col + 1] = referenceluma<w, full, nearest>(*block[1]);
        ylower[col] = referenceluma<w, full, nearest>(*block[2]);
        ylower[col + 1] = referenceluma<w, full, nearest>(*block[3]);
        u[col / 2] = referencedifference<w, full, nearest>(w.u, block);
        v[col / 2] = referencedifference<w, full, nearest>(w.v, block);
    }
}

rowpairfn* const references[variantcount] = {
    rowpairconvert,
    referencerowpair<bt601weights, false, true>,
    referencerowpair<bt601weights, true, false>,
    referencerowpair<bt601weights, true, true>,
    referencerowpair<bt709weights, false, false>,
    referencerowpair<bt709weights, false, true>,
    referencerowpair<bt709weights, true, false>,
    referencerowpair<bt709weights, true, true>,
    referencerowpair<bt2020weights, false, false>,
    referencerowpair<bt2020weights, false, true>,
    referencerowpair<bt2020weights, true, false>,
    referencerowpair<bt2020weights, true, true>,
};

// Each conversion's builds: pm420's own for the default, the colour-space
// kernel compiled for each instruction set for the rest.
std::span<const build<rowpairfns>> buildsof(int index)
{
    static const auto spaces = [] {
        std::array<buildlist<rowpairfns>, variantcount> l;
        for (int i = 1; i < variantcount; ++i)
            l[static_cast<size_t>(i)] =
                partof(variantkernels(), [i](const variantfns& f) { return f.run[i] ? rowpairfns{f.run[i], 2} : rowpairfns{}; });
        return l;
    }();
    return index == 0 ? rowpairkernels() : spaces[static_cast<size_t>(index)];
}

}  // namespace

rowpairfn* referencekernel(const format& conv)
{
    return references[indexof(conv)];
}

PM420_BUILDS(variantfns, variantkernels)

std::span<const build<rowpairfns>> builtkernels(const format& conv)
{
    return buildsof(indexof(conv));
}

void chooseconverter(converter* out, const format& conv, bool fast)
{
    rowpairfn* reference = referencekernel(conv);
    out->kernel = {"reference", reference, 2, 0};
    out->rest = reference;
    out->conv = conv;
    out->deep = deepreference;
    const bool left = conv.siting == sitingleft;
    out->sited = left ? sitedreference(conv) : nullptr;
    out->deepsited = left ? deepsitedreference : nullptr;
    out->deepline = deeplinereference;
    out->rowline = nullptr;
    out->deepbytes = deepbytesreference;
    if (fast) {
        const std::span<const build<rowpairfns>> run = runnable(builtkernels(conv));
        out->kernel = {run.back().set->name, run.back().fns.run, run.back().fns.step, run.back().set->needs};
        out->rest = run.front().fns.run;
        const deepfns& deep = widest(deepkernels()).fns;
        out->deep = deep.run;
        out->deepline = deep.line;
        out->rowline = widest(rowlinekernels(conv)).fns;
        out->deepbytes = deep.bytes;
        if (left) {
            out->sited = widest(sitedkernels(conv)).fns;
            out->deepsited = widest(deepsitedkernels()).fns.run;
        }
    }
    // The reference conversion of a gray block, one per level.
    for (int g = 0; g < 256; ++g) {
        const gray s = static_cast<gray>(g);
        const pixel p[2] = {{s, s, s}, {s, s, s}};
        gray y[2], yl[2], u, v;
        reference(p, p, 2, y, yl, &u, &v);
        out->graylumas[g] = y[0];
    }
}
