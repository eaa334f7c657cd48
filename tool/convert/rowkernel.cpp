// The row kernels' list of builds, and each colour space's.
#include "rowkernel.h"

#include <array>

#include "conversion.h"
#include "isas.h"
#include "variants_kernel.h"

// Turns the table of whole builds, each holding kernels for twelve colour spaces, into one list of
// builds per colour space. Each lookup below makes its twelve lists once, then picks one by the
// format's matrix, range and rounding.
PM420_BUILDS(rowlinefns, rowlinekernels)

std::span<const build<rowlinefn*>> rowlinekernels(const format& conv)
{
    // Filled on the first call and static, so it outlives the returned span.
    static const auto spaces = [] {
        std::array<buildlist<rowlinefn*>, variantcount> l;
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = partof(rowlinekernels(), [i](const rowlinefns& f) { return f.run[i]; });
        return l;
    }();
    // The index is unchecked and must follow the order of PM420_ROW_KERNELS, 0 to 11.
    return spaces[static_cast<size_t>(variantindex(conv.matrix, conv.fullrange, conv.nearest))];
}

// Unlike the run kernels, these write u and v unconditionally, so mono's null planes must not
// reach them.
std::span<const build<rowlinefn*>> rowpairlinekernels(const format& conv)
{
    static const auto spaces = [] {
        std::array<buildlist<rowlinefn*>, variantcount> l;
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = partof(rowlinekernels(), [i](const rowlinefns& f) { return f.pairs[i]; });
        return l;
    }();
    return spaces[static_cast<size_t>(variantindex(conv.matrix, conv.fullrange, conv.nearest))];
}

std::span<const build<sitedlinefn*>> sitedlinekernels(const format& conv)
{
    static const auto spaces = [] {
        std::array<buildlist<sitedlinefn*>, variantcount> l;
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = partof(rowlinekernels(), [i](const rowlinefns& f) { return f.sited[i]; });
        return l;
    }();
    return spaces[static_cast<size_t>(variantindex(conv.matrix, conv.fullrange, conv.nearest))];
}
