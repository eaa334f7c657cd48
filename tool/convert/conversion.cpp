#include "conversion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "convert.h"
#include "isas.h"
#include "reference.h"
#include "variants_kernel.h"

namespace {

int indexof(const format& conv)
{
    return variantindex(conv.matrix, conv.fullrange, conv.nearest);
}

// The staged reference of colour space index at 8-bit 4:2:0, centre-sited.
template <int index>
void stagedrowpair(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    const pixel* const rows[2] = {upper, lower};
    gray* const y[2] = {yupper, ylower};
    referencerows(stagesof(allspaces()[index], 255), rows, 2, w2, y, u, v);
}

// pm420's own conversion keeps its block conversion, which the staged
// reference is proved equal to.
rowpairfn* const references[variantcount] = {
    rowpairconvert,
    stagedrowpair<1>,
    stagedrowpair<2>,
    stagedrowpair<3>,
    stagedrowpair<4>,
    stagedrowpair<5>,
    stagedrowpair<6>,
    stagedrowpair<7>,
    stagedrowpair<8>,
    stagedrowpair<9>,
    stagedrowpair<10>,
    stagedrowpair<11>,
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
