// The row kernels compiled for the processor's base instruction set, and
// the list of every build.
#include "rowkernel_kernel.h"

rowlinelist rowlines_c = PM420_ROW_KERNELS;

std::span<const rowlinekernel> rowlinekernels()
{
    static const rowlinekernel all[] = {
        {"c", &rowlines_c, 0},
#if PM420_X86
        {"avx2", &rowlines_avx2, pm_cpu_avx2},
        {"avx512", &rowlines_avx512, pm_cpu_avx2 | pm_cpu_avx512},
#endif
    };
    return all;
}
