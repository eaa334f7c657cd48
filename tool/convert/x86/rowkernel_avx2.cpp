// The row kernels compiled for AVX2, 32 columns at a time with the x86 row
// pair's arithmetic; chosen only where the processor has AVX2.
#include "rowkernel_avx2.h"
#include "isas.h"

PM420_BUILD(rowlinefns, avx2) = {PM420_X86_ROW_KERNELS(x86space, line), PM420_X86_ROW_KERNELS(x86space, pairline),
                                 PM420_X86_ROW_KERNELS(x86space, sitedline)};
