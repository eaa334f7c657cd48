// The left-sited kernel above 8 bits compiled for AVX-512, twice the 32-bit
// lanes of AVX2; chosen only where the processor has it. At 8 bits there is
// none: the AVX2 build is the widest.
#include "isas.h"
#include "siting_kernel.h"

PM420_BUILD(sitedfns, avx512) = {};
PM420_BUILD(deepsitedfns, avx512) = {deepsitedrowpair};
