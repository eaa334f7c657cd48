// The kernels that run a format, chosen from it once for a whole stream.
#pragma once

#include <span>

#include "colour.h"
#include "deep.h"
#include "format.h"
#include "identity.h"
#include "isa.h"
#include "kernels.h"
#include "pm.h"
#include "rowkernel.h"
#include "siting.h"

struct converter;

// The rows a row is laid out in for the 8-bit row-pair kernel: a row of 2
// cols + 2 pixels, and three of 4 cols + 4 words.
struct rowline {
    pixel* line;
    void* scratch[3];
};

// The plan's steps, one of each chosen once from the format: an 8-bit row
// pair, a row pair above 8 bits (with the factors of the image's maxval),
// and one row of 4:2:2, 4:4:4 or mono, at depth 8 pixels scaled to
// 0..255, above it a deepsamples of at most the maxval the factors were
// made for.
using pixelpairstep = void(const converter& c, const pixel* upper, const pixel* lower, int w2, gray* yupper,
                           gray* ylower, gray* u, gray* v);
using deeppairstep = void(const converter& c, const deepfactors& f, deepsamples upper, deepsamples lower, int w2,
                          uint16_t* yupper, uint16_t* ylower, uint16_t* u, uint16_t* v);
using rowstep = void(const converter& c, const deepfactors& f, const void* row, int cols, const rowline& room, void* y,
                     void* u, void* v);

// What runs a conversion: the plan's steps, chosen once from the format,
// with what the row-pair source calls beside them (raw rows read into
// planes, and a luma for each gray level 0..255: a gray block's colour
// differences are 128 in every colour space).
struct converter {
    format conv;
    pixelpairstep* pixelpairs;
    deeppairstep* deeppairs;
    rowstep* rows;
    deepbytesfn* deepbytes;  // raw rows of 8-bit pixels read into planes
    deepwordsfn* deepwords;  // and of 16-bit pixels
    gray graylumas[256];
    // Where the samples go through linear light (colour.h): the tables, and
    // the steps above run after the samples are converted, those of 65535
    // with the factors of 65535; null otherwise.
    const colourmap* colour = nullptr;
    pixelpairstep* colourpairs = nullptr;
    deeppairstep* colourdeep = nullptr;
    rowstep* colourrows = nullptr;
    deepfactors colourfactors = {};

    // The build the 8-bit row pairs run, for messages and benchmarks.
    const char* buildname() const { return fused.pairs.name; }

    // The fused kernels (or plain references) the steps run: set by
    // chooseconverter and read by the steps; only the tests and benchmarks
    // that pin a build look inside.
    struct kernels {
        rowpairkernel pairs;   // the plain reference, or the widest build this processor runs
        rowpairfn* rest;       // the portable build, for the columns pairs.step leaves over
        rowlinefn* rowline;    // 8-bit 4:4:4 and mono a row at a time; null for the plain path
        rowlinefn* row422;     // 8-bit 4:2:2 a row at a time; null for the plain path
        deeprowpairfn* deep;   // above depth 8, deep and deepline run instead of pairs,
        deeplinefn* deepline;  // with the factors of each image's maxval (4:2:2, 4:4:4 and mono a row at a time)
        sitedfn* sited;        // left or top-left siting: the differences again, after pairs or the lumas; else null
        sitedlinefn* left422;  // left-sited 8-bit 4:2:2 a row at a time; null for the plain path
        deepsitedfn* deepsited;
        identitylinefn* identityline;  // the identity matrix's rows at 8 bits and above
        identitydeepfn* identitydeep;
    };
    kernels fused;
};

// The plain reference with fast false, otherwise the widest build of each
// fused kernel that this processor runs, and the steps of the plan that
// serve conv: the one place where kernels and steps are chosen.
void chooseconverter(converter* out, const format& conv, bool fast);

// The converter of the default format with its 8-bit row pairs pinned to
// one of pm420's own builds, the portable one for the columns its step
// leaves over: to measure or test that build.
void pinrowpairs(converter* out, const build<rowpairfns>& pairs);

// cols 8-bit pixels in the input's primaries and transfer into out in the
// stream's, as the steps convert them before the matrix.
void colourconvert(const colourmap& m, const pixel* in, int cols, pixel* out);

// One row pair of any even w2 converted as chooseconverter chose.
inline void convertpixels(const converter& c, const pixel* upper, const pixel* lower, int w2, gray* yupper,
                          gray* ylower, gray* u, gray* v)
{
    c.pixelpairs(c, upper, lower, w2, yupper, ylower, u, v);
}

// The same above depth 8, with the factors of the image's maxval.
inline void convertdeep(const converter& c, const deepfactors& f, deepsamples upper, deepsamples lower, int w2,
                        uint16_t* yupper, uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    c.deeppairs(c, f, upper, lower, w2, yupper, ylower, u, v);
}

// The plain reference of a conversion's 8-bit row pairs: pm420's own block
// conversion (rowpairconvert) for the default, the staged reference
// (reference.h) for the rest; and every build of its fast kernel, the portable one first
// (isa.h): pm420's own for the default, the colour space's for the rest.
rowpairfn* referencekernel(const format& conv);
std::span<const build<rowpairfns>> builtkernels(const format& conv);
