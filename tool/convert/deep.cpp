/*
 * Turns a format and an image's maxval into the integer weights, scales and divisors used above 8
 * bits, and supplies the plain kernels that chooseconverter installs before faster ones may
 * replace them. Raw rows become capped red, green and blue planes, which the row and row-pair
 * kernels read with factors made for the same maxval.
 */
#include "deep.h"

#include <algorithm>

#include "conversion.h"
#include "isas.h"
#include "pm.h"
#include "reference.h"
#include "variants_kernel.h"

deepfactors makedeepfactors(const format& conv, unsigned maxval)
{
    // Above 8 bits the default too is the one fraction of the derived
    // weights: pm420's own steps belong to its 8-bit planes.
    const variantweights& w = conv.matrix == 2020 ? bt2020weights : conv.matrix == 709 ? bt709weights
                                                                                       : bt601weights;
    deepfactors f{};
    for (int i = 0; i < 3; ++i)
        f.wy[i] = w.y[i], f.wu[i] = w.u[i], f.wv[i] = w.v[i];
    const int64_t k = int64_t{1} << (conv.depth - 8), m = maxval;
    f.top = (int64_t{1} << conv.depth) - 1;
    // colourdeeprow gets maxval back as ydivisor / 65536, so this must stay exactly that product.
    f.ydivisor = 65536 * m;
    f.cdivisor = 4 * 65536 * m;
    // At depth 10, k is 4: limited-range white gives 64 + 876 = 940 whatever the maxval.
    f.yscale = conv.fullrange ? f.top : 219 * k;
    f.ybase = conv.fullrange ? 0 : 16 * k;
    f.cscale = conv.fullrange ? f.top : 224 * k;
    f.cbase = conv.fullrange ? (int64_t{1} << (conv.depth - 1)) + 0 : 128 * k;
    f.nearest = conv.nearest;
    if (conv.matrix == matrixidentity) {
        // G, B and R each alone, every plane rescaled as a luma is.
        const int64_t one = 65536;
        for (int i = 0; i < 3; ++i)
            f.wy[i] = i == 1 ? one : 0, f.wu[i] = i == 2 ? one : 0, f.wv[i] = i == 0 ? one : 0;
        // Blue and red are plain samples here, not signed differences, so the mid-range base set
        // above must give way to luma's.
        f.cscale = f.yscale;
        f.cbase = f.ybase;
    }
    return f;
}

void deepreference(const deepfactors& f, deepsamples upper, deepsamples lower, int w2, uint16_t* yupper,
                   uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    const deepsamples rows[2] = {upper, lower};
    uint16_t* const y[2] = {yupper, ylower};
    referencerows(stagesof(f, 420, sitingcenter), rows, 2, w2, y, u, v);
}

void deeplinereference(const deepfactors& f, deepsamples row, int cols, int chroma, uint16_t* y, uint16_t* u,
                       uint16_t* v)
{
    uint16_t* const luma[1] = {y};
    // siteddeeppairs passes chroma 400 with null u and v, so that case must not write them.
    referencerows(stagesof(f, chroma, sitingcenter), &row, 1, cols, luma, u, v);
}

void deepbytesreference(const unsigned char* in, int cols, unsigned char cap, uint16_t* planes)
{
    for (int col = 0; col < cols; ++col)
        for (int k = 0; k < 3; ++k)
            planes[k * cols + col] = std::min(in[3 * col + k], cap);
}

void deepwordsreference(const unsigned char* in, int cols, uint16_t cap, uint16_t* planes)
{
    for (int col = 0; col < cols; ++col)
        for (int k = 0; k < 3; ++k) {
            const unsigned char* at = in + 6 * col + 2 * k;
            // The cap applies to the assembled word: bytes 1 and 44 make 300, which a cap of 255
            // lowers to 255.
            planes[k * cols + col] = std::min(static_cast<uint16_t>(at[0] << 8 | at[1]), cap);
        }
}

PM420_BUILDS(deepfns, deepkernels)
