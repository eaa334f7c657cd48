// The colour-space kernels compiled for the processor's base instruction set.
#include "variants_kernel.h"

variantkernellist variantkernels_c = PM420_VARIANT_KERNELS(variant);
