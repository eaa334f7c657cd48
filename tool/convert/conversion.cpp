#include "variants.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "convert.h"
#include "variants_kernel.h"

bool setcolourspace(colourspace* space, const char* option, const char* value)
{
    const std::string_view o = option, v = value;
    if (o == "matrix" && (v == "601" || v == "709"))
        space->matrix = v == "601" ? 601 : 709;
    else if (o == "range" && (v == "limited" || v == "full"))
        space->fullrange = v == "full";
    else if (o == "rounding" && (v == "floor" || v == "nearest"))
        space->nearest = v == "nearest";
    else
        return false;
    return true;
}

const char* colourspacename(const colourspace& space)
{
    static const char* const names[8] = {"601/limited/floor", "601/limited/nearest", "601/full/floor",
                                         "601/full/nearest", "709/limited/floor", "709/limited/nearest",
                                         "709/full/floor", "709/full/nearest"};
    return names[variantindex(space.matrix, space.fullrange, space.nearest)];
}

namespace {

// The plain arithmetic: exact values as fractions of 64-bit integers, each
// rounded once by one division.
int64_t floordiv(int64_t n, int64_t d)
{
    return n / d - (n % d != 0 && n < 0);  // d > 0; / truncates toward zero
}

// n / d rounded down, or to the nearest integer with halves upward: floor(n
// / d + 1/2).
int64_t divide(int64_t n, int64_t d, bool nearest)
{
    return nearest ? floordiv(2 * n + d, 2 * d) : floordiv(n, d);
}

template <const variantweights& w, bool full, bool nearest>
gray referenceluma(const pixel& p)
{
    const int64_t l = int64_t{w.y[0]} * p.r + int64_t{w.y[1]} * p.g + int64_t{w.y[2]} * p.b;  // 65536 times 0..255
    // Full range: l / 65536. Limited: 16 + 219 / 255 of that.
    return static_cast<gray>(full ? divide(l, 65536, nearest) : 16 + divide(219 * l, 255 * 65536, nearest));
}

template <const variantweights& w, bool full, bool nearest>
gray referencedifference(const int32_t weights[3], const pixel* block[4])
{
    int64_t d = 0;  // four times 65536 times -127.5..127.5
    for (int k = 0; k < 4; ++k)
        d += int64_t{weights[0]} * block[k]->r + int64_t{weights[1]} * block[k]->g + int64_t{weights[2]} * block[k]->b;
    // Full range: 128 + the average; limited: 128 + 224 / 255 of it. The
    // full-range 255.5 of pure blue or red rounds to 256, kept at 255.
    const int64_t value = 128 + (full ? divide(d, 4 * 65536, nearest) : divide(224 * d, 4 * 255 * 65536, nearest));
    return static_cast<gray>(std::min<int64_t>(value, 255));
}

template <const variantweights& w, bool full, bool nearest>
void referencerowpair(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    for (int col = 0; col < w2; col += 2) {
        const pixel* block[4] = {&upper[col], &upper[col + 1], &lower[col], &lower[col + 1]};
        yupper[col] = referenceluma<w, full, nearest>(*block[0]);
        yupper[col + 1] = referenceluma<w, full, nearest>(*block[1]);
        ylower[col] = referenceluma<w, full, nearest>(*block[2]);
        ylower[col + 1] = referenceluma<w, full, nearest>(*block[3]);
        u[col / 2] = referencedifference<w, full, nearest>(w.u, block);
        v[col / 2] = referencedifference<w, full, nearest>(w.v, block);
    }
}

rowpairfn* const references[8] = {
    rowpairconvert,
    referencerowpair<bt601weights, false, true>,
    referencerowpair<bt601weights, true, false>,
    referencerowpair<bt601weights, true, true>,
    referencerowpair<bt709weights, false, false>,
    referencerowpair<bt709weights, false, true>,
    referencerowpair<bt709weights, true, false>,
    referencerowpair<bt709weights, true, true>,
};

// The builds of the fast kernels that this processor runs: the AVX2 one
// where pm420's own kernels have AVX2.
struct builds {
    rowpairkernel kernels[8][2];
    size_t count;
    builds()
    {
        count = 1;
#if PM420_X86
        for (const rowpairkernel& k : rowpairkernels())
            if (std::strcmp(k.name, "avx2") == 0)
                count = 2;
#endif
        for (int i = 1; i < 8; ++i) {
            kernels[i][0] = {"c", variantkernels_c[i], 2};
#if PM420_X86
            kernels[i][1] = {"avx2", variantkernels_avx2[i], 2};
#endif
        }
    }
};

const builds& available()
{
    static const builds found;
    return found;
}

}  // namespace

rowpairfn* rowpairkernelfor(const colourspace& space, bool fast)
{
    const int i = variantindex(space.matrix, space.fullrange, space.nearest);
    if (!fast)
        return references[i];
    if (i == 0)
        return rowpairconvertfast;
    return available().kernels[i][available().count - 1].run;
}

std::span<const rowpairkernel> variantkernels(const colourspace& space)
{
    const int i = variantindex(space.matrix, space.fullrange, space.nearest);
    if (i == 0)
        return {};
    return {available().kernels[i], available().count};
}

void makegraylumatablefor(const colourspace& space, const gray scale[256], gray table[256])
{
    const int i = variantindex(space.matrix, space.fullrange, space.nearest);
    if (i == 0) {
        makegraylumatable(scale, table);
        return;
    }
    // The reference conversion of a gray block, one per level.
    for (int g = 0; g < 256; ++g) {
        const pixel p[2] = {{scale[g], scale[g], scale[g]}, {scale[g], scale[g], scale[g]}};
        gray y[2], yl[2], u, v;
        references[i](p, p, 2, y, yl, &u, &v);
        table[g] = y[0];
    }
}
