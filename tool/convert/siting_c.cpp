// The left-sited kernels compiled for the processor's base instruction set.
#include "isas.h"
#include "siting_kernel.h"

PM420_BUILD(sitedfns, c) = {PM420_SITED_KERNELS};
PM420_BUILD(deepsitedfns, c) = {deepsitedrowpair};
