// The colour spaces of the stream writer: BT.601 or BT.709, limited or full
// range, each sample rounded down or to nearest. BT.601, limited, floor is
// pm420's own conversion, byte for byte; the other seven are exact integer
// arithmetic of their own (variants_kernel.h; the README and
// pm420y4m(1) give the formulas).
#pragma once

#include <span>

#include "kernels.h"
#include "pm.h"

struct colourspace {
    int matrix = 601;        // 601 or 709
    bool fullrange = false;  // luma 0..255 and differences 0..255 instead of 16..235 and 16..240
    bool nearest = false;    // each division rounded to nearest, ties upward, instead of down
};

// Sets the field of one option from its value: option "matrix" takes "601"
// or "709", "range" "limited" or "full", "rounding" "floor" or "nearest".
// Returns false, leaving space as it was, for any other option or value.
bool setcolourspace(colourspace* space, const char* option, const char* value);

// "601/limited/floor" and the like.
const char* colourspacename(const colourspace& space);

// A row-pair kernel for the colour space: the plain reference, block by
// block, or the fast one, for any even w2. For the default these are
// rowpairconvert and rowpairconvertfast.
rowpairfn* rowpairkernelfor(const colourspace& space, bool fast);

// Every build of the fast kernel of a colour space other than the default
// that this processor runs, the portable one first: the tests prove each.
std::span<const rowpairkernel> variantkernels(const colourspace& space);

// table[g] is the luma of the gray pixel (scale[g], scale[g], scale[g]) in the
// colour space; a gray block's colour differences are 128 in all of them.
void makegraylumatablefor(const colourspace& space, const gray scale[256], gray table[256]);
