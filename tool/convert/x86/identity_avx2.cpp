// The identity matrix's kernels compiled for AVX2; chosen only where the
// processor has AVX2.
#include "identity_kernel.h"
#include "isas.h"

PM420_BUILD(identityfns, avx2) = PM420_IDENTITY_KERNELS;
