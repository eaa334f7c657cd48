// The same kernel compiled for AVX2, four doubles a lane; chosen only where
// the processor has AVX2.
#include "deep_kernel.h"

void deeprowpair_avx2(const deepfactors& f, const widepixel* upper, const widepixel* lower, int w2,
                      uint16_t* yupper, uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    deeprowpair(f, upper, lower, w2, yupper, ylower, u, v);
}
