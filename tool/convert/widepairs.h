// Row pairs of the images that the row-pair source does not read: samples
// above 255 and PAM with alpha. Their samples are scaled to 0..255 as pm420
// scales them and converted by the same conversion, so an image whose
// samples are 257 times those of an 8-bit one gives the same bytes.
#pragma once

#include <cstdio>

#include "pm.h"
#include "rowpairs.h"

struct widepairs {
    FILE* in;
    pam_header image;
    int w2;                   // the width rounded down to even
    unsigned short* samples;  // one row as read: up to four samples a column
    gray* rows[2];            // the upper and lower row scaled: pixels, or gray levels
    gray* scale;              // fast: every sample from 0..maxval to 0..255
    int scaledfor;            // the maxval scale was made for; 0 before
    bool fast;
    const conversion* conv;
};

// s rescaled from 0..maxval to 0..255: (s * 255 + maxval / 2) / maxval,
// 255 for samples above maxval; maxval must not be 0.
gray scalesample(unsigned s, unsigned maxval);

// Allocates the rows for images of cols columns, once for a stream.
void widepairsinit(widepairs* pairs, int cols);

// For the next image (of the width given to widepairsinit), read from in
// and converted with conv, which must outlive the image; with fast, samples
// are scaled through a table and gray levels looked up, otherwise each
// sample is scaled by the formula and gray levels are converted as pixels.
void widepairsrestart(widepairs* pairs, FILE* in, const pam_header& image, bool fast, const conversion& conv);

// Reads and converts the next row pair into out.
void widepairsnext(widepairs* pairs, const rowpair& out);

// Reads the last row of an odd height, which no row pair takes.
void widepairsskiprow(widepairs* pairs);
