// The row kernels compiled for the processor's base instruction set.
#include "isas.h"
#include "rowkernel_kernel.h"

PM420_BUILD(rowlinefns, c) = {PM420_ROW_KERNELS(line), PM420_ROW_KERNELS(pairline), PM420_ROW_KERNELS(sitedline)};
