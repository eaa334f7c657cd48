// The kernel of frames above 8 bits compiled for the processor's base instruction set.
#include "deep_kernel.h"
#include "isas.h"

PM420_BUILD(deepfns, c) = {deeprowpair, deepline, deepbytes, deepwords};
