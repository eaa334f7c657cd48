// Sample scaling and the BT.601 4:2:0 conversion of pm420.
#pragma once

#include <span>

#include "pm.h"

// table[s] is s rescaled from 0..maxval to 0..255, rounded to nearest and
// capped at 255 for samples above maxval; maxval must not be 0.
void makescaletable(gray maxval, gray table[256]);

// The luma of the gray pixel (scale[g], scale[g], scale[g]) for each g: a
// gray block's colour differences are always 128.
void makegraylumatable(const gray scale[256], gray table[256]);

// The plain block conversion of one 2x2 block: p0 p1 above, p2 p3 below.
// It is the reference for every faster kernel.
void blockconvert(const pixel& p0, const pixel& p1, const pixel& p2, const pixel& p3,
                  gray luma[4], gray* u, gray* v);

// One row pair of w2 columns (w2 even): w2 luma samples per row and w2 / 2
// samples of each colour difference. rowpairconvert applies blockconvert
// block by block; rowpairconvertfast gives the same bytes.
void rowpairconvert(const pixel* upper, const pixel* lower, int w2,
                    gray* yupper, gray* ylower, gray* u, gray* v);
void rowpairconvertfast(const pixel* upper, const pixel* lower, int w2,
                        gray* yupper, gray* ylower, gray* u, gray* v);
// Each build of the fast kernel that this processor can run, from the
// portable one to the widest vectors; rowpairconvertfast runs the last.
using rowpairkernel = void(const pixel* upper, const pixel* lower, int w2,
                           gray* yupper, gray* ylower, gray* u, gray* v);
std::span<rowpairkernel* const> rowpairfastkernels();

// A row pair of gray samples, mapped through a table of makegraylumatable.
void grayrowpairconvert(const gray* upper, const gray* lower, int w2, const gray lumatable[256],
                        gray* yupper, gray* ylower, gray* u, gray* v);
