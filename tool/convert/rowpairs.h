// The image's raster as converted row pairs, read the way that is chosen
// once after the header.
#pragma once

#include <cstdint>
#include <cstdio>

#include "conversion.h"
#include "pm.h"

// An image the row-pair source reads as pm420 reads it: the six encodings
// of up to maxval 255. PAM without alpha of up to 255 is read as the raw
// graymap or pixmap whose raster it has.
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

// The same above 8 bits: 16-bit samples.
struct deeprowpair {
    uint16_t* y[2];
    uint16_t* u;
    uint16_t* v;
};

// Rows that lie in memory instead of a stream, as a caller of the C API
// holds them: cols columns of depth samples (1 gray, 2 gray and alpha, 3
// RGB, 4 RGBA; alpha is passed over), each of bytes bytes (1, or 2 as a
// native uint16_t) from 0..maxval, one above maxval counting as maxval.
struct memoryrows {
    int cols;
    int depth;
    int bytes;
    unsigned maxval;
};

struct rowpairs {
    FILE* in;
    header image;             // the image as the ways of up to 255 read it
    pam_header wide;          // the image as read, for samples above 255 and alpha
    int w2;                   // the width rounded down to even: the columns converted
    void* rows[2];            // the upper and lower row as read: pixels, gray levels or bits
    rowpair out;              // where the next row pair goes: own, or where a caller points it
    rowpair own;              // sample rows of the source's own, for a caller that has none
    gray scale[256];          // samples rescaled from 0..maxval to 0..255
    gray lumas[256];          // the luma of each gray level
    pbm_spelling bits;        // for bitmaps: each packed byte as its eight lumas
    unsigned short* samples;  // one wide row as read, up to four samples a column
    gray* widescale;          // every sample from 0..maxval to 0..255, for the fast wide ways
    int widescalefor;         // the maxval widescale was made for; 0 before
    void (*readrow)(FILE*, pixel*, int, gray, int);
    const converter* conv;
    deeprowpair deepout;          // where the next row pair goes above 8 bits
    uint16_t* deepstore[2];       // the upper and lower row's samples, at most maxval each,
    deepsamples deeprows[2];      // as planes there
    deepfactors factors;          // the conversion's for the image's maxval
    void (*readline)(rowpairs*);  // one row into rows[0] or deeprows[0], for convertrow
    pixel* line;                  // a row as convertrow hands it to the 8-bit row-pair kernel: doubled for 4:4:4
    void* scratch[3];             // luma and differences that convertrow's kernel runs leave over
    void (*next)(rowpairs*);
    void (*skip)(rowpairs*);
    memoryrows memory;  // the rows rowpairsmemory was last made ready for
    size_t memorycols;  // the columns its rows have room for
};

// Allocates the two rows, for images of cols columns, and with planes the
// four sample rows of own, which out then points to.
void rowpairsinit(rowpairs* pairs, int cols, bool planes);

// Frees what rowpairsinit and rowpairsstart allocated, if anything; pairs
// must be initialised or zeroed.
void rowpairsfree(rowpairs* pairs);

// Chooses how the row pairs of the image that begins at in's position are
// read, for an image of the width given to rowpairsinit, converted with
// conv, which must outlive it. With fast, the quickest way for the format
// (in place in the input's buffer where it can, samples above 255 scaled
// through a table, gray levels looked up); otherwise the plain readers, the
// scaling formula and the plain conversion of pixels. maxval must not be 0.
void rowpairsstart(rowpairs* pairs, FILE* in, const pam_header& image, bool fast, const converter& conv);

// The image of a pm420 header, as rowpairsstart takes it.
pam_header pamof(const header& image);

// Reads and converts the next row pair into pairs->out (pairs->deepout
// above 8 bits); a read failure ends
// the run with the reader's message.
inline void rowpairsnext(rowpairs* pairs)
{
    pairs->next(pairs);
}

// 4:2:2, 4:4:4 and mono, a row at a time: 4:4:4 each pixel as a block of
// four of itself, 4:2:2 each pair of its columns as a block with itself
// below, mono the luma of every column. Above 8 bits, and at 8 on the fast
// path, row kernels compute that directly; the plain 8-bit
// path runs the row through the row-pair kernel as a pair of itself (each
// pixel doubled for 4:4:4). y takes the row's luma (the even part of the
// width for 4:2:2, all of it otherwise), u and v its differences (none for
// mono): gray samples at depth 8, uint16_t above.
void convertrow(rowpairs* pairs, void* y, void* u, void* v);

// What convertrow does with a row once read: row holds cols pixels scaled
// to 0..255 at depth 8, else it is a deepsamples of cols columns of at most
// the maxval that factors were made for.
void convertline(const converter& conv, const deepfactors& factors, const void* row, int cols, const rowline& room,
                 void* y, void* u, void* v);

// Reads the last row of an odd height, which no row pair takes.
inline void rowpairsskiprow(rowpairs* pairs)
{
    pairs->skip(pairs);
}

// Makes pairs ready to convert rows of memory with conv, which must outlive
// it, as the ways of a stream convert the same samples read: its tables for
// the maxval, and rows for the width, kept while they have room. pairs must
// be zeroed or made ready before, and is freed with rowpairsfree. The rows are
// sized as size_t counts, since a caller's may be wider than a reader's
// int rows; memory exhausted throws std::bad_alloc.
void rowpairsmemory(rowpairs* pairs, const memoryrows& rows, const converter& conv);

// One pair of rows of memory, for 4:2:0: y0 and y1 take the two luma rows
// of the even part of the width, u and v its differences; gray samples at
// depth 8, uint16_t above.
void convertmemorypair(rowpairs* pairs, const unsigned char* upper, const unsigned char* lower, void* y0, void* y1,
                       void* u, void* v);

// One row of memory for 4:2:2, 4:4:4 and mono, as convertrow converts one
// read.
void convertmemoryrow(rowpairs* pairs, const unsigned char* row, void* y, void* u, void* v);

// The bytes of one raw row pair, 0 for the plain formats.
size_t rawpairsize(const header& image);

// One raw row pair as it lies in memory converted into out, with the way
// rowpairsstart chose; the two scratch rows of cols pixels take the samples
// where they must be rescaled. Safe to run on several threads at once.
void convertrawpair(const rowpairs& pairs, const unsigned char* raw, const rowpair& out, pixel* const scratch[2]);

// The row pairs of an image: none when it has no columns, since rows of
// nothing would only spin through a height of billions.
int rowpaircount(const header& image);
