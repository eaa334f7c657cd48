// The portable kernels: unsigned 32-bit lanes and plain loops that the
// compiler turns into vector code on any processor.
#include <cstdint>

#include "isas.h"
#include "kernels.h"

// The divisions of the conversion are rewritten as multiplications:
//  - luma: 16 + floor(219 y / 16711680), and floor(t / (65536 * 255)) is
//    floor(floor(t / 65536) / 255); for s below 65536, floor(s / 255) is
//    (s * 32897) >> 23.
//  - difference: with a = floor(sum / 4) and x = 224 |a|, the result is
//    128 + floor(x / 16711680) for a >= 0 and 128 - floor((x + 16711425) /
//    16711680) for a < 0, the second being the ceiling that truncation toward
//    zero followed by a floor shift gives.
static inline uint32_t div16711680(uint32_t x)
{
    return ((x >> 16) * 32897u) >> 23;
}

static inline gray luma(uint32_t r, uint32_t g, uint32_t b)
{
    // 219 times the luma weights.
    return static_cast<gray>(16 + div16711680(4291305u * r + 8424711u * g + 1636149u * b));
}

static inline gray difference(int32_t sum)
{
    const int32_t average = sum >> 2;
    const uint32_t negative = static_cast<uint32_t>(average >> 31);  // all ones below zero
    const uint32_t magnitude = (static_cast<uint32_t>(average) ^ negative) - negative;
    const uint32_t q = div16711680(224u * magnitude + (negative & 16711425u));
    return static_cast<gray>(128u + ((q ^ negative) - negative));
}

void rowpair_c(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    for (int col = 0; col < w2; ++col)
        yupper[col] = luma(upper[col].r, upper[col].g, upper[col].b);
    for (int col = 0; col < w2; ++col)
        ylower[col] = luma(lower[col].r, lower[col].g, lower[col].b);
    for (int q = 0; q < w2 / 2; ++q) {
        const pixel* a = upper + 2 * q;
        const pixel* b = lower + 2 * q;
        const int32_t r = a[0].r + a[1].r + b[0].r + b[1].r;
        const int32_t g = a[0].g + a[1].g + b[0].g + b[1].g;
        const int32_t bl = a[0].b + a[1].b + b[0].b + b[1].b;
        u[q] = difference(-11056 * r - 21712 * g + 32768 * bl);
        v[q] = difference(32768 * r - 27440 * g - 5328 * bl);
    }
}

void lookup_c(const gray* in, int count, const gray table[256], gray* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = table[in[i]];
}

PM420_BUILD(rowpairfns, c) = {rowpair_c, 2};
PM420_BUILD(lookupfns, c) = {lookup_c, 1};
