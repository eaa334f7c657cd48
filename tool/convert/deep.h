// Frames above 8 bits: samples taken from their own maxval M, with no detour
// through 8 bits, to 10, 12 or 16-bit samples. With k = 2^(d - 8), top = 2^d -
// 1, L the derived luma weights (adding up to 65536) applied to one pixel and
// D a difference's weights applied to the sums of R, G and B over a 2x2
// block, each sample is one exact fraction rounded once:
//   limited: luma 16k + 219k L / (65536 M), difference 128k + 224k D /
//            (4 x 65536 M);
//   full:    luma top L / (65536 M), difference 2^(d - 1) + top D / (4 x
//            65536 M), capped at top (pure blue or red under nearest).
// At d = 8 and M = 255 these are the colour spaces' fractions.
#pragma once

#include <cstdint>
#include <span>

#include "isa.h"

struct format;

// One row of samples as read, each at most the image's maxval, as three
// planes of the row's columns: the same plane thrice for gray and bitmaps.
struct deepsamples {
    const uint16_t* r;
    const uint16_t* g;
    const uint16_t* b;
};

// The numbers of one conversion for one maxval: each sample is base +
// floor((scale x weights . samples + half) / divisor), half being 0 for
// floor and half the divisor for nearest, capped at top.
struct deepfactors {
    int64_t wy[3], wu[3], wv[3];
    int64_t yscale, ybase, ydivisor;
    int64_t cscale, cbase, cdivisor;
    int64_t top;
    bool nearest;
};

// The factors of conv (depth above 8) for samples of maxval 1..65535.
deepfactors makedeepfactors(const format& conv, unsigned maxval);

// A row pair of w2 columns (even): w2 luma samples a row and w2 / 2 of each
// difference.
using deeprowpairfn = void(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* yupper,
                           uint16_t* ylower, uint16_t* u, uint16_t* v);

// One row of cols columns in a format that converts a row at a time, as the
// 4:2:0 fractions take a block of four pixels: 444 each pixel as four of
// itself (cols luma samples and cols of each difference), 422 each pair of
// columns as a block with itself below (cols rounded down to even of luma,
// half that of each difference), 400 (mono) the luma of every column, u and
// v untouched.
using deeplinefn = void(const deepfactors& f, deepsamples row, int cols, int chroma, uint16_t* y, uint16_t* u,
                        uint16_t* v);

// The red, green and blue planes (cols words each, at planes) of a raw row
// of cols 8-bit pixels, every sample capped at cap.
using deepbytesfn = void(const unsigned char* in, int cols, unsigned char cap, uint16_t* planes);

// The same of a raw row of cols pixels of 16-bit samples, each two bytes,
// the most significant first, every sample capped at cap.
using deepwordsfn = void(const unsigned char* in, int cols, uint16_t cap, uint16_t* planes);

// The plain references: the staged reference's (reference.h) row pair and
// row; and a raw row's planes a column at a time.
deeprowpairfn deepreference;
deeplinefn deeplinereference;
deepbytesfn deepbytesreference;
deepwordsfn deepwordsreference;

// One build of the fast kernels: a row pair, a row and a raw row's planes,
// of 8-bit and of 16-bit samples.
struct deepfns {
    deeprowpairfn* run;
    deeplinefn* line;
    deepbytesfn* bytes;
    deepwordsfn* words;
    bool operator==(const deepfns&) const = default;
};

// Every build, the portable one first (isa.h).
std::span<const build<deepfns>> deepkernels();
