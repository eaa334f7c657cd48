// The fast kernels of the conversion, one file per instruction set, and the
// choosers that run the widest one this processor has.
#pragma once

#include <span>

#include "pm.h"

// A row pair as rowpairconvert converts it.
using rowpairfn = void(const pixel* upper, const pixel* lower, int w2,
                       gray* yupper, gray* ylower, gray* u, gray* v);
// out[i] = table[in[i]] for count samples.
using lookupfn = void(const gray* in, int count, const gray table[256], gray* out);

// A kernel takes only widths that are a multiple of its step; the choosers
// give the columns left over to the portable kernel.
struct rowpairkernel {
    const char* name;
    rowpairfn* run;
    int step;
};
struct lookupkernel {
    const char* name;
    lookupfn* run;
    int step;
};

// Every kernel this processor runs, the portable one first, the widest last.
std::span<const rowpairkernel> rowpairkernels();
std::span<const lookupkernel> lookupkernels();

// The widest kernel on any even w2: the same bytes as rowpairconvert.
void rowpairconvertfast(const pixel* upper, const pixel* lower, int w2,
                        gray* yupper, gray* ylower, gray* u, gray* v);

// A row pair of gray samples (or bits) mapped through a luma table of
// makegraylumatable; both colour differences are 128.
void grayrowpairconvert(const gray* upper, const gray* lower, int w2, const gray lumatable[256],
                        gray* yupper, gray* ylower, gray* u, gray* v);

rowpairfn rowpair_c, rowpair_avx2, rowpair_avx512;
lookupfn lookup_c, lookup_avx2, lookup_avx512;
