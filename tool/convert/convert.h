// Sample scaling and the BT.601 4:2:0 conversion of pm420: the plain
// arithmetic, which every faster kernel must match byte for byte.
#pragma once

#include "pm.h"

// Ends the run when maxval is 0, which leaves no range to scale from.
void refusemaxvalzero(int maxval);

// s rescaled from 0..maxval to 0..255: (s * 255 + maxval / 2) / maxval,
// rounded to nearest, and 255 for samples above maxval; maxval must not be
// 0. The one formula for samples of every width.
gray scalesample(unsigned s, unsigned maxval);

// table[s] is scalesample(s, maxval) for the 256 samples of a byte.
void makescaletable(gray maxval, gray table[256]);

// The block conversion of one 2x2 block: p0 p1 above, p2 p3 below.
void blockconvert(const pixel& p0, const pixel& p1, const pixel& p2, const pixel& p3,
                  gray luma[4], gray* u, gray* v);

// One row pair of w2 columns (w2 even), block by block: w2 luma samples per
// row and w2 / 2 samples of each colour difference.
void rowpairconvert(const pixel* upper, const pixel* lower, int w2,
                    gray* yupper, gray* ylower, gray* u, gray* v);
