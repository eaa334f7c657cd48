// The colour-space kernels compiled for AVX2; chosen only where the
// processor has AVX2.
#include "variants_avx2.h"

variantkernellist variantkernels_avx2 = PM420_VARIANT_KERNELS(avx2variant);
