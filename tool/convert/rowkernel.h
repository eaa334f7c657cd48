// 8-bit rows converted a row at a time, without the detour through row
// pairs: 4:4:4, mono and 4:2:2 (rowkernel_kernel.h has the arithmetic).
#pragma once

#include <span>

#include "isa.h"
#include "pm.h"

struct format;

// One 8-bit row of cols pixels, 4:4:4: cols luma samples and cols of each
// difference, each pixel converted as a block of four of itself; with u
// and v null, mono: the luma alone. The 4:2:2 kernels take an even cols and
// give cols / 2 of each difference, each pair of columns converted as a
// block of the two twice.
using rowlinefn = void(const pixel* row, int cols, gray* y, gray* u, gray* v);
// The left-sited differences of one 8-bit row of 4:2:2, cols even: the row
// as both rows of a left-sited pair (siting.h).
using sitedlinefn = void(const pixel* row, int cols, gray* u, gray* v);

// The row kernels of one build, one per colour space, in the order of
// variantindex (variants_kernel.h), pm420's own conversion first.
struct rowlinefns {
    rowlinefn* run[12];
    rowlinefn* pairs[12];    // 4:2:2
    sitedlinefn* sited[12];  // left-sited 4:2:2
    bool operator==(const rowlinefns&) const = default;
};

// Every build, the portable one first (isa.h); and those of conv's colour
// space.
std::span<const build<rowlinefns>> rowlinekernels();
std::span<const build<rowlinefn*>> rowlinekernels(const format& conv);
std::span<const build<rowlinefn*>> rowpairlinekernels(const format& conv);
std::span<const build<sitedlinefn*>> sitedlinekernels(const format& conv);
