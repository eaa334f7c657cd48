// The same kernel compiled for AVX2, four doubles a vector; chosen only where
// the processor has AVX2.
#include "deep_kernel.h"

void deeprowpair_avx2(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* yupper,
                      uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    deeprowpair(f, upper, lower, w2, yupper, ylower, u, v);
}

void deepline_avx2(const deepfactors& f, deepsamples row, int cols, int chroma, uint16_t* y, uint16_t* u, uint16_t* v)
{
    deepline(f, row, cols, chroma, y, u, v);
}

void deepbytes_avx2(const unsigned char* in, int cols, unsigned char cap, uint16_t* planes)
{
    deepbytes(in, cols, cap, planes);
}
