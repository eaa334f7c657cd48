// The row kernels compiled for AVX-512, sixteen 32-bit lanes at a time;
// chosen only where the processor has AVX-512 (F, BW and VBMI).
#include "isas.h"
#include "rowkernel_kernel.h"

PM420_BUILD(rowlinefns, avx512) = {PM420_ROW_KERNELS(line), PM420_ROW_KERNELS(pairline)};
