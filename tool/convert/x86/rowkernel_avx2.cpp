// The row kernels compiled for AVX2, eight 32-bit lanes at a time; chosen
// only where the processor has AVX2.
#include "isas.h"
#include "rowkernel_kernel.h"

PM420_BUILD(rowlinefns, avx2) = {PM420_ROW_KERNELS(line), PM420_ROW_KERNELS(pairline)};
