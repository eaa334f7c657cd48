// Sample scaling and the BT.601 4:2:0 conversion of pm420: the plain
// arithmetic, which every faster kernel must match byte for byte.
#pragma once

#include "pm.h"

// table[s] is s rescaled from 0..maxval to 0..255, rounded to nearest and
// capped at 255 for samples above maxval; maxval must not be 0.
void makescaletable(gray maxval, gray table[256]);

// The luma of the gray pixel (scale[g], scale[g], scale[g]) for each g: a
// gray block's colour differences are always 128.
void makegraylumatable(const gray scale[256], gray table[256]);

// The block conversion of one 2x2 block: p0 p1 above, p2 p3 below.
void blockconvert(const pixel& p0, const pixel& p1, const pixel& p2, const pixel& p3,
                  gray luma[4], gray* u, gray* v);

// One row pair of w2 columns (w2 even), block by block: w2 luma samples per
// row and w2 / 2 samples of each colour difference.
void rowpairconvert(const pixel* upper, const pixel* lower, int w2,
                    gray* yupper, gray* ylower, gray* u, gray* v);
