// The colour-space kernels compiled for the processor's base instruction set.
#include "isas.h"
#include "variants_kernel.h"

PM420_BUILD(variantfns, c) = {PM420_VARIANT_KERNELS(variant)};
