// The identity matrix's kernels compiled for AVX-512; chosen only where the
// processor has it.
#include "identity_kernel.h"
#include "isas.h"

PM420_BUILD(identityfns, avx512) = PM420_IDENTITY_KERNELS;
