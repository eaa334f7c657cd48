// The conversion as stages, written for reading, not speed: the one plain
// and exact reference of every format, which each fused kernel must match
// byte for byte, and what a format with no fused kernel runs.
//   1. samples in: at depth 8 each rescaled from 0..maxval to 0..255
//      (scalesample); above it taken as read, at most maxval.
//   2. luma: L = the luma weights applied to one pixel.
//   3. colour differences: D = a difference's weights applied to each tap
//      of a chroma sample, times the tap's weight, F the sum of the weights.
//   4. chroma filter and siting: the taps. A 4:2:0 block is two columns of
//      two rows, each weighing 1 (centre) or, left-sited, columns 2j - 1,
//      2j and 2j + 1 of both rows weighing 1, 2 and 1 (column -1 is column
//      0); top-left-sited, the upper row's three alone, weighing 1, 2 and
//      1; a 4:2:2 row is such a block's rows, the row twice (top-left as
//      left); a 4:4:4 pixel a block of four of itself.
//   5. samples out at the depth: base + scale x L / (65536 M) for luma and
//      base + scale x D / (F x 65536 M) for a difference, rounded once
//      (down, or to nearest with halves upward) and capped at the top (M is
//      255 at depth 8; deep.h gives base and scale). pm420's own conversion,
//      BT.601 limited floor at depth 8, keeps its own weights and steps:
//      16 + floor(219 L / 255) >> 16 for luma; floor(D / F), then x 224 /
//      255 toward zero, then >> 16, plus 128, for a difference.
#pragma once

#include <cstdint>

#include "deep.h"
#include "format.h"
#include "pm.h"

// The stages of one format for one image's maxval.
struct stages {
    int depth;
    unsigned maxval;  // the samples' as read: stage 1 rescales them at depth 8
    bool own;         // pm420's own weights and steps
    deepfactors out;  // the weights and the fractions of stage 5
    int chroma;       // 420, 422, 444 or 400
    int siting;       // sitingcenter, sitingleft or sitingtopleft
};

stages stagesof(const format& conv, unsigned maxval);

// The stages the factors of a conversion above 8 bits describe, for
// chroma and siting.
stages stagesof(const deepfactors& f, int chroma, int siting);

// A 4:2:0 row pair (count 2) or one row of another chroma format (count
// 1) of cols columns through the stages: y[r] takes row r's luma (cols
// samples, rounded down to even for 4:2:0 and 4:2:2), u and v the
// differences (cols / 2 for 4:2:0 and 4:2:2, cols for 4:4:4, none for
// mono). A null y[r], u or v is not computed.
void referencerows(const stages& s, const pixel* const rows[], int count, int cols, gray* const y[], gray* u, gray* v);
void referencerows(const stages& s, const deepsamples rows[], int count, int cols, uint16_t* const y[], uint16_t* u,
                   uint16_t* v);
