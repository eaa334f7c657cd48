// The kernels that run a format, chosen from it once for a whole stream.
#pragma once

#include <span>

#include "deep.h"
#include "format.h"
#include "isa.h"
#include "kernels.h"
#include "pm.h"
#include "rowkernel.h"
#include "siting.h"

// What runs a conversion: a row-pair kernel for pixels and a luma for each
// gray level 0..255 (a gray block's colour differences are 128 in every
// colour space).
struct converter {
    rowpairkernel kernel;  // the plain reference, or the widest build this processor runs
    rowpairfn* rest;       // the portable build, for the columns kernel.step leaves over
    rowlinefn* rowline;    // 8-bit 4:4:4 and mono a row at a time; null for the plain path
    gray graylumas[256];
    format conv;             // above depth 8, deep and deepline run instead of kernel,
    deeprowpairfn* deep;     // with the factors of each image's maxval
    deeplinefn* deepline;    // (4:2:2, 4:4:4 and mono a row at a time)
    deepbytesfn* deepbytes;  // and raw rows of 8-bit pixels read into planes
    sitedfn* sited;          // left siting: the differences again, after kernel or deep; else null
    deepsitedfn* deepsited;
};

// The plain reference with fast false, otherwise the widest build of the
// conversion's kernel that this processor runs: the one place where the
// kernel is chosen.
void chooseconverter(converter* out, const format& conv, bool fast);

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
rowpairfn* referencekernel(const format& conv);
std::span<const build<rowpairfns>> builtkernels(const format& conv);
