// The colour-space kernels compiled for AVX2; chosen only where the
// processor has AVX2.
#include "variants_avx2.h"
#include "isas.h"

PM420_BUILD(variantfns, avx2) = {PM420_VARIANT_KERNELS(avx2variant)};
