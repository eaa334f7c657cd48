// The row kernels compiled for AVX-512 (F, BW and VBMI): the x86 row
// pair's arithmetic 32 columns at a time; chosen only where the processor
// has AVX-512.
#include "isas.h"
#include "rowkernel_avx2.h"

PM420_BUILD(rowlinefns, avx512) = {PM420_X86_ROW_KERNELS(line), PM420_X86_ROW_KERNELS(pairline)};
