// The same colour-space kernels compiled for AVX2, which runs them eight
// 32-bit lanes at a time; chosen only where the processor has AVX2.
#include "variants_kernel.h"

variantkernellist variantkernels_avx2 = PM420_VARIANT_KERNELS;
