// The left-sited kernels compiled for the processor's base instruction set.
#include "siting_kernel.h"

sitedkernellist sitedkernels_c = PM420_SITED_KERNELS;

void deepsited_c(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* u, uint16_t* v)
{
    deepsitedrowpair(f, upper, lower, w2, u, v);
}
