// The kernel of frames above 8 bits compiled for the processor's base
// instruction set.
#include "deep_kernel.h"

void deeprowpair_c(const deepfactors& f, const widepixel* upper, const widepixel* lower, int w2, uint16_t* yupper,
                   uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    deeprowpair(f, upper, lower, w2, yupper, ylower, u, v);
}
