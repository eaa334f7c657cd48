// Left siting: each colour difference stands on an even luma column, as in
// MPEG-2, H.264 and HEVC 4:2:0, instead of between two columns. Column j of
// the differences weighs columns 2j - 1, 2j and 2j + 1 by 1, 2 and 1 on each
// row it covers (both rows of a pair for 4:2:0, the row itself for 4:2:2),
// so F, the sum of the weights, is 8 or 4; column -1 is column 0, the first
// column standing in for its missing left neighbour. The width is even, so
// column 2j + 1 always exists. With D the weights applied to w.u . rgb (or
// w.v) of each tap, the difference is the centre-sited fraction with F in
// place of its 4:
//   depth 8, limited: 128 + 224 D / (255 x 65536 F), full: 128 + D / (65536
//   F) capped at 255; above 8 bits as deep.h says, F for its 4.
// pm420's own conversion (BT.601, limited, floor) keeps its own steps: the
// weighted sum divided by F rounding down, x 224 / 255 toward zero, >> 16.
// Only the differences change: the luma comes from the centre-sited kernel.
//
// Top-left siting (4:2:0): each difference stands on an even column of the
// upper row of its pair, as BT.2020's and BT.2100's 4:2:0 have it; the same
// three taps on the upper row alone, F = 4. The kernels run it as a row
// converted alone, the upper row passed as both rows (D and F doubled
// alike, the same fraction). 4:2:2 has no rows to choose from: top-left is
// left there.
#pragma once

#include <cstdint>
#include <span>

#include "deep.h"
#include "format.h"
#include "isa.h"
#include "pm.h"

// The left-sited differences of a row pair of w2 columns (even): w2 / 2
// samples of each. A row converted alone (4:2:2) is passed as both rows,
// which doubles D and F alike.
using sitedfn = void(const pixel* upper, const pixel* lower, int w2, gray* u, gray* v);
using deepsitedfn = void(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* u, uint16_t* v);

// The plain reference, the staged one's differences (reference.h): the
// taps of count rows (1 or 2); at depth 8 of conv's colour
// space, above 8 bits of the factors made for conv and the image's maxval.
void sitedplain(const format& conv, const pixel* const rows[], int count, int w2, gray* u, gray* v);
// conv's siting, or siting above 8 bits, says whose taps: left, or with
// count 2 top-left's upper row alone.
void deepsitedplain(const deepfactors& f, const deepsamples rows[], int count, int w2, uint16_t* u, uint16_t* v,
                    int siting = sitingleft);

// The plain reference as a row-pair function, for conv's colour space and
// siting; above 8 bits left's and top-left's.
sitedfn* sitedreference(const format& conv);
deepsitedfn deepsitedreference;
deepsitedfn deeptopleftreference;

// One build's 8-bit kernels, one per colour space in the order of
// variantindex (variants_kernel.h), and its kernel above 8 bits.
struct sitedfns {
    sitedfn* run[12];
    bool operator==(const sitedfns&) const = default;
};
struct deepsitedfns {
    deepsitedfn* run;
    bool operator==(const deepsitedfns&) const = default;
};

// Every build of the fast kernels, the portable one first (isa.h); and the
// 8-bit ones of conv's colour space.
std::span<const build<sitedfns>> sitedkernels();
std::span<const build<sitedfn*>> sitedkernels(const format& conv);
std::span<const build<deepsitedfns>> deepsitedkernels();
