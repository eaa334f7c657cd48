// The same kernel compiled for AVX-512 (with its fused multiply-adds), eight doubles a
// vector; chosen only where the processor has AVX-512.
#include "deep_kernel.h"
#include "isas.h"

PM420_BUILD(deepfns, avx512) = {deeprowpair, deepline, deepbytes};
