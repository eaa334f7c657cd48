// The row-pair and gray-lookup kernels of pm420's own conversion: the
// portable ones (kernels_c.cpp), and one file per instruction set
// (x86/kernels_avx2.cpp...).
#pragma once

#include <span>

#include "isa.h"
#include "pm.h"

// A row pair as rowpairconvert converts it.
using rowpairfn = void(const pixel* upper, const pixel* lower, int w2,
                       gray* yupper, gray* ylower, gray* u, gray* v);
// out[i] = table[in[i]] for count samples.
using lookupfn = void(const gray* in, int count, const gray table[256], gray* out);

// The row pair of one build of pm420's own conversion, and of each colour
// space's (conversion.h's builtkernels), and one build's gray lookup: each
// takes only widths that are a multiple of its step.
struct rowpairfns {
    rowpairfn* run;
    int step;
    bool operator==(const rowpairfns&) const = default;
};
struct lookupfns {
    lookupfn* run;
    int step;
    bool operator==(const lookupfns&) const = default;
};

// Every build, the portable one first (isa.h).
std::span<const build<rowpairfns>> rowpairkernels();
std::span<const build<lookupfns>> lookupkernels();

// The row-pair kernel as the converter runs it: the widest build, named after
// its set and needing what the set needs, or the plain reference.
struct rowpairkernel {
    const char* name;
    rowpairfn* run;
    int step;
    unsigned needs;
};

// A row pair of gray samples (or bits) mapped through a luma table with the
// widest lookup this processor runs; both colour differences are 128.
void grayrowpairconvert(const gray* upper, const gray* lower, int w2, const gray lumatable[256],
                        gray* yupper, gray* ylower, gray* u, gray* v);

// The portable builds, which take any even width (and any count), for the
// columns a wider build's step leaves over.
rowpairfn rowpair_c;
lookupfn lookup_c;
