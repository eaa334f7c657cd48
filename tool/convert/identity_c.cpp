// The identity matrix's kernels compiled for the processor's base instruction set.
#include "identity_kernel.h"
#include "isas.h"

PM420_BUILD(identityfns, c) = PM420_IDENTITY_KERNELS;
