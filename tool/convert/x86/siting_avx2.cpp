// The left-sited kernels compiled for AVX2; chosen only where the processor
// has it.
#include "isas.h"
#include "siting_kernel.h"

PM420_BUILD(sitedfns, avx2) = {PM420_SITED_KERNELS};
PM420_BUILD(deepsitedfns, avx2) = {deepsitedrowpair};
