// The row-pair and gray-lookup kernels of pm420's own conversion: the
// portable ones, and one file per instruction set.
#pragma once

#include <span>

#include "pm.h"

// A row pair as rowpairconvert converts it.
using rowpairfn = void(const pixel* upper, const pixel* lower, int w2,
                       gray* yupper, gray* ylower, gray* u, gray* v);
// out[i] = table[in[i]] for count samples.
using lookupfn = void(const gray* in, int count, const gray table[256], gray* out);

// A kernel takes only widths that are a multiple of its step, and runs only
// where the processor has every instruction set in needs (pm_cpuflags).
struct rowpairkernel {
    const char* name;
    rowpairfn* run;
    int step;
    unsigned needs;
};
struct lookupkernel {
    const char* name;
    lookupfn* run;
    int step;
    unsigned needs;
};

// Every kernel built, the portable one first; each needs what those before
// it need, so that the ones this processor runs are a prefix.
std::span<const rowpairkernel> rowpairkernels();
std::span<const lookupkernel> lookupkernels();

// The prefix of kernels this processor runs: the portable one at least.
template <typename kernel>
std::span<const kernel> runnable(std::span<const kernel> kernels)
{
    const unsigned flags = pm_cpuflags();
    size_t n = 1;
    while (n < kernels.size() && (kernels[n].needs & ~flags) == 0)
        ++n;
    return kernels.first(n);
}

// A row pair of gray samples (or bits) mapped through a luma table with the
// widest lookup this processor runs; both colour differences are 128.
void grayrowpairconvert(const gray* upper, const gray* lower, int w2, const gray lumatable[256],
                        gray* yupper, gray* ylower, gray* u, gray* v);

rowpairfn rowpair_c, rowpair_avx2, rowpair_avx512;
lookupfn lookup_c, lookup_avx2, lookup_avx512;
