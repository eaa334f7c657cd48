// A conversion as a value: what is converted and how, one for a whole
// stream, and the kernels chosen from it once. Today that is the colour
// space: BT.601, BT.709 or BT.2020, limited or full range, each sample
// rounded down or to nearest. BT.601, limited, floor is pm420's own
// conversion, byte for byte; the other eleven are exact integer arithmetic of their own
// (variants_kernel.h; docs/colour.md and pm420y4m(1) give the formulas).
#pragma once

#include <span>

#include "deep.h"
#include "isa.h"
#include "kernels.h"
#include "pm.h"
#include "rowkernel.h"
#include "siting.h"

enum { sitingcenter = 0,  // each difference between two luma columns, as pm420's
       sitingleft = 1 };  // each on an even luma column, as MPEG-2's 4:2:0

struct conversion {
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
bool setconversion(conversion* conv, const char* option, const char* value);

// "601/limited/floor" and the like.
const char* conversionname(const conversion& conv);

// Every colour space the options reach at depth 8, the default first.
std::span<const conversion> allconversions();

// What runs a conversion: a row-pair kernel for pixels and a luma for each
// gray level 0..255 (a gray block's colour differences are 128 in every
// colour space).
struct converter {
    rowpairkernel kernel;  // the plain reference, or the widest build this processor runs
    rowpairfn* rest;       // the portable build, for the columns kernel.step leaves over
    rowlinefn* rowline;    // 8-bit 4:4:4 and mono a row at a time; null for the plain path
    gray graylumas[256];
    conversion conv;         // above depth 8, deep and deepline run instead of kernel,
    deeprowpairfn* deep;     // with the factors of each image's maxval
    deeplinefn* deepline;    // (4:2:2, 4:4:4 and mono a row at a time)
    deepbytesfn* deepbytes;  // and raw rows of 8-bit pixels read into planes
    sitedfn* sited;          // left siting: the differences again, after kernel or deep; else null
    deepsitedfn* deepsited;
};

// The plain reference with fast false, otherwise the widest build of the
// conversion's kernel that this processor runs: the one place where the
// kernel is chosen.
void chooseconverter(converter* out, const conversion& conv, bool fast);

// One row pair of any even w2 converted as chooseconverter chose.
inline void convertpixels(const converter& c, const pixel* upper, const pixel* lower, int w2,
                          gray* yupper, gray* ylower, gray* u, gray* v)
{
    const int wide = w2 - w2 % c.kernel.step;
    c.kernel.run(upper, lower, wide, yupper, ylower, u, v);
    if (wide < w2)
        c.rest(upper + wide, lower + wide, w2 - wide, yupper + wide, ylower + wide, u + wide / 2, v + wide / 2);
    if (c.sited)
        c.sited(upper, lower, w2, u, v);
}

// The same above depth 8, with the factors of the image's maxval.
inline void convertdeep(const converter& c, const deepfactors& f, deepsamples upper, deepsamples lower,
                        int w2, uint16_t* yupper, uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    if (c.deepsited) {  // the lumas alone: the sited differences are all that is wanted
        c.deepline(f, upper, w2, 400, yupper, nullptr, nullptr);
        c.deepline(f, lower, w2, 400, ylower, nullptr, nullptr);
        c.deepsited(f, upper, lower, w2, u, v);
        return;
    }
    c.deep(f, upper, lower, w2, yupper, ylower, u, v);
}

// The plain reference of a conversion, block by block (rowpairconvert for
// the default), and every build of its fast kernel, the portable one first
// (isa.h): pm420's own for the default, the colour space's for the rest.
rowpairfn* referencekernel(const conversion& conv);
std::span<const build<rowpairfns>> builtkernels(const conversion& conv);
