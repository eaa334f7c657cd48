// Primaries and transfer: where the input's differ from the stream's, each
// pixel goes through linear light before the matrix. The input's transfer
// is decoded to linear light (1 the input's white), the primaries converted
// by the 3x3 matrix derived from both sets' chromaticities and the D65
// white, each component clipped to the stream's range (below 0, out of its
// gamut, to 0; above its peak to the peak), and the stream's transfer
// encoded, to samples of 0..255 at depth 8 and of 0..65535 above, which the
// matrix then converts as any other. Integer arithmetic alone, on tables
// built at start-up in double by functions of our own of + - * / only, so
// that every machine and instruction set gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format.h"

// The primaries and transfer of the input and of the stream, each unstated
// one taken as the other side's: where either still differs, conv's samples
// go through linear light.
struct colourpath {
    int inprimaries, intransfer, primaries, transfer;
};
colourpath colourpathof(const format& conv);
bool convertscolour(const format& conv);

// Why the path makes no sense, or null: primaries converted with neither
// transfer stated, which leaves linear light unknown.
const char* colourrefusal(const format& conv);

// One conversion's tables: linear light is a fixed-point number of
// linearbits fraction bits, 1 the input's white.
inline constexpr int linearbits = 40;
inline constexpr int matrixbits = 32;

struct colourmap {
    colourpath path;
    bool mixes;                  // the primaries differ: the matrix is applied
    int64_t matrix[3][3];        // linear light of the stream's primaries from the input's, 2^32 = 1; each row adds up to 2^32
    std::vector<int64_t> curve;  // linear light of the input's samples i / 65536, i = 0..65536
    unsigned top;                // the stream's samples are 0..top: 255 at depth 8, 65535 above
    std::vector<int64_t> steps;  // steps[n - 1], n = 1..top: the least linear light that encodes to n or more
    // Where to look among the steps: linear light l of bucket k (below by
    // its leading bits, bucketof) encodes to between first[k] and
    // first[k + 1], so the search takes a few steps near each other.
    std::vector<uint32_t> first;
};

// The bucket of linear light l: 0 for l <= 0, l itself below 128, then 64
// a power of two by the six bits after the leading one.
inline constexpr int bucketcount = 128 + 56 * 64;
int bucketof(int64_t l);

// The tables of conv, made once for each path, depth class and white, and
// kept for the run; safe to call from several threads.
const colourmap& colourmapof(const format& conv);

// Linear light of sample s of maxval (1..65535, s at most maxval): the
// curve interpolated exactly between its points, rounded to nearest.
int64_t decodesample(const colourmap& m, unsigned s, unsigned maxval);

// The stream's sample of linear light l, clipped to 0..top: the number of
// steps at or below l; the plain reference counts them among all the
// steps, the other among those of l's bucket.
unsigned encodelinear(const colourmap& m, int64_t l);
unsigned encodelinearplain(const colourmap& m, int64_t l);

// n pixels of planes r, g, b (each sample at most maxval) into the
// stream's samples in planes out; r, g and b all one plane (gray) give
// out's three planes that gray's.
void colourpixels(const colourmap& m, const uint16_t* r, const uint16_t* g, const uint16_t* b, unsigned maxval,
                  size_t n, uint16_t* outr, uint16_t* outg, uint16_t* outb);

// What the tables are made from, in double, for the tests' models: the
// transfer's linear light (1 the input's white; PQ's whitenits cd/m2 and
// HLG's 75 % signal) of a signal 0..1, and the matrix of linear light of
// primaries to from primaries from.
double lineardouble(int transfer, double signal, int whitenits);
void primariesmatrix(int from, int to, double out[3][3]);
