// The kernel lists of pm420's own conversion and the gray lookup's chooser.
#include "kernels.h"

#include <cstring>

std::span<const rowpairkernel> rowpairkernels()
{
    // Static storage keeps the returned span valid. Keep the order: runnable stops at the first
    // entry the processor lacks, so later ones would be lost.
    static const rowpairkernel all[] = {
        {"c", rowpair_c, 2, 0},
#if PM420_X86
        {"avx2", rowpair_avx2, 32, pm_cpu_avx2},
        {"avx512", rowpair_avx512, 32, pm_cpu_avx2 | pm_cpu_avx512},
#endif
    };
    return all;
}

std::span<const lookupkernel> lookupkernels()
{
    static const lookupkernel all[] = {
        {"c", lookup_c, 1, 0},
#if PM420_X86
        {"avx2", lookup_avx2, 32, pm_cpu_avx2},
        {"avx512", lookup_avx512, 64, pm_cpu_avx2 | pm_cpu_avx512},
#endif
    };
    return all;
}

// The columns the kernel's step leaves over go to the portable kernel.
static void lookupany(const lookupkernel& kernel, const gray* in, int count, const gray table[256], gray* out)
{
    // With step 64 and count 100, the kernel takes 64 samples and lookup_c the last 36; below one
    // step, wide is 0 and lookup_c takes them all.
    const int wide = count - count % kernel.step;
    kernel.run(in, wide, table, out);
    lookup_c(in + wide, count - wide, table, out + wide);
}

void grayrowpairconvert(const gray* upper, const gray* lower, int w2, const gray lumatable[256],
                        gray* yupper, gray* ylower, gray* u, gray* v)
{
    // Chosen once, on the first call; the last runnable entry is the widest.
    static const lookupkernel& kernel = runnable(lookupkernels()).back();
    lookupany(kernel, upper, w2, lumatable, yupper);
    lookupany(kernel, lower, w2, lumatable, ylower);
    // Equal red, green and blue cancel in the difference weights (-11056 - 21712 + 32768 = 0), so
    // no sample is read.
    std::memset(u, 128, static_cast<size_t>(w2 / 2));
    std::memset(v, 128, static_cast<size_t>(w2 / 2));
}
