// The same kernel compiled for AVX2, four doubles a vector; chosen only where
// the processor has AVX2.
#include "deep_kernel.h"
#include "isas.h"

PM420_BUILD(deepfns, avx2) = {deeprowpair, deepline, deepbytes};
