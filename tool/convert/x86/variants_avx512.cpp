// The colour-space kernels compiled for AVX-512 (F, BW, VL and VBMI), whose 32
// registers hold their constants; chosen only where the processor has all
// four.
#include "isas.h"
#include "variants_avx2.h"

PM420_BUILD(variantfns, avx512) = {PM420_VARIANT_KERNELS(avx2variant)};
