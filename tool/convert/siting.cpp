/*
 * Computes left- and top-left-sited colour differences the plain way and hands out the builds of
 * the fast kernels. Both plain paths end in referencerows, at depth 8 with stages made from a
 * format, above it from deepfactors. A sitedfn takes no format, so the 8-bit reference is
 * instantiated per colour space and siting, and variantindex picks the entry, as it does for the
 * fast kernels.
 */
#include "siting.h"

#include <algorithm>
#include <array>

#include "conversion.h"
#include "isas.h"
#include "kernels.h"
#include "reference.h"
#include "siting_kernel.h"

namespace {

template <int index, int siting>
void referencerowpair(const pixel* upper, const pixel* lower, int w2, gray* u, gray* v)
{
    const pixel* const rows[2] = {upper, lower};
    format conv = allspaces()[index];
    conv.siting = siting;
    sitedplain(conv, rows, 2, w2, u, v);
}

// Entry i is built from allspaces()[i] but looked up by variantindex, so the two orders must
// agree.
template <int siting, size_t... i>
constexpr std::array<sitedfn*, sizeof...(i)> referencelist(std::index_sequence<i...>)
{
    return {referencerowpair<static_cast<int>(i), siting>...};
}

const std::array<sitedfn*, variantcount> references =
    referencelist<sitingleft>(std::make_index_sequence<variantcount>());
const std::array<sitedfn*, variantcount> topleftreferences =
    referencelist<sitingtopleft>(std::make_index_sequence<variantcount>());

}  // namespace

void sitedplain(const format& conv, const pixel* const rows[], int count, int w2, gray* u, gray* v)
{
    format left = conv;
    left.depth = 8;
    left.chroma = count == 2 ? 420 : 422;
    // Any siting but top-left, centre included, is computed as left.
    left.siting = conv.siting == sitingtopleft ? sitingtopleft : sitingleft;
    // Null luma rows: only the differences are wanted here.
    gray* const none[2] = {nullptr, nullptr};
    referencerows(stagesof(left, 255), rows, count, w2, none, u, v);
}

void deepsitedplain(const deepfactors& f, const deepsamples rows[], int count, int w2, uint16_t* u, uint16_t* v,
                    int siting)
{
    uint16_t* const none[2] = {nullptr, nullptr};
    referencerows(stagesof(f, count == 2 ? 420 : 422, siting), rows, count, w2, none, u, v);
}

sitedfn* sitedreference(const format& conv)
{
    const size_t i = static_cast<size_t>(variantindex(conv.matrix, conv.fullrange, conv.nearest));
    return conv.siting == sitingtopleft ? topleftreferences[i] : references[i];
}

void deepsitedreference(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* u, uint16_t* v)
{
    const deepsamples rows[2] = {upper, lower};
    deepsitedplain(f, rows, 2, w2, u, v);
}

void deeptopleftreference(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* u,
                          uint16_t* v)
{
    const deepsamples rows[2] = {upper, lower};
    deepsitedplain(f, rows, 2, w2, u, v, sitingtopleft);
}

PM420_BUILDS(sitedfns, sitedkernels)
PM420_BUILDS(deepsitedfns, deepsitedkernels)

std::span<const build<sitedfn*>> sitedkernels(const format& conv)
{
    // Regroups the builds by colour space, once, on the first call; being static, the lists
    // outlive the spans returned.
    static const auto spaces = [] {
        std::array<buildlist<sitedfn*>, variantcount> l;
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = partof(sitedkernels(), [i](const sitedfns& f) { return f.run[i]; });
        return l;
    }();
    return spaces[static_cast<size_t>(variantindex(conv.matrix, conv.fullrange, conv.nearest))];
}
