// What a stream's frames are, as one value: the depth and chroma format of
// its planes, the siting of its colour differences and its colour space
// (BT.601, BT.709 or BT.2020, limited or full range, each sample rounded
// down or to nearest). BT.601, limited, floor at 8-bit 4:2:0 is pm420's own
// conversion, byte for byte; the others are exact integer arithmetic of
// their own (variants_kernel.h; docs/colour.md and pm420y4m(1) give the
// formulas).
#pragma once

#include <span>

enum { sitingcenter = 0,  // each difference between two luma columns, as pm420's
       sitingleft = 1 };  // each on an even luma column, as MPEG-2's 4:2:0

struct format {
    int matrix = 601;        // 601, 709 or 2020
    bool fullrange = false;  // luma 0..255 and differences 0..255 instead of 16..235 and 16..240
    bool nearest = false;    // each division rounded to nearest, ties upward, instead of down
    int depth = 8;           // bits a sample: 8, or 10, 12 or 16 (deep.h)
    int chroma = 420;        // 420, 422, 444, or 400 for mono: the luma alone
    int siting = 0;          // sitingcenter, or sitingleft (4:2:0 and 4:2:2 only: siting.h)
};

// Sets the field of one option from its value: option "matrix" takes "601",
// "709" or "2020" (or "bt601", "smpte170m", "bt709", "bt2020", "bt2020nc"),
// "range" "limited" or "full" (or "tv", "mpeg", "pc", "jpeg"), "rounding"
// "floor" or "nearest", "depth" "8", "10", "12" or "16", "chroma" "420",
// "422", "444" or "mono", "siting" "center" or "left".
// Returns false, leaving conv as it was, for any other option or value.
bool setformat(format* conv, const char* option, const char* value);

// "601/limited/floor" and the like.
const char* spacename(const format& conv);

// Every colour space the options reach at depth 8, the default first.
std::span<const format> allspaces();
