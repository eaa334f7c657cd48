// The left-sited kernels compiled for AVX2; chosen only where the processor
// has it.
#include "siting_kernel.h"

sitedkernellist sitedkernels_avx2 = PM420_SITED_KERNELS;

void deepsited_avx2(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* u, uint16_t* v)
{
    deepsitedrowpair(f, upper, lower, w2, u, v);
}
