// The identity matrix's list of builds and its plain references.
#include "identity.h"

#include "format.h"
#include "isas.h"
#include "reference.h"

PM420_BUILDS(identityfns, identitykernels)

namespace {

// Runs the staged reference as an 8-bit 4:4:4 identity conversion; 255 is the maxval because the
// row is already scaled to 0..255.
template <bool full, bool nearest>
void identitylinestaged(const pixel* row, int cols, gray* y, gray* u, gray* v)
{
    format conv;
    conv.matrix = matrixidentity, conv.fullrange = full, conv.nearest = nearest, conv.chroma = 444;
    gray* const luma[1] = {y};
    referencerows(stagesof(conv, 255), &row, 1, cols, luma, u, v);
}

}  // namespace

// The order must be that of identityvariant: full range at 0 for both roundings, then limited
// floor, then limited nearest.
identitylinefn* const identitylinereferences[3] = {identitylinestaged<true, false>, identitylinestaged<false, false>,
                                                   identitylinestaged<false, true>};

void identitydeepreference(const deepfactors& f, deepsamples row, int cols, uint16_t* y, uint16_t* u, uint16_t* v)
{
    deeplinereference(f, row, cols, 444, y, u, v);
}
