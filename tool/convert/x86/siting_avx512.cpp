// The left-sited kernel above 8 bits compiled for AVX-512, twice the 32-bit
// lanes of AVX2; chosen only where the processor has it.
#include "siting_kernel.h"

void deepsited_avx512(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* u, uint16_t* v)
{
    deepsitedrowpair(f, upper, lower, w2, u, v);
}
