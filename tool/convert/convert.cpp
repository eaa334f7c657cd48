#include "convert.h"

#include <cstdint>

void refusemaxvalzero(int maxval)
{
    if (maxval == 0)
        pm_error("maxval is 0 - there is no range to scale the samples from");
}

gray scalesample(unsigned s, unsigned maxval)
{
    // s * 255 stays below 2^24 for samples of up to 16 bits.
    const unsigned scaled = (s * 255 + maxval / 2) / maxval;
    return static_cast<gray>(scaled < 255 ? scaled : 255);
}

void makescaletable(gray maxval, gray table[256])
{
    for (unsigned s = 0; s < 256; ++s)
        table[s] = scalesample(s, maxval);
}

// Weights of 0.299, 0.587, 0.114 (luma), -0.1687, -0.3313, 0.5 (blue
// difference) and 0.5, -0.4187, -0.0813 (red difference) with 16 fraction
// bits. The luma weights add up to 65535 and each difference's to 0, so gray
// has no colour difference at all.
static int32_t lumasum(const pixel& p)
{
    return 19595 * p.r + 38469 * p.g + 7471 * p.b;
}

static int32_t bluesum(const pixel& p)
{
    return -11056 * p.r - 21712 * p.g + 32768 * p.b;
}

static int32_t redsum(const pixel& p)
{
    return 32768 * p.r - 27440 * p.g - 5328 * p.b;
}

static gray luma(int32_t y)
{
    // 219 * y reaches 3659802075: unsigned 32-bit holds it, signed does not.
    // Dividing by 255 rounds down, as y is never negative.
    const uint32_t scaled = 219u * static_cast<uint32_t>(y) / 255u + (16u << 16);
    return static_cast<gray>(scaled >> 16);
}

static gray difference(int32_t sum)
{
    // The block average rounds toward minus infinity (>> keeps the sign), the
    // division by 255 toward zero, and the last shift toward minus infinity
    // again: a difference slightly below zero gives 127.
    const int32_t average = sum >> 2;
    const int32_t scaled = 224 * average / 255;
    return static_cast<gray>(128 + (scaled >> 16));
}

void blockconvert(const pixel& p0, const pixel& p1, const pixel& p2, const pixel& p3,
                  gray lumas[4], gray* u, gray* v)
{
    lumas[0] = luma(lumasum(p0));
    lumas[1] = luma(lumasum(p1));
    lumas[2] = luma(lumasum(p2));
    lumas[3] = luma(lumasum(p3));
    *u = difference(bluesum(p0) + bluesum(p1) + bluesum(p2) + bluesum(p3));
    *v = difference(redsum(p0) + redsum(p1) + redsum(p2) + redsum(p3));
}

void rowpairconvert(const pixel* upper, const pixel* lower, int w2,
                    gray* yupper, gray* ylower, gray* u, gray* v)
{
    for (int col = 0; col < w2; col += 2) {
        gray lumas[4];
        blockconvert(upper[col], upper[col + 1], lower[col], lower[col + 1], lumas, &u[col / 2], &v[col / 2]);
        yupper[col] = lumas[0];
        yupper[col + 1] = lumas[1];
        ylower[col] = lumas[2];
        ylower[col + 1] = lumas[3];
    }
}
