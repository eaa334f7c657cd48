// The image's raster as converted row pairs, read the way that is chosen
// once after the header.
#pragma once

#include <cstdio>

#include "kernels.h"
#include "pm.h"

struct header {
    int cols, rows;
    gray maxval;
    int format;
};

// One converted row pair: two luma rows of w2 samples and w2 / 2 samples
// of each colour difference.
struct rowpair {
    gray* y[2];
    gray* u;
    gray* v;
};

struct rowpairs {
    FILE* in;
    header image;
    int w2;         // the width rounded down to even: the columns converted
    void* rows[2];  // the upper and lower row as read: pixels, gray levels or bits
    rowpair out;
    gray scale[256];    // samples rescaled from 0..maxval to 0..255
    gray lumas[256];    // the luma of each gray level
    pbm_spelling bits;  // for bitmaps: each packed byte as its eight lumas
    void (*readrow)(FILE*, pixel*, int, gray, int);
    rowpairfn* convert;
    void (*next)(rowpairs*);
};

// The input, named or "-" for standard input; the fast paths give it a
// large buffer before anything is read.
FILE* openinput(const char* name, bool fast);

// Allocates the rows, which live until the process ends, and chooses how
// the row pairs are read: with fast, the quickest way for the format (in
// place in the input's buffer where it can); otherwise the plain readers and
// the plain conversion. maxval must not be 0.
void rowpairsinit(rowpairs* pairs, FILE* in, const header& image, bool fast);

// Reads and converts the next row pair into pairs->out; a read failure ends
// the run with the reader's message.
inline void rowpairsnext(rowpairs* pairs)
{
    pairs->next(pairs);
}

// The bytes of one raw row pair, 0 for the plain formats.
size_t rawpairsize(const header& image);

// One raw row pair as it lies in memory converted into out, with the way
// rowpairsinit chose; the two scratch rows of cols pixels take the samples
// where they must be rescaled. Safe to run on several threads at once.
void convertrawpair(const rowpairs& pairs, const unsigned char* raw, const rowpair& out, pixel* const scratch[2]);

// The row pairs of an image: none when it has no columns, since rows of
// nothing would only spin through a height of billions.
int rowpaircount(const header& image);

// The arithmetic row pairs are converted with: a row-pair kernel and the
// luma of each 8-bit gray level, as it stands after scaling. pm420's is
// rowpairconvert or rowpairconvertfast with the lumas of makegraylumatable.
struct conversion {
    rowpairfn* rowpair;
    gray graylumas[256];
};

// For the next image of a stream, whose width is the one rowpairsinit was
// given: reads from in, keeps the rows, chooses the way of reading anew and
// converts with conv.
void rowpairsrestart(rowpairs* pairs, FILE* in, const header& image, bool fast, const conversion& conv);

// pm420's own arithmetic, the plain or the fast kernel: what rowpairsinit
// converts with.
const conversion& pm420conversion(bool fast);
