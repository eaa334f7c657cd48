// The lists of builds of pm420's own conversion and the gray lookup's
// chooser.
#include "kernels.h"

#include <cstring>

#include "isas.h"

PM420_BUILDS(rowpairfns, rowpairkernels)
PM420_BUILDS(lookupfns, lookupkernels)

// The columns the kernel's step leaves over go to the portable kernel.
static void lookupany(const lookupfns& kernel, const gray* in, int count, const gray table[256], gray* out)
{
    const int wide = count - count % kernel.step;
    kernel.run(in, wide, table, out);
    lookup_c(in + wide, count - wide, table, out + wide);
}

void grayrowpairconvert(const gray* upper, const gray* lower, int w2, const gray lumatable[256],
                        gray* yupper, gray* ylower, gray* u, gray* v)
{
    static const lookupfns& kernel = widest(lookupkernels()).fns;
    lookupany(kernel, upper, w2, lumatable, yupper);
    lookupany(kernel, lower, w2, lumatable, ylower);
    std::memset(u, 128, static_cast<size_t>(w2 / 2));
    std::memset(v, 128, static_cast<size_t>(w2 / 2));
}
