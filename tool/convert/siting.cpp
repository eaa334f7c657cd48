#include "siting.h"

#include <algorithm>
#include <array>

#include "conversion.h"
#include "isas.h"
#include "kernels.h"
#include "reference.h"
#include "siting_kernel.h"

namespace {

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
    format left = conv;
    left.depth = 8;
    left.chroma = count == 2 ? 420 : 422;
    left.siting = sitingleft;
    gray* const none[2] = {nullptr, nullptr};
    referencerows(stagesof(left, 255), rows, count, w2, none, u, v);
}

void deepsitedplain(const deepfactors& f, const deepsamples rows[], int count, int w2, uint16_t* u, uint16_t* v)
{
    uint16_t* const none[2] = {nullptr, nullptr};
    referencerows(stagesof(f, count == 2 ? 420 : 422, sitingleft), rows, count, w2, none, u, v);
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
